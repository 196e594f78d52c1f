#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/detail/wait.hpp"

namespace runtime {

enum class RecvStatus : std::uint8_t {
  Lagged,  // the receiver fell behind; `missed` messages were overwritten before it read them
  Closed,  // every sender is gone and everything sent has been read
  Empty,   // try_recv only: nothing waiting yet
};

[[nodiscard]] constexpr std::string_view debug_name(RecvStatus status) noexcept {
  constexpr std::string_view names[] = {"Lagged", "Closed", "Empty"};
  return names[static_cast<std::uint8_t>(status)];
}

struct RecvError {
  RecvStatus status;
  std::uint64_t missed = 0;  // Lagged only
  friend bool operator==(const RecvError&, const RecvError&) = default;
};

template <class T>
class BroadcastReceiver;

namespace detail {

template <class T>
struct BroadcastState {
  struct Rx {
    std::uint64_t next = 0;  // sequence number of the next message this receiver reads
    std::shared_ptr<WaitSlot> slot = std::make_shared<WaitSlot>();
  };

  explicit BroadcastState(std::size_t capacity) : ring(capacity) {}

  std::mutex mutex;
  std::vector<std::optional<T>> ring;  // message n lives at n % capacity
  std::uint64_t tail = 0;              // messages sent so far
  std::size_t senders = 1;
  std::list<Rx> receivers;
};

}  // namespace detail

// The sending side of a broadcast channel that keeps the last `capacity` messages. Copies are
// further senders of the same channel; receivers see Closed once every sender is gone.
//
//   runtime::Broadcast<AppEvent> events(256);
//   auto rx = events.subscribe();
//   events.send(event);                        // from any thread; never blocks
//   auto next = co_await rx.recv();            // AppEvent, or RecvError{Lagged, n} / {Closed}
template <class T>
class Broadcast {
  using State = detail::BroadcastState<T>;

 public:
  explicit Broadcast(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("broadcast capacity must be positive");
    state_ = std::make_shared<State>(capacity);
  }
  Broadcast(const Broadcast& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Broadcast(Broadcast&& other) noexcept = default;
  Broadcast& operator=(Broadcast other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Broadcast() {
    if (!state_) return;
    std::vector<std::optional<detail::Waiter>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders != 0) return;
      for (auto& rx : state_->receivers) waiters.push_back(rx.slot->take());
    }
    for (auto& w : waiters) detail::wake(std::move(w));
  }

  // Sends `value` to every current receiver, overwriting the oldest kept message when full.
  // Never blocks; with no receiver the value is dropped without a sign. Callable from any thread,
  // also under a lock of the caller's: it only appends and wakes, a waiting receiver resuming by a
  // post to its own executor, never inside this call.
  void send(T value) const {
    std::vector<std::optional<detail::Waiter>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers.empty()) return;
      state_->ring[state_->tail % state_->ring.size()] = std::move(value);
      ++state_->tail;
      for (auto& rx : state_->receivers) waiters.push_back(rx.slot->take());
    }
    for (auto& w : waiters) detail::wake(std::move(w));
  }

  // A new receiver that sees every message sent after this call, and none before.
  [[nodiscard]] BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    auto rx = state_->receivers.insert(state_->receivers.end(), {state_->tail});
    return BroadcastReceiver<T>(state_, rx);
  }

 private:
  std::shared_ptr<State> state_;
};

// One receiver of a broadcast, owned by one task.
template <class T>
class BroadcastReceiver {
  using State = detail::BroadcastState<T>;
  using RxIt = typename std::list<typename State::Rx>::iterator;

 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), rx_(other.rx_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::exchange(other.state_, nullptr);
      rx_ = other.rx_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // The next message. A receiver that fell more than the capacity behind gets one
  // RecvError{Lagged, missed} and then continues with the oldest message still kept. Once every
  // sender is gone it gets the rest and then Closed. Never Empty.
  asio::awaitable<std::expected<T, RecvError>> recv() {
    for (;;) {
      auto result = try_recv();
      if (result || result.error().status != RecvStatus::Empty) co_return result;
      co_await detail::wait(state_, state_->mutex, rx_->slot,
                            [this] { return rx_->next < state_->tail || state_->senders == 0; });
    }
  }

  // As recv, without waiting: Empty when nothing has arrived yet.
  [[nodiscard]] std::expected<T, RecvError> try_recv() {
    if (!state_) return std::unexpected(RecvError{RecvStatus::Closed});
    std::lock_guard lock(state_->mutex);
    const std::uint64_t capacity = state_->ring.size();
    if (rx_->next < state_->tail) {
      const std::uint64_t oldest = state_->tail > capacity ? state_->tail - capacity : 0;
      if (rx_->next < oldest) {
        const std::uint64_t missed = oldest - rx_->next;
        rx_->next = oldest;
        return std::unexpected(RecvError{RecvStatus::Lagged, missed});
      }
      return *state_->ring[rx_->next++ % capacity];
    }
    if (state_->senders == 0) return std::unexpected(RecvError{RecvStatus::Closed});
    return std::unexpected(RecvError{RecvStatus::Empty});
  }

 private:
  friend class Broadcast<T>;
  BroadcastReceiver(std::shared_ptr<State> state, RxIt rx) : state_(std::move(state)), rx_(rx) {}

  void release() noexcept {
    if (!state_) return;
    std::optional<detail::Waiter> waiter;
    {
      std::lock_guard lock(state_->mutex);
      waiter = rx_->slot->take();
      state_->receivers.erase(rx_);
      if (state_->receivers.empty()) {
        for (auto& message : state_->ring) message.reset();  // nobody can read them any more
      }
    }
    detail::wake(std::move(waiter), asio::error::operation_aborted);
    state_.reset();
  }

  std::shared_ptr<State> state_;
  RxIt rx_{};
};

}  // namespace runtime
