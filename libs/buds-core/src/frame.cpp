/*
 * Encodes and decodes single frames in either framing, chosen by the legacy flag. encode checks
 * the payload limit and computes the CRC over the id and then the payload. It then writes the
 * start byte, the header, the id, the payload, the CRC (low byte first) and the end byte. decode
 * checks start byte, header, size, exact length, end byte and CRC in that order, and returns the
 * first failure as a ProtocolError. It builds the Frame only after every check passes.
 */
#include "buds_core/protocol.hpp"
#include "frame_layout.hpp"

namespace buds_core {

namespace layout = frame_layout;

std::expected<std::vector<std::uint8_t>, ProtocolError> Frame::encode(bool legacy) const {
  const std::size_t max = legacy ? kMaxLegacyPayload : kMaxPayload;
  if (payload.size() > max) {
    return std::unexpected(protocol_error::PayloadTooLarge{.len = payload.size(), .max = max});
  }
  const std::uint8_t id_byte = id;
  // The id's CRC, started from crc16's default, becomes the starting value for the payload. The
  // result equals one CRC over the id followed by the payload, which is the range decode checks
  // from kIdOffset.
  const std::uint16_t crc = crc16(payload, crc16(std::span(&id_byte, 1)));
  // The size counts the id, payload and CRC: a 5-byte payload gives 8, and the frame is 8 + 4 = 12
  // bytes.
  const auto size = static_cast<unsigned>(payload.size() + layout::kSizeOverhead);

  std::vector<std::uint8_t> out;
  out.reserve(size + layout::kFrameOverSize);
  out.push_back(layout::start_byte(legacy));
  if (legacy) {
    out.push_back(flag_a ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(size));
  } else {
    // Size occupies the low bits, flag_a bit 12 and flag_b bit 13. A size of 8 with only flag_a
    // set gives 0x1008, which is written as 08 then 10.
    const unsigned header =
        size | (flag_a ? 1U << layout::kHeaderFlagABit : 0U) | (flag_b ? 1U << layout::kHeaderFlagBBit : 0U);
    out.push_back(static_cast<std::uint8_t>(header & 0xFF));
    out.push_back(static_cast<std::uint8_t>(header >> 8));
  }
  out.push_back(id);
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(layout::end_byte(legacy));
  return out;
}

std::expected<Frame, ProtocolError> Frame::decode(std::span<const std::uint8_t> bytes, bool legacy) {
  if (bytes.empty()) return std::unexpected(protocol_error::Truncated{});
  // The start byte is checked before any length check, so a one-byte input with the wrong first
  // byte reports BadStartByte rather than Truncated.
  if (bytes[layout::kStartOffset] != layout::start_byte(legacy)) {
    return std::unexpected(protocol_error::BadStartByte{bytes[layout::kStartOffset]});
  }
  if (bytes.size() < layout::kHeaderLength) return std::unexpected(protocol_error::Truncated{});
  const std::size_t size = layout::size_field(bytes, legacy);
  // A size below 3 cannot hold the id and CRC, and the CRC offset computed below would not make
  // sense.
  if (size < layout::kSizeOverhead) {
    return std::unexpected(protocol_error::InvalidSize{static_cast<std::uint16_t>(size)});
  }
  const std::size_t length = size + layout::kFrameOverSize;
  // The input must be exactly one frame: size 8 needs exactly 12 bytes. Fewer is Truncated, more
  // is TrailingBytes.
  if (bytes.size() < length) return std::unexpected(protocol_error::Truncated{});
  if (bytes.size() > length) return std::unexpected(protocol_error::TrailingBytes{});
  if (bytes.back() != layout::end_byte(legacy))
    return std::unexpected(protocol_error::BadEndByte{bytes.back()});

  // Id and payload run from kIdOffset up to the CRC at size + 1.
  const std::size_t crc_offset = size + 1;
  const std::uint16_t computed = crc16(bytes.subspan(layout::kIdOffset, crc_offset - layout::kIdOffset));
  // The CRC is stored little-endian, matching the order encode writes it.
  const auto received = static_cast<std::uint16_t>(bytes[crc_offset] | (bytes[crc_offset + 1] << 8));
  if (received != computed) {
    return std::unexpected(protocol_error::ChecksumMismatch{.received = received, .computed = computed});
  }

  Frame frame;
  frame.id = bytes[layout::kIdOffset];
  const auto body = bytes.subspan(layout::kPayloadOffset, crc_offset - layout::kPayloadOffset);
  frame.payload.assign(body.begin(), body.end());
  if (legacy) {
    // Only a flag byte of exactly 1 counts as set; flag_b keeps its default in the legacy framing.
    frame.flag_a = bytes[layout::kLegacyFlagOffset] == 1;
  } else {
    // Both flags live in the high header byte, so bits 12 and 13 of the header are bits 4 and 5 of
    // that byte.
    const unsigned header_hi = bytes[layout::kHeaderOffset + 1];
    frame.flag_a = (header_hi >> (layout::kHeaderFlagABit - 8) & 1U) != 0;
    frame.flag_b = (header_hi >> (layout::kHeaderFlagBBit - 8) & 1U) != 0;
  }
  return frame;
}

}  // namespace buds_core
