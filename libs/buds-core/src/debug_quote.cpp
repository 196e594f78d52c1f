#include "buds_core/debug_quote.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <iterator>

namespace buds_core {
namespace {

// U+0080..U+009F are encoded as C2 80..C2 9F.
constexpr unsigned char kC1Lead = 0xC2;
constexpr unsigned char kC1First = 0x80;
constexpr unsigned char kC1Last = 0x9F;

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code_point);
}

constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

// Calls `character(bytes, valid)` for each character of the text, at most `limit` of them, and
// returns whether the text went on beyond them.
template <typename Character>
bool for_each_character(std::string_view text, std::size_t limit, Character character) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  for (std::size_t count = 0; i < length; ++count) {
    if (count == limit) return true;
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    character(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)), c >= 0);
  }
  return false;
}

void append_byte_escapes(std::string& out, std::string_view bytes) {
  for (const char byte : bytes)
    fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(byte));
}

}  // namespace

std::string excerpt(std::string_view text) {
  std::string out;
  const bool cut = for_each_character(text, kExcerptCharacters, [&](std::string_view bytes, bool valid) {
    if (valid) {
      out += bytes;
    } else {
      append_byte_escapes(out, bytes);
    }
  });
  if (cut) out += kEllipsis;
  return out;
}

std::string debug_quote_excerpt(std::string_view text, std::size_t characters) {
  std::string out = "\"";
  const bool cut = for_each_character(text, characters, [&](std::string_view bytes, bool valid) {
    if (!valid) return append_byte_escapes(out, bytes);
    // Quoting a valid character alone escapes it as in the whole text.
    const auto quoted = debug_quote(bytes);
    out.append(quoted, 1, quoted.size() - 2);
  });
  out.push_back('"');
  if (cut) out += kEllipsis;
  return out;
}

void append_debug_quote(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      append_code_point_escape(out, byte);
    } else if (byte == kC1Lead && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= kC1First &&
               static_cast<unsigned char>(text[i + 1]) <= kC1Last) {
      // The second byte of these two equals the code point.
      append_code_point_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  out.push_back('"');
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quote(out, text);
  return out;
}

std::string debug_float(double value) {
  auto text = fmt::format("{}", value);
  if (const auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace buds_core
