#include <algorithm>
#include <optional>

#include "buds_core/protocol.hpp"
#include "frame_layout.hpp"

namespace buds_core {

namespace layout = frame_layout;

namespace {

// The length of the frame starting at `at` when its header and whole body lie inside `buffer`
// and its size field is valid; none otherwise.
std::optional<std::size_t> complete_frame_length(std::span<const std::uint8_t> buffer, std::size_t at,
                                                 bool legacy) {
  if (buffer.size() - at < layout::kHeaderLength) return std::nullopt;
  const std::size_t size = layout::size_field(buffer.subspan(at), legacy);
  if (size < layout::kSizeOverhead) return std::nullopt;
  const std::size_t length = size + layout::kFrameOverSize;
  if (buffer.size() - at < length) return std::nullopt;
  return length;
}

}  // namespace

StreamDecoder::StreamDecoder(bool legacy) : legacy_(legacy) { buffer_.reserve(kInitialCapacity); }

PushResult StreamDecoder::push(std::span<const std::uint8_t> chunk) {
  PushResult result;
  while (!chunk.empty()) {
    const std::size_t n = std::min(chunk.size(), kPieceSize);
    push_piece(chunk.first(n), result);
    chunk = chunk.subspan(n);
  }
  return result;
}

void StreamDecoder::push_piece(std::span<const std::uint8_t> piece, PushResult& result) {
  buffer_.insert(buffer_.end(), piece.begin(), piece.end());
  if (buffer_.size() > kBufferLimit) {
    result.errors.emplace_back(protocol_error::BufferOverflow{});
    result.discarded += buffer_.size();
    buffer_.clear();
    return;
  }

  const std::uint8_t start = layout::start_byte(legacy_);
  const std::span<const std::uint8_t> buf(buffer_);
  const auto find_start = [&](std::size_t from) {
    return static_cast<std::size_t>(
        std::find(buf.begin() + static_cast<std::ptrdiff_t>(from), buf.end(), start) - buf.begin());
  };
  // Keeps the bytes from `from` on for the next piece.
  const auto keep_from = [&](std::size_t from) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(from));
  };

  std::size_t t = 0;
  while (true) {
    if (t == buf.size()) {
      buffer_.clear();
      return;
    }
    const std::size_t p = find_start(t);
    if (p == buf.size()) {
      result.discarded += buf.size() - t;
      buffer_.clear();
      return;
    }
    result.discarded += p - t;

    if (buf.size() - p < layout::kHeaderLength) {
      keep_from(p);
      return;
    }
    const std::size_t size = layout::size_field(buf.subspan(p), legacy_);
    if (size < layout::kSizeOverhead) {
      result.errors.emplace_back(protocol_error::InvalidSize{static_cast<std::uint16_t>(size)});
      result.discarded += 1;
      t = p + 1;
      continue;
    }

    const std::size_t length = size + layout::kFrameOverSize;
    if (buf.size() - p >= length) {
      auto frame = Frame::decode(buf.subspan(p, length), legacy_);
      if (frame) {
        result.frames.push_back(std::move(*frame));
        t = p + length;
      } else {
        // Only the start byte is skipped: a real frame may begin inside the damaged one.
        result.errors.push_back(frame.error());
        result.discarded += 1;
        t = p + 1;
      }
      continue;
    }

    // The frame at p is incomplete: abandon it only for a valid frame already visible after it.
    std::optional<std::size_t> resync;
    for (std::size_t q = find_start(p + 1); q < buf.size(); q = find_start(q + 1)) {
      const auto later = complete_frame_length(buf, q, legacy_);
      if (later && Frame::decode(buf.subspan(q, *later), legacy_)) {
        resync = q;
        break;
      }
    }
    if (!resync) {
      keep_from(p);
      return;
    }
    result.errors.emplace_back(protocol_error::Resynchronized{});
    result.discarded += *resync - p;
    t = *resync;
  }
}

}  // namespace buds_core
