// Input: byte 0 picks the framing (bit 0) and how the rest is cut into chunks (bits 1-7);
// byte 1 picks the session's model. The rest is the received byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "buds_core/protocol.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool legacy = (data[0] & 1) != 0;
  const unsigned chunk_seed = data[0] >> 1;
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  buds_core::StreamDecoder decoder(legacy);
  std::size_t offset = 0;
  unsigned step = 0;
  while (offset < stream.size()) {
    // Seed 0 pushes everything at once; otherwise chunk lengths vary from 1 to 64.
    const std::size_t want = chunk_seed == 0 ? stream.size() : (chunk_seed * 31 + step * 17) % 64 + 1;
    const std::size_t n = want < stream.size() - offset ? want : stream.size() - offset;
    const std::size_t buffered_before = decoder.buffered().size();
    const auto result = decoder.push(stream.subspan(offset, n));
    offset += n;
    ++step;

    // Every byte pushed becomes part of a frame, is counted as discarded, or stays buffered.
    std::size_t frame_bytes = 0;
    for (const auto& frame : result.frames) {
      const auto bytes = frame.encode(legacy);
      check(bytes.has_value());
      frame_bytes += bytes->size();
      const auto back = buds_core::Frame::decode(*bytes, legacy);
      check(back.has_value() && *back == frame);
    }
    check(buffered_before + n == result.discarded + frame_bytes + decoder.buffered().size());
    check(decoder.buffered().size() <= buds_core::StreamDecoder::kBufferLimit);
  }
  return 0;
}
