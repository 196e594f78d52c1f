/*
 * Drives StreamDecoder, which turns a byte stream arriving in arbitrary chunks into Frames,
 * through golden sequences and stress cases. Each push returns the decoded frames, the protocol
 * errors met and a count of discarded bytes. Bytes that may still start a frame stay buffered
 * between pushes. The golden table checks all four after every push. Later tests check that large
 * chunks are cut into kPieceSize pieces without losing frames at piece borders, that frame order
 * is kept, and that the buffer stays within kBufferLimit; a legacy flag selects the older framing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "buds_core/protocol.hpp"
#include "hex.hpp"

namespace buds_core {
namespace {

using testing::concat;
using testing::hex;
using testing::to_hex;

// A complete frame: start byte FD, a size of 04 00 counting the id, one payload byte and two
// checksum bytes, then id 0x78, payload 02, checksum bytes B2 A1 (received as 0xA1B2) and end byte
// DD.
const auto kExample = hex("FD 04 00 78 02 B2 A1 DD");
const Frame kExampleFrame{.payload = {0x02}, .id = 0x78};
// The same status request in legacy framing, with start FE, a flags byte, the size 03 in the third
// byte, and end byte EE; the new-framing rows write it as FD 03 00 61 87 7C DD.
const auto kLegacyStatusRequest = hex("FE 00 03 61 87 7C EE");
const Frame kStatusRequest{.id = 0x61};

// Expected outcome of one push: frames, errors, discarded byte count and the exact bytes buffered
// afterwards.
struct Push {
  std::vector<std::uint8_t> chunk;
  std::vector<Frame> frames;
  std::vector<ProtocolError> errors;
  std::size_t discarded = 0;
  std::vector<std::uint8_t> buffered_after;
};

// A named sequence of pushes into one decoder; legacy selects the older framing.
struct DecoderCase {
  const char* name;
  bool legacy;
  std::vector<Push> pushes;
};

// A function-local static, so the table is built once on first use.
const std::vector<DecoderCase>& decoder_cases() {
  // Bytes before a start byte are discarded silently, while a trailing start byte or partial
  // header is buffered uncounted. A bad checksum discards the whole 8-byte frame. A size of 2
  // reports InvalidSize; then the start byte and the noise bytes 02 00 are discarded, 3 in all. A
  // bad end byte drops only the bytes not reused, 4 here. A frame longer than the data
  // resynchronises on a later valid frame, dropping the bytes before it, but keeps waiting if that
  // later frame is damaged.
  static const std::vector<DecoderCase> cases = {
      {"one_frame", false, {{kExample, {kExampleFrame}, {}, 0, {}}}},
      {"noise_before_frame_counts_without_error",
       false,
       {{concat({hex("00 11"), kExample}), {kExampleFrame}, {}, 2, {}}}},
      {"frame_split_over_two_chunks",
       false,
       {{hex("FD 04 00 78"), {}, {}, 0, hex("FD 04 00 78")},
        {hex("02 B2 A1 DD"), {kExampleFrame}, {}, 0, {}}}},
      {"frame_split_byte_by_byte",
       false,
       {{hex("FD"), {}, {}, 0, hex("FD")},
        {hex("04"), {}, {}, 0, hex("FD 04")},
        {hex("00"), {}, {}, 0, hex("FD 04 00")},
        {hex("78"), {}, {}, 0, hex("FD 04 00 78")},
        {hex("02"), {}, {}, 0, hex("FD 04 00 78 02")},
        {hex("B2"), {}, {}, 0, hex("FD 04 00 78 02 B2")},
        {hex("A1"), {}, {}, 0, hex("FD 04 00 78 02 B2 A1")},
        {hex("DD"), {kExampleFrame}, {}, 0, {}}}},
      {"lone_start_byte_is_kept_uncounted",
       false,
       {{concat({kExample, hex("FD")}), {kExampleFrame}, {}, 0, hex("FD")}}},
      {"start_byte_and_one_more_kept",
       false,
       {{concat({kExample, hex("FD 04")}), {kExampleFrame}, {}, 0, hex("FD 04")}}},
      {"noise_only", false, {{hex("00 01 02 DD EE FE"), {}, {}, 6, {}}}},
      {"noise_then_lone_start", false, {{hex("01 02 FD"), {}, {}, 2, hex("FD")}}},
      {"two_frames_and_a_partial_third",
       false,
       {{concat({kExample, hex("FD 03 00 61 87 7C DD"), hex("FD 04")}),
         {kExampleFrame, kStatusRequest},
         {},
         0,
         hex("FD 04")}}},
      {"bad_checksum_then_good_frame",
       false,
       {{concat({hex("FD 04 00 78 03 B2 A1 DD"), kExample}),
         {kExampleFrame},
         {protocol_error::ChecksumMismatch{.received = 0xA1B2, .computed = 0xB193}},
         8,
         {}}}},
      {"invalid_size_skips_one_byte",
       false,
       {{concat({hex("FD 02 00"), kExample}), {kExampleFrame}, {protocol_error::InvalidSize{2}}, 3, {}}}},
      {"invalid_size_alone", false, {{hex("FD 02 00"), {}, {protocol_error::InvalidSize{2}}, 3, {}}}},
      // The damaged frame's bytes are scanned again, so the frame inside it is found.
      {"frame_inside_damaged_frame",
       false,
       {{concat({hex("FD 08 00"), kExample, hex("00")}),
         {kExampleFrame},
         {protocol_error::BadEndByte{0x00}},
         4,
         {}}}},
      {"resynchronises_on_later_valid_frame",
       false,
       {{concat({hex("FD 10 00 78"), kExample}),
         {kExampleFrame},
         {protocol_error::Resynchronized{}},
         4,
         {}}}},
      {"resynchronisation_counts_bytes_between",
       false,
       {{concat({hex("FD 10 00 78 00 00"), kExample}),
         {kExampleFrame},
         {protocol_error::Resynchronized{}},
         6,
         {}}}},
      // The look-ahead passes over a damaged later frame to a valid one after it.
      {"resynchronisation_skips_a_damaged_candidate",
       false,
       {{concat({hex("FD 30 00 78"), hex("FD 04 00 78 03 B2 A1 DD"), kExample}),
         {kExampleFrame},
         {protocol_error::Resynchronized{}},
         12,
         {}}}},
      {"incomplete_frame_waits_when_later_frame_is_damaged",
       false,
       {{concat({hex("FD 10 00 78"), hex("FD 04 00 78 03 B2 A1 DD")}),
         {},
         {},
         0,
         concat({hex("FD 10 00 78"), hex("FD 04 00 78 03 B2 A1 DD")})}}},
      {"incomplete_frame_completed_later",
       false,
       {{hex("FD 05 00 78 01"), {}, {}, 0, hex("FD 05 00 78 01")},
        {hex("02 DA 62 DD"), {Frame{.payload = {0x01, 0x02}, .id = 0x78}}, {}, 0, {}}}},
      {"legacy_treats_new_start_byte_as_noise", true, {{kExample, {}, {}, 8, {}}}},
      {"legacy_frame_after_noise",
       true,
       {{concat({hex("FD FD 00"), kLegacyStatusRequest}), {kStatusRequest}, {}, 3, {}}}},
      {"legacy_size_from_third_byte",
       true,
       {{hex("FE 01 03 61 87 7C EE"), {Frame{.flag_a = true, .id = 0x61}}, {}, 0, {}}}},
      {"legacy_split_frame",
       true,
       {{hex("FE 00"), {}, {}, 0, hex("FE 00")}, {hex("03 61 87 7C EE"), {kStatusRequest}, {}, 0, {}}}},
      {"empty_chunk_changes_nothing",
       false,
       {{hex("FD 04"), {}, {}, 0, hex("FD 04")}, {{}, {}, {}, 0, hex("FD 04")}}},
  };
  return cases;
}

// Each push is traced on its own, and buffered bytes are compared as hex text so a mismatch prints
// readable bytes.
TEST(StreamDecoder, GoldenSequences) {
  for (const auto& c : decoder_cases()) {
    SCOPED_TRACE(c.name);
    StreamDecoder decoder(c.legacy);
    for (std::size_t i = 0; i < c.pushes.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "push " << i);
      const auto& push = c.pushes[i];
      const PushResult result = decoder.push(push.chunk);
      EXPECT_EQ(result.frames, push.frames);
      EXPECT_EQ(result.errors, push.errors);
      EXPECT_EQ(result.discarded, push.discarded);
      EXPECT_EQ(to_hex({decoder.buffered().begin(), decoder.buffered().end()}), to_hex(push.buffered_after));
    }
  }
}

// 20000 bytes with no start byte span several pieces; all are counted as discarded and none stay
// buffered.
TEST(StreamDecoder, LargeNoiseChunkIsHandledInPiecesWithoutOverflow) {
  StreamDecoder decoder(false);
  const std::vector<std::uint8_t> noise(20000, 0x55);
  const PushResult result = decoder.push(noise);
  EXPECT_TRUE(result.frames.empty());
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.discarded, 20000U);
  EXPECT_TRUE(decoder.buffered().empty());
}

TEST(StreamDecoder, FrameAcrossPieceBorderOfOneChunk) {
  // The first 4096-byte piece ends three bytes into the frame.
  StreamDecoder decoder(false);
  // kPieceSize - 3 zero bytes leave FD 04 00 at the end of the first piece, so the partial header
  // must be carried into the next piece.
  const auto chunk = concat({std::vector<std::uint8_t>(StreamDecoder::kPieceSize - 3, 0x00), kExample});
  const PushResult result = decoder.push(chunk);
  EXPECT_EQ(result.frames, std::vector<Frame>{kExampleFrame});
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.discarded, StreamDecoder::kPieceSize - 3);
}

TEST(StreamDecoder, ManyFramesInOneChunkComeOutInOrder) {
  StreamDecoder decoder(false);
  std::vector<std::uint8_t> chunk;
  std::vector<Frame> expected;
  for (int i = 0; i < 1500; ++i) {
    // Payload bytes are the low and high byte of i, so all 1500 frames differ even though ids
    // repeat every 200.
    Frame frame{.payload = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)},
                .id = static_cast<std::uint8_t>(i % 200)};
    // The false argument picks the new framing, matching the non-legacy decoder; the result is
    // dereferenced to reach the bytes.
    const auto bytes = frame.encode(false);
    chunk.insert(chunk.end(), bytes->begin(), bytes->end());
    expected.push_back(std::move(frame));
  }
  const PushResult result = decoder.push(chunk);
  EXPECT_EQ(result.frames, expected);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.discarded, 0U);
}

TEST(StreamDecoder, LargestFrameSplitAcrossChunksAndPieces) {
  // A maximum-size payload filled with 0xFD, the start-byte value, checks that start bytes inside
  // a payload are not taken as new frames.
  const Frame frame{
      .payload = std::vector<std::uint8_t>(Frame::kMaxPayload, 0xFD), .flag_b = true, .id = 0x68};
  const auto bytes = *frame.encode(false);
  StreamDecoder decoder(false);
  std::vector<Frame> frames;
  // Pushes 100-byte slices, the last one possibly shorter, so the frame is assembled across many
  // pushes; no push may report errors or discard bytes.
  for (std::size_t at = 0; at < bytes.size(); at += 100) {
    const auto end = std::min(bytes.size(), at + 100);
    auto result = decoder.push(std::span(bytes).subspan(at, end - at));
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.discarded, 0U);
    for (auto& f : result.frames) frames.push_back(std::move(f));
  }
  EXPECT_EQ(frames, std::vector<Frame>{frame});
}

TEST(StreamDecoder, BufferStaysBoundedOnAStreamThatNeverCompletes) {
  // Start bytes announcing the largest frame, never completed: the buffer keeps at most one
  // incomplete frame's worth of bytes and nothing ever overflows.
  StreamDecoder decoder(false);
  std::vector<std::uint8_t> chunk;
  // Each triple FD FF 03 announces the largest frame, and 3000 triples make a 9000-byte chunk that
  // never completes one.
  for (int i = 0; i < 3000; ++i) chunk.insert(chunk.end(), {0xFD, 0xFF, 0x03});
  for (int round = 0; round < 10; ++round) {
    const PushResult result = decoder.push(chunk);
    EXPECT_TRUE(result.frames.empty());
    for (const auto& e : result.errors) EXPECT_NE(e.kind(), ProtocolError::Kind::BufferOverflow);
    // Checked after every round, so growth that builds up across pushes would show.
    EXPECT_LE(decoder.buffered().size(), StreamDecoder::kBufferLimit);
  }
}

}  // namespace
}  // namespace buds_core
