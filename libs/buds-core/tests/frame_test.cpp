/*
 * Checks the CRC-16, the byte layout of both framings, and the errors that Frame::encode and
 * Frame::decode report. The kEncodeCases table is used twice: first as the expected encoder output
 * and then as decoder input, so any layout change must keep both directions in step. Legacy rows
 * expect flag_b to come back cleared. kDecodeErrors fixes the order of the decoder's checks. The
 * last test ties the numbering of ProtocolError kinds to the order of their messages.
 */
#include <gtest/gtest.h>

#include "buds_core/protocol.hpp"
#include "hex.hpp"

namespace buds_core {
namespace {

using testing::ascii;
using testing::hex;
using testing::to_hex;

// The first value is the usual XMODEM check value for the nine digits. The next three are the
// checksums that appear, low byte first, in the golden frames below; for example, 0xA1B2 is
// written as B2 A1.
TEST(Crc16, MatchesXmodemReferenceValues) {
  EXPECT_EQ(crc16(ascii("123456789")), 0x31C3);
  EXPECT_EQ(crc16(hex("78 02")), 0xA1B2);
  EXPECT_EQ(crc16(hex("78 03")), 0xB193);
  EXPECT_EQ(crc16(hex("61")), 0x7C87);
  // With nothing to fold in, the result is 0x0000, the value the checksum starts from.
  EXPECT_EQ(crc16({}), 0x0000);
  // Continuing from a previous value equals one pass over the whole text.
  EXPECT_EQ(crc16(ascii("6789"), crc16(ascii("12345"))), 0x31C3);
}

// One golden frame. name labels the trace, legacy selects the FE…EE framing over FD…DD, and bytes
// is the exact encoder output in the spaced uppercase hex that to_hex produces.
struct EncodeCase {
  const char* name;
  Frame frame;
  bool legacy;
  const char* bytes;
};

// New framing: FD, then a little-endian 16-bit header whose low 10 bits hold the size and whose
// bits 12 and 13 are flag_a and flag_b, then the id, the payload, the CRC of id plus payload (low
// byte first), and DD. The size counts the id, the payload and the CRC, so one payload byte gives
// 04. Legacy framing: FE, a flags byte that carries only flag_a, a one-byte size, then the same
// tail ending in EE.
const EncodeCase kEncodeCases[] = {
    {"listening_mode_new", {.payload = {0x02}, .id = 0x78}, false, "FD 04 00 78 02 B2 A1 DD"},
    {"status_request_new", {.id = 0x61}, false, "FD 03 00 61 87 7C DD"},
    {"status_request_legacy", {.id = 0x61}, true, "FE 00 03 61 87 7C EE"},
    {"flag_a_new", {.payload = {0x02}, .flag_a = true, .id = 0x78}, false, "FD 04 10 78 02 B2 A1 DD"},
    {"flag_b_new", {.payload = {0x02}, .flag_b = true, .id = 0x78}, false, "FD 04 20 78 02 B2 A1 DD"},
    {"both_flags_new",
     {.payload = {0x02}, .flag_a = true, .flag_b = true, .id = 0x78},
     false,
     "FD 04 30 78 02 B2 A1 DD"},
    {"flag_a_legacy", {.flag_a = true, .id = 0x61}, true, "FE 01 03 61 87 7C EE"},
    {"flag_b_dropped_legacy", {.flag_b = true, .id = 0x61}, true, "FE 00 03 61 87 7C EE"},
};

// Every row must encode without error and match its hex exactly; SCOPED_TRACE names the row that
// fails.
TEST(FrameEncode, GoldenFrames) {
  for (const auto& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.frame.encode(c.legacy);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(to_hex(*bytes), c.bytes);
  }
}

TEST(FrameDecode, GoldenFramesDecodeBack) {
  for (const auto& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    const auto frame = Frame::decode(hex(c.bytes), c.legacy);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    Frame expected = c.frame;
    // Legacy bytes have no place for flag_b, so the decoded frame is compared with the row's frame
    // after clearing it.
    if (c.legacy) expected.flag_b = false;
    EXPECT_EQ(*frame, expected);
  }
}

// The 10-bit size tops out at 1023 and includes the id and the two CRC bytes, so the new framing
// carries at most 1020 payload bytes. The legacy size byte tops out at 255, which leaves 252.
TEST(FrameEncode, PayloadLimitsOfBothFramings) {
  const Frame largest{.payload = std::vector<std::uint8_t>(1020, 0xAB), .id = 0x42};
  const auto bytes = largest.encode(false);
  ASSERT_TRUE(bytes.has_value());
  // 1020 payload bytes plus the start byte, two header bytes, the id, two CRC bytes and the end
  // byte make 1027.
  ASSERT_EQ(bytes->size(), 1027U);
  // Size 1023 is 0x3FF: FF in the low header byte and 03 in the low bits of the high one.
  EXPECT_EQ((*bytes)[1], 0xFF);
  EXPECT_EQ((*bytes)[2], 0x03);
  EXPECT_EQ(Frame::decode(*bytes, false), largest);

  // One byte over the limit fails, and the error carries both the length and the maximum.
  const Frame too_large{.payload = std::vector<std::uint8_t>(1021, 0), .id = 0x42};
  EXPECT_EQ(too_large.encode(false).error(),
            ProtocolError(protocol_error::PayloadTooLarge{.len = 1021, .max = 1020}));
  EXPECT_EQ(too_large.encode(false).error().message(), "payload of 1021 bytes exceeds the maximum of 1020");

  const Frame largest_legacy{.payload = std::vector<std::uint8_t>(252, 0x11), .id = 0x42};
  const auto legacy_bytes = largest_legacy.encode(true);
  ASSERT_TRUE(legacy_bytes.has_value());
  ASSERT_EQ(legacy_bytes->size(), 259U);
  // The legacy size byte follows the flags byte; 252 + 3 = 255.
  EXPECT_EQ((*legacy_bytes)[2], 0xFF);
  EXPECT_EQ(Frame::decode(*legacy_bytes, true), largest_legacy);

  const Frame too_large_legacy{.payload = std::vector<std::uint8_t>(253, 0), .id = 0x42};
  EXPECT_EQ(too_large_legacy.encode(true).error(),
            ProtocolError(protocol_error::PayloadTooLarge{.len = 253, .max = 252}));
  // The new framing still takes what the legacy one refuses.
  EXPECT_TRUE(too_large_legacy.encode(false).has_value());
}

// Seven bytes is the fixed overhead in both framings, so an empty payload shows only as a size
// field of 3.
TEST(FrameEncode, EmptyPayloadIsSevenBytes) {
  for (const bool legacy : {false, true}) {
    const auto bytes = Frame{.id = 0x10}.encode(legacy);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), 7U);
    const auto frame = Frame::decode(*bytes, legacy);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->payload.empty());
  }
}

