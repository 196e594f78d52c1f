/*
 * Test helpers that turn hex or ASCII text into byte vectors, turn bytes back into spaced
 * uppercase hex, and join byte vectors, so golden frames can be written and compared as text.
 */
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace buds_core::testing {

// "FD 04 00 78" -> bytes; spaces are optional between pairs.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // -1 means no digit is waiting; any other value is the first digit of the current pair.
  int high = -1;
  for (const char c : text) {
    if (c == ' ') continue;
    int v = 0;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      // Any character that is neither a space nor a hex digit of either case fails the whole
      // parse.
      throw std::invalid_argument(std::string("bad hex text: ") + std::string(text));
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A leftover digit means the text held an odd number of digits.
  if (high >= 0) throw std::invalid_argument(std::string("odd hex text: ") + std::string(text));
  return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // A space goes before every byte except the first, giving the "FD 04 00" form used in the golden
  // tables.
  for (const auto b : bytes) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", unsigned{b});
  return out;
}

// "R510" -> the bytes of the text.
inline std::vector<std::uint8_t> ascii(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace buds_core::testing
