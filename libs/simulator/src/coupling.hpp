#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace simulator {

// Follows the earbuds' links and keeps their audio devices in step, as the system does: a link
// coming up adds the earbuds' audio device, a link going down removes it and moves a default
// that pointed at it to the built-in device. Safe to use from any thread.
class Coupling {
 public:
  struct Earbuds {
    std::string address;  // normalised
    std::string name;
    std::string uid;
  };

  Coupling(std::vector<Earbuds> earbuds, std::optional<std::string> output, std::optional<std::string> input);

  void link_changed(const std::string& address, bool up) const;
  static void add(const Earbuds& earbuds);

  // Follows these earbuds too, or follows them under their new name.
  void follow(Earbuds earbuds);
  void forget(const std::string& address);
  // The built-in devices defaults move to.
  void set_fallbacks(std::optional<std::string> output, std::optional<std::string> input);

  void stop() { active_.store(false); }

 private:
  void remove(const Earbuds& earbuds) const;

  mutable std::mutex mutex_;
  std::vector<Earbuds> earbuds_;
  std::optional<std::string> built_in_output_;
  std::optional<std::string> built_in_input_;
  std::atomic<bool> active_{true};
};

}  // namespace simulator
