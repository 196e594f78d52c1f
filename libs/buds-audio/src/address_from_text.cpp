#include <array>

#include "buds_audio/audio_device.hpp"
#include "utf8.hpp"

namespace buds_audio::audio_device {
namespace {

// ASCII only: no other character counts, whatever its Unicode properties.
bool is_hex(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

bool is_separator(char32_t c) { return c == U'-' || c == U':' || c == U'_'; }

char upper(char32_t c) { return static_cast<char>(c >= U'a' && c <= U'f' ? c - U'a' + U'A' : c); }

// "AA:BB:CC:DD:EE:FF" from twelve hex digits.
std::string join_pairs(const std::array<char32_t, 12>& digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && i % 2 == 0) out.push_back(':');
    out.push_back(upper(digits[i]));
  }
  return out;
}

constexpr std::size_t window_length = 17;

// Six pairs of hex digits with one of '-', ':' or '_' between neighbouring pairs.
bool is_separated_address(std::u32string_view window) {
  for (std::size_t i = 0; i < window_length; ++i) {
    const bool separator_place = i % 3 == 2;
    if (separator_place ? !is_separator(window[i]) : !is_hex(window[i])) return false;
  }
  return true;
}

std::optional<std::string> separated_form(std::u32string_view chars) {
  for (std::size_t i = 0; i + window_length <= chars.size(); ++i) {
    if (i != 0 && is_hex(chars[i - 1])) continue;
    const std::u32string_view window = chars.substr(i, window_length);
    if (!is_separated_address(window)) continue;
    std::array<char32_t, 12> digits{};
    for (std::size_t pair = 0; pair < 6; ++pair) {
      digits[2 * pair] = window[3 * pair];
      digits[2 * pair + 1] = window[3 * pair + 1];
    }
    return join_pairs(digits);
  }
  return std::nullopt;
}

// The last run of exactly twelve hex digits that does not follow '-'.
std::optional<std::string> run_form(std::u32string_view chars) {
  std::optional<std::string> result;
  std::u32string run;
  bool after_dash = false;
  char32_t previous = 0;
  bool have_previous = false;
  auto close_run = [&] {
    if (run.size() == 12 && !after_dash) {
      std::array<char32_t, 12> digits{};
      std::copy(run.begin(), run.end(), digits.begin());
      result = join_pairs(digits);
    }
    run.clear();
  };
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    // One space after the text closes a run at its very end.
    const char32_t c = i < chars.size() ? chars[i] : U' ';
    if (is_hex(c)) {
      if (run.empty()) after_dash = have_previous && previous == U'-';
      run.push_back(c);
    } else if (!run.empty()) {
      close_run();
    }
    previous = c;
    have_previous = true;
  }
  return result;
}

}  // namespace

std::optional<std::string> address_from_text(std::string_view text) {
  const std::u32string chars = detail::decode_utf8_lossy(text);
  if (auto address = separated_form(chars)) return address;
  return run_form(chars);
}

}  // namespace buds_audio::audio_device
