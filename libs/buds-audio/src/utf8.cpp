/*
 * Decodes UTF-8 by hand and turns each ill-formed piece into U+FFFD instead of failing. next reads
 * one character and advances at least one byte on every path, so both loops end. decode_utf8_lossy
 * collects the code points. utf8_lossy copies well-formed sequences through byte for byte and
 * writes the encoding of U+FFFD for each ill-formed piece.
 */
#include "utf8.hpp"

namespace buds_audio::detail {
namespace {

constexpr char32_t replacement = U'\uFFFD';

// Decodes one character at bytes[i]; advances i past it, or past the ill-formed prefix.
char32_t next(std::string_view bytes, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // Narrowing the first continuation byte rejects overlong three-byte forms after 0xE0 and
    // surrogates after 0xED.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // Likewise, after 0xF0 overlong four-byte forms are rejected, and after 0xF4 values above
    // U+10FFFF are rejected.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++i;
    return replacement;
  }
  std::size_t used = 1;
  for (; used < length; ++used) {
    // A sequence cut off by the end, or a byte out of range, stops the loop. i then skips only the
    // bytes already accepted, so the offending byte starts the next character. For example, C3 41
    // gives U+FFFD and then 'A'.
    if (i + used >= bytes.size()) break;
    const auto byte = static_cast<unsigned char>(bytes[i + used]);
    const unsigned char min = used == 1 ? low : 0x80;
    const unsigned char max = used == 1 ? high : 0xBF;
    if (byte < min || byte > max) break;
    // Example: for C3 A9, value starts at 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is é.
    value = (value << 6) | (byte & 0x3F);
  }
  i += used;
  return used == length ? value : replacement;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  // Every character consumes at least one byte, so the byte count bounds the number of code
  // points.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) out.push_back(next(bytes, i));
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    const char32_t c = next(bytes, i);
    if (c == replacement) {
      append_utf8(out, replacement);
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace buds_audio::detail
