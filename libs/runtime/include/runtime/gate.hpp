#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace runtime {

class Gate;

// The gate's one permit, held by one owner; destroying it opens the gate again.
class Permit {
 public:
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

 private:
  friend class Gate;
  explicit Permit(std::shared_ptr<std::atomic<bool>> taken) : taken_(std::move(taken)) {}
  std::shared_ptr<std::atomic<bool>> taken_;
};

// A gate with one permit, taken without waiting: whoever finds it taken gives up at once.
//
//   auto permit = gate.try_acquire();
//   if (!permit) return busy_error();
//   ... // the permit is released when `permit` goes out of scope, whatever the outcome
class Gate {
 public:
  Gate();

  // The permit, or none when someone holds it. Callable from any thread.
  [[nodiscard]] std::optional<Permit> try_acquire();

 private:
  // Shared with the permit, so a permit may outlive the gate safely.
  std::shared_ptr<std::atomic<bool>> taken_;
};

}  // namespace runtime
