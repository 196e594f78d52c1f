#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "runtime/detail/completion.hpp"

namespace runtime::detail {

using Waiter = Completion<std::error_code>;

// Where one receiver parks while it waits. Guarded by the owning primitive's mutex.
struct WaitSlot {
  std::optional<Waiter> waiter;
  std::uint64_t generation = 0;

  // Call under the owner's lock; post the result after releasing it.
  [[nodiscard]] std::optional<Waiter> take() {
    std::optional<Waiter> w = std::move(waiter);
    waiter.reset();
    return w;
  }
};

inline void wake(std::optional<Waiter> w, std::error_code ec = {}) {
  if (w) std::move(*w).post(ec);
}

// An abort that arrives while a wait is already completing must still stop the task there.
inline asio::awaitable<void> throw_if_cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }
}

// Suspends until `ready()` holds (checked under `mutex` together with the registration, so no
// wake-up is lost) or until the slot is woken; callers re-check their own condition afterwards.
// Cancellation abandons the wait with operation_aborted. `keep` holds the mutex's owner alive for
// a late cancellation.
template <class Ready>
asio::awaitable<void> wait(std::shared_ptr<void> keep, std::mutex& mutex, std::shared_ptr<WaitSlot> slot,
                           Ready ready) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code)>(
      [&](auto handler) {
        auto cancel = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(mutex);
        if (ready()) {
          lock.unlock();
          Waiter(std::move(handler)).post({});
          return;
        }
        const std::uint64_t generation = ++slot->generation;
        if (cancel.is_connected()) {
          cancel.assign([keep, &mutex, slot, generation](asio::cancellation_type) {
            std::optional<Waiter> w;
            {
              std::lock_guard guard(mutex);
              if (slot->generation == generation) w = slot->take();
            }
            wake(std::move(w), asio::error::operation_aborted);
          });
        }
        // A receiver has at most one wait in flight; an older one is woken to re-check.
        std::optional<Waiter> previous = slot->take();
        slot->waiter.emplace(std::move(handler));
        lock.unlock();
        wake(std::move(previous));
      },
      asio::use_awaitable);
  co_await throw_if_cancelled();
}

}  // namespace runtime::detail