// One malformed input. The decoder must reject it with exactly this error, and both message() and
// fmt formatting must give the same text.
struct DecodeErrorCase {
  const char* name;
  const char* bytes;
  bool legacy;
  ProtocolError error;
  const char* text;
};

// The checks run in a fixed order; several cases break two rules and expect the earlier one.
const DecodeErrorCase kDecodeErrors[] = {
    {"empty", "", false, protocol_error::Truncated{}, "frame truncated"},
    {"empty_legacy", "", true, protocol_error::Truncated{}, "frame truncated"},
    {"zero_byte", "00", false, protocol_error::BadStartByte{0x00}, "bad start byte 0x00"},
    {"start_byte_before_length", "0A", false, protocol_error::BadStartByte{0x0A}, "bad start byte 0x0A"},
    {"two_bytes", "FD 04", false, protocol_error::Truncated{}, "frame truncated"},
    {"lone_start", "FD", false, protocol_error::Truncated{}, "frame truncated"},
    {"new_frame_as_legacy", "FD 04 00 78 02 B2 A1 DD", true, protocol_error::BadStartByte{0xFD},
     "bad start byte 0xFD"},
    {"legacy_frame_as_new", "FE 00 03 61 87 7C EE", false, protocol_error::BadStartByte{0xFE},
     "bad start byte 0xFE"},
    {"size_two_before_length", "FD 02 00", false, protocol_error::InvalidSize{2}, "invalid size field 2"},
    {"size_zero_long_input", "FD 00 00 78 02 B2 A1 DD", false, protocol_error::InvalidSize{0},
     "invalid size field 0"},
    {"legacy_size_two", "FE 00 02 61", true, protocol_error::InvalidSize{2}, "invalid size field 2"},
    {"short", "FD 04 00 78 02 B2 A1", false, protocol_error::Truncated{}, "frame truncated"},
    {"trailing", "FD 04 00 78 02 B2 A1 DD 00", false, protocol_error::TrailingBytes{},
     "unexpected bytes after end of frame"},
    {"trailing_before_end_byte", "FD 04 00 78 02 B2 A1 00 00", false, protocol_error::TrailingBytes{},
     "unexpected bytes after end of frame"},
    {"bad_end", "FD 04 00 78 02 B2 A1 00", false, protocol_error::BadEndByte{0x00}, "bad end byte 0x00"},
    {"bad_end_before_checksum", "FD 04 00 78 03 B2 A1 00", false, protocol_error::BadEndByte{0x00},
     "bad end byte 0x00"},
    {"legacy_bad_end", "FE 00 03 61 87 7C DD", true, protocol_error::BadEndByte{0xDD}, "bad end byte 0xDD"},
    {"checksum", "FD 04 00 78 03 B2 A1 DD", false,
     protocol_error::ChecksumMismatch{.received = 0xA1B2, .computed = 0xB193},
     "checksum mismatch (received 0xA1B2, computed 0xB193)"},
    {"checksum_small_values", "FD 03 00 61 05 00 DD", false,
     protocol_error::ChecksumMismatch{.received = 0x0005, .computed = 0x7C87},
     "checksum mismatch (received 0x0005, computed 0x7C87)"},
};

