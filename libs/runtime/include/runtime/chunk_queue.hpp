#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace runtime {

// One delivery of bytes, as received.
using Chunk = std::vector<std::uint8_t>;

enum class TrySend : std::uint8_t {
  Ok,      // queued
  Full,    // the queue holds its capacity; the chunk was dropped
  Closed,  // the receiver is gone; the chunk was dropped
};

[[nodiscard]] constexpr std::string_view debug_name(TrySend result) noexcept {
  constexpr std::string_view names[] = {"Ok", "Full", "Closed"};
  return names[static_cast<std::uint8_t>(result)];
}

namespace detail {
struct ChunkQueueState;
}

// The only sending end of a bounded chunk queue. Destroying it ends the queue: the receiver
// still gets every chunk already queued, then the end.
class ChunkSender {
 public:
  ChunkSender(ChunkSender&&) noexcept;
  ChunkSender& operator=(ChunkSender&&) noexcept;
  ~ChunkSender();

  // Queues `chunk` without waiting; callable from any thread (a platform thread holding a lock).
  TrySend try_send(Chunk chunk);

 private:
  friend std::pair<ChunkSender, class ChunkReceiver> make_chunk_queue(std::size_t);
  explicit ChunkSender(std::shared_ptr<detail::ChunkQueueState> state);
  std::shared_ptr<detail::ChunkQueueState> state_;
};

// The receiving end, owned by one task. Destroying it makes further sends answer Closed.
class ChunkReceiver {
 public:
  ChunkReceiver(ChunkReceiver&&) noexcept;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept;
  ~ChunkReceiver();

  // The next chunk in arrival order; none once the sender is gone and every queued chunk has been
  // taken (drain, then end).
  asio::awaitable<std::optional<Chunk>> recv();

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t);
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkQueueState> state);
  std::shared_ptr<detail::ChunkQueueState> state_;
};

// A queue holding at most `capacity` chunks (the control channel uses 256).
//
//   auto [tx, rx] = runtime::make_chunk_queue(256);
//   if (tx.try_send(std::move(bytes)) != runtime::TrySend::Ok) { /* dropped */ }
//   while (auto chunk = co_await rx.recv()) decoder.feed(*chunk);
[[nodiscard]] std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity);

}  // namespace runtime
