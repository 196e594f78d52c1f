/*
 * Non-blocking single-holder gate: try_acquire flips a shared flag from false to true, and the
 * Permit it returns clears the flag when destroyed or overwritten.
 */
#include "runtime/gate.hpp"

namespace runtime {

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (taken_) taken_->store(false, std::memory_order_release);
    taken_ = std::move(other.taken_);
  }
  return *this;
}

Permit::~Permit() {
  if (taken_) taken_->store(false, std::memory_order_release);
}

Gate::Gate() : taken_(std::make_shared<std::atomic<bool>>(false)) {}

std::optional<Permit> Gate::try_acquire() {
  bool expected = false;
  if (!taken_->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return std::nullopt;
  }
  return Permit(taken_);
}

}  // namespace runtime