// The rows show this order. Empty input is truncated. The start byte is checked as soon as one
// byte exists, against the framing requested. The size is checked once three bytes exist and must
// be at least 3. Then come missing bytes, extra bytes and the end byte, with the checksum last; a
// frame with both a wrong end byte and a wrong checksum therefore reports the end byte.
TEST(FrameDecode, ErrorsInCheckOrder) {
  for (const auto& c : kDecodeErrors) {
    SCOPED_TRACE(c.name);
    const auto frame = Frame::decode(hex(c.bytes), c.legacy);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), c.error);
    EXPECT_EQ(frame.error().message(), c.text);
    // ProtocolError also formats through fmt, and that output must equal message().
    EXPECT_EQ(fmt::format("{}", frame.error()), c.text);
  }
}

TEST(FrameDecode, IgnoresUnusedHeaderBitsAndOddLegacyFlagBytes) {
  // Bits 10, 11, 14 and 15 set (0xCC in the high header byte), flags clear.
  auto frame = Frame::decode(hex("FD 04 CC 78 02 B2 A1 DD"), false);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(*frame, (Frame{.payload = {0x02}, .id = 0x78}));

  // 0xFC also sets bits 12 and 13, which still read as flag_a and flag_b.
  frame = Frame::decode(hex("FD 04 FC 78 02 B2 A1 DD"), false);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(*frame, (Frame{.payload = {0x02}, .flag_a = true, .flag_b = true, .id = 0x78}));

  // The legacy flags byte sets flag_a only as 01. Both 02 and FF, whose low bit is set, read as
  // clear, and neither is an error.
  for (const char* bytes : {"FE 02 03 61 87 7C EE", "FE FF 03 61 87 7C EE"}) {
    frame = Frame::decode(hex(bytes), true);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_FALSE(frame->flag_a) << bytes;
  }
}

TEST(Frame, EncodeDecodeRoundTripsInBothFramings) {
  for (const bool legacy : {false, true}) {
    // The sizes include empty, tiny, the legacy limit of 252 and one below it, so every size is
    // valid in both framings. Four flag combinations and an id derived from n vary the header.
    for (const std::size_t n : {0U, 1U, 2U, 13U, 251U, 252U}) {
      for (int flags = 0; flags < 4; ++flags) {
        Frame frame{
            .flag_a = (flags & 1) != 0, .flag_b = (flags & 2) != 0, .id = static_cast<std::uint8_t>(n * 7)};
        for (std::size_t i = 0; i < n; ++i) frame.payload.push_back(static_cast<std::uint8_t>(i * 31 + 5));
        const auto bytes = frame.encode(legacy);
        ASSERT_TRUE(bytes.has_value());
        // Seven bytes of overhead at every size.
        ASSERT_EQ(bytes->size(), n + 7);
        const auto back = Frame::decode(*bytes, legacy);
        ASSERT_TRUE(back.has_value()) << back.error();
        if (legacy) frame.flag_b = false;
        EXPECT_EQ(*back, frame) << "legacy=" << legacy << " n=" << n << " flags=" << flags;
      }
    }
  }
}

TEST(ProtocolError, DisplayTextsAndDebugNames) {
  const struct {
    ProtocolError error;
    const char* text;
    const char* debug;
  } cases[] = {
      {protocol_error::Truncated{}, "frame truncated", "Truncated"},
      {protocol_error::TrailingBytes{}, "unexpected bytes after end of frame", "TrailingBytes"},
      {protocol_error::BadStartByte{0x7}, "bad start byte 0x07", "BadStartByte"},
      {protocol_error::BadEndByte{0xAB}, "bad end byte 0xAB", "BadEndByte"},
      {protocol_error::InvalidSize{1023}, "invalid size field 1023", "InvalidSize"},
      {protocol_error::ChecksumMismatch{.received = 0x1, .computed = 0xBEEF},
       "checksum mismatch (received 0x0001, computed 0xBEEF)", "ChecksumMismatch"},
      {protocol_error::PayloadTooLarge{.len = 253, .max = 252},
       "payload of 253 bytes exceeds the maximum of 252", "PayloadTooLarge"},
      {protocol_error::BufferOverflow{}, "receive buffer overflow; discarded buffered data",
       "BufferOverflow"},
      {protocol_error::Resynchronized{},
       "incomplete frame abandoned for a valid frame found later in the stream", "Resynchronized"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].error.message(), cases[i].text);
    EXPECT_EQ(cases[i].error.debug_name(), cases[i].debug);
    // kind() must number the kinds in the order of this table, from Truncated at 0 to
    // Resynchronized at 8, so a new kind needs a row at its matching place.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
  }
}

}  // namespace
}  // namespace buds_core
