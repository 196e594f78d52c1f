#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Byte layout of both framings (n = payload length, multi-byte fields little-endian):
//   new:    FD | header lo | header hi | id | payload (n) | crc lo | crc hi | DD
//   legacy: FE | flag byte | size      | id | payload (n) | crc lo | crc hi | EE
// The size field counts id, payload and CRC (n + 3); a frame is size + 4 bytes long.
namespace buds_core::frame_layout {

inline constexpr std::uint8_t kStart = 0xFD;
inline constexpr std::uint8_t kEnd = 0xDD;
inline constexpr std::uint8_t kLegacyStart = 0xFE;
inline constexpr std::uint8_t kLegacyEnd = 0xEE;

inline constexpr std::size_t kStartOffset = 0;
// New framing: 16-bit header at offsets 1-2; bits 0-9 size, bit 12 flag_a, bit 13 flag_b.
inline constexpr std::size_t kHeaderOffset = 1;
inline constexpr std::uint16_t kHeaderSizeMask = 0x03FF;
inline constexpr unsigned kHeaderFlagABit = 12;
inline constexpr unsigned kHeaderFlagBBit = 13;
// Legacy framing: flag byte at 1, size byte at 2.
inline constexpr std::size_t kLegacyFlagOffset = 1;
inline constexpr std::size_t kLegacySizeOffset = 2;
inline constexpr std::size_t kIdOffset = 3;
inline constexpr std::size_t kPayloadOffset = 4;

// Bytes needed before the size field can be read.
inline constexpr std::size_t kHeaderLength = 3;
// Id and CRC, counted by the size field besides the payload.
inline constexpr std::size_t kSizeOverhead = 3;
// Start byte, header and end byte, not counted by the size field.
inline constexpr std::size_t kFrameOverSize = 4;
inline constexpr std::size_t kCrcLength = 2;

[[nodiscard]] constexpr std::uint8_t start_byte(bool legacy) { return legacy ? kLegacyStart : kStart; }
[[nodiscard]] constexpr std::uint8_t end_byte(bool legacy) { return legacy ? kLegacyEnd : kEnd; }

// The size field of a frame whose first kHeaderLength bytes are present.
[[nodiscard]] constexpr std::size_t size_field(std::span<const std::uint8_t> frame, bool legacy) {
  if (legacy) return frame[kLegacySizeOffset];
  const unsigned header = frame[kHeaderOffset] | (static_cast<unsigned>(frame[kHeaderOffset + 1]) << 8);
  return header & kHeaderSizeMask;
}

}  // namespace buds_core::frame_layout
