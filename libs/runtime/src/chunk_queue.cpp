/*
 * Bounded queue of chunks between one ChunkSender and one ChunkReceiver over a shared state. The
 * sender never waits: it gets Full or Closed instead. The receiver awaits in a coroutine, parked
 * in the state's WaitSlot until a send or the sender's end wakes it. Each side's destructor marks
 * its end gone under the mutex and wakes the waiter.
 */
#include "runtime/chunk_queue.hpp"

#include <deque>
#include <mutex>
#include <stdexcept>

#include "runtime/detail/wait.hpp"

namespace runtime {
namespace detail {

struct ChunkQueueState {
  explicit ChunkQueueState(std::size_t capacity) : capacity(capacity) {}

  const std::size_t capacity;
  std::mutex mutex;
  std::deque<Chunk> chunks;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<WaitSlot> slot = std::make_shared<WaitSlot>();
};

}  // namespace detail

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity) {
  // A zero bound would make every try_send return Full, so it is refused here.
  if (capacity == 0) throw std::invalid_argument("chunk queue capacity must be positive");
  auto state = std::make_shared<detail::ChunkQueueState>(capacity);
  return {ChunkSender(state), ChunkReceiver(state)};
}

ChunkSender::ChunkSender(std::shared_ptr<detail::ChunkQueueState> state) : state_(std::move(state)) {}
ChunkSender::ChunkSender(ChunkSender&& other) noexcept : state_(std::move(other.state_)) {}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    // Moving the current state into a local runs the destructor on it at scope end, so the
    // replaced sender closes and wakes the receiver as if destroyed.
    ChunkSender old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkSender::~ChunkSender() {
  if (!state_) return;
  std::optional<detail::Waiter> waiter;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
    // The waiter is taken under the lock but woken after it is released, so the wake-up never runs
    // under the queue's mutex.
    waiter = state_->slot->take();
  }
  detail::wake(std::move(waiter));
}

TrySend ChunkSender::try_send(Chunk chunk) {
  if (!state_) return TrySend::Closed;
  std::optional<detail::Waiter> waiter;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return TrySend::Closed;
    // With capacity 2 and two chunks queued, a third send returns Full and the chunk argument is
    // dropped.
    if (state_->chunks.size() >= state_->capacity) return TrySend::Full;
    state_->chunks.push_back(std::move(chunk));
    waiter = state_->slot->take();
  }
  detail::wake(std::move(waiter));
  return TrySend::Ok;
}

ChunkReceiver::ChunkReceiver(std::shared_ptr<detail::ChunkQueueState> state) : state_(std::move(state)) {}
ChunkReceiver::ChunkReceiver(ChunkReceiver&& other) noexcept : state_(std::move(other.state_)) {}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    ChunkReceiver old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() {
  if (!state_) return;
  std::optional<detail::Waiter> waiter;
  std::deque<Chunk> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    // Queued chunks are destroyed when dropped leaves scope, after the lock is released.
    dropped.swap(state_->chunks);
    waiter = state_->slot->take();
  }
  detail::wake(std::move(waiter), asio::error::operation_aborted);
}

asio::awaitable<std::optional<Chunk>> ChunkReceiver::recv() {
  if (!state_) co_return std::nullopt;
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->chunks.empty()) {
        Chunk chunk = std::move(state_->chunks.front());
        state_->chunks.pop_front();
        co_return chunk;
      }
      // Chunks queued before the sender left are still delivered; nullopt comes only once the
      // queue is empty and the sender is gone.
      if (state_->sender_gone) co_return std::nullopt;
    }
    // After waking, the loop locks again and rechecks the same condition.
    co_await detail::wait(state_, state_->mutex, state_->slot,
                          [this] { return !state_->chunks.empty() || state_->sender_gone; });
  }
}

}  // namespace runtime
