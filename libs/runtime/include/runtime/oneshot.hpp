#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/detail/wait.hpp"

namespace runtime {

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<WaitSlot> slot = std::make_shared<WaitSlot>();
};
}  // namespace detail

template <class T>
class OneShotReceiver;

// Sends one value. Destroying it unsent tells the receiver that no value will come.
template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // Delivers `value` and uses the sender up; false (the value dropped) when the receiver is gone
  // or the sender was used. Callable from any thread.
  bool send(T value) {
    if (!state_) return false;
    std::optional<detail::Waiter> waiter;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_gone) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sender_gone = true;
      waiter = state_->slot->take();
    }
    detail::wake(std::move(waiter));
    state_.reset();
    return delivered;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  void drop() noexcept {
    if (!state_) return;
    std::optional<detail::Waiter> waiter;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
      waiter = state_->slot->take();
    }
    detail::wake(std::move(waiter));
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// Receives the one value, owned by one task.
template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ~OneShotReceiver() { drop(); }

  // The value, or none when the sender was dropped without sending (or the value was taken).
  asio::awaitable<std::optional<T>> recv() {
    if (!state_) co_return std::nullopt;
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->value) {
          std::optional<T> value = std::move(state_->value);
          state_->value.reset();
          co_return value;
        }
        if (state_->sender_gone) co_return std::nullopt;
      }
      co_await detail::wait(state_, state_->mutex, state_->slot,
                            [this] { return state_->value.has_value() || state_->sender_gone; });
    }
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  void drop() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->value.reset();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// A one-shot channel: one value from any thread to one waiting task.
//
//   auto [opened_tx, opened_rx] = runtime::make_oneshot<bool>();
//   opened_tx.send(true);                                         // e.g. from a platform thread
//   auto opened = co_await runtime::with_timeout(14s, opened_rx.recv());
template <class T>
[[nodiscard]] std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace runtime
