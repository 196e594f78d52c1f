#include "buds_core/debug_quote.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <iterator>

namespace buds_core {
namespace {

// The C1 controls.
constexpr UChar32 kC1First = 0x80;
constexpr UChar32 kC1Last = 0x9F;

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code_point);
}

// C1 controls, and the characters that reorder or break the text around them without showing:
// bidirectional marks, embeddings, overrides and isolates (U+200E, U+202A..U+202E, U+2066..U+2069
// and the rest of Cf) and the line and paragraph separators U+2028 and U+2029.
bool escaped_outside_ascii(UChar32 c) {
  if (c >= kC1First && c <= kC1Last) return true;
  switch (u_charType(c)) {
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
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
      continue;
    }
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      continue;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto next = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(bytes, next, static_cast<std::int32_t>(text.size()), c);
    if (c >= 0 && escaped_outside_ascii(c)) {
      append_code_point_escape(out, static_cast<std::uint32_t>(c));
    } else {
      // Invalid bytes too, as they are.
      out.append(text, i, static_cast<std::size_t>(next) - i);
    }
    i = static_cast<std::size_t>(next) - 1;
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
