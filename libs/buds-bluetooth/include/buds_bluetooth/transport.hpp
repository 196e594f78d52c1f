#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <runtime/chunk_queue.hpp>
#include <vector>

#include "buds_bluetooth/error.hpp"

namespace buds_bluetooth::transport {

// The writing half of one open control channel; shared by its holders, usable from any thread.
class ChannelWriter {
 public:
  virtual ~ChannelWriter() = default;

  // Sends every byte, in MTU-sized pieces, in order; an empty write is an error.
  [[nodiscard]] virtual asio::awaitable<std::expected<void, BluetoothError>> write(
      std::vector<std::uint8_t> bytes) = 0;

  // Closes the channel; the incoming queue then ends. Failures are ignored.
  virtual asio::awaitable<void> close() = 0;
};

// What opening the control channel gives: the received chunks (at most 256 waiting, each one
// delivery as it arrived; the queue ends once the channel has closed and been drained) and the
// writer of the same channel.
struct ControlChannel {
  runtime::ChunkReceiver incoming;
  std::shared_ptr<ChannelWriter> writer;
};

inline constexpr std::size_t kIncomingCapacity = 256;

}  // namespace buds_bluetooth::transport
