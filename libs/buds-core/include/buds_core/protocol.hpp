#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "buds_core/errors.hpp"

namespace buds_core {

// CRC-16/XMODEM (polynomial 0x1021, initial 0, unreflected, no final XOR), continuing from `crc`.
[[nodiscard]] std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// One protocol frame. `legacy` selects the FE..EE framing (model buds) instead of FD..DD.
struct Frame {
  std::vector<std::uint8_t> payload{};
  // New framing: header bit 12. Legacy framing: the flag byte equals 1.
  bool flag_a = false;
  // New framing: header bit 13. Not represented in the legacy framing.
  bool flag_b = false;
  std::uint8_t id = 0;

  // Largest payload each framing can carry.
  static constexpr std::size_t kMaxPayload = 1020;
  static constexpr std::size_t kMaxLegacyPayload = 252;

  // The whole frame, payload.size() + 7 bytes; fails only with PayloadTooLarge.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtocolError> encode(bool legacy) const;

  // `bytes` must be exactly one frame, start byte to end byte.
  [[nodiscard]] static std::expected<Frame, ProtocolError> decode(std::span<const std::uint8_t> bytes,
                                                                  bool legacy);

  friend bool operator==(const Frame&, const Frame&) = default;
};

// The frames, errors and dropped-byte count of one StreamDecoder::push.
struct PushResult {
  std::vector<Frame> frames{};
  std::vector<ProtocolError> errors{};
  // Received bytes this push threw away (noise, the start byte of a failed frame, abandoned
  // incomplete frames, overflow); bytes that became frames or stay buffered are not counted.
  std::size_t discarded = 0;

  friend bool operator==(const PushResult&, const PushResult&) = default;
};

// Cuts a received byte stream into frames, resynchronising on start bytes. One per control
// session; not shared between threads.
class StreamDecoder {
 public:
  static constexpr std::size_t kInitialCapacity = 2048;
  // Chunks are handled in pieces of at most this many bytes.
  static constexpr std::size_t kPieceSize = 4096;
  // More buffered bytes than this after appending a piece drop the whole buffer.
  static constexpr std::size_t kBufferLimit = 16384;

  explicit StreamDecoder(bool legacy);

  // Never fails; problems are entries of the result's errors. An incomplete frame is kept
  // for the next push.
  [[nodiscard]] PushResult push(std::span<const std::uint8_t> chunk);

  [[nodiscard]] bool legacy() const { return legacy_; }
  // Bytes waiting for the rest of their frame.
  [[nodiscard]] std::span<const std::uint8_t> buffered() const { return buffer_; }

 private:
  void push_piece(std::span<const std::uint8_t> piece, PushResult& result);

  std::vector<std::uint8_t> buffer_;
  bool legacy_;
};

}  // namespace buds_core
