/*
 * Parses a shortcut text such as "Ctrl+Shift+F5" into a modifier mask and one X keysym. The text
 * is split at "+", and each part is trimmed and lowercased in ASCII, then looked up first as a
 * modifier and then as a key. Modifiers must come first, each only once, and exactly one key must
 * end the text. Any failure returns a message that names the part at fault.
 */
#include "corvane_integration/accelerator.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

namespace {

struct Named {
  std::string_view name;
  std::uint32_t value;
};

// Several spellings share one modifier bit, so "Ctrl" and "Control" count as the same modifier;
// "command" and "cmd" give super, not control.
constexpr std::array<Named, 11> kModifiers{{
    {"commandorcontrol", kModControl},
    {"cmdorctrl", kModControl},
    {"control", kModControl},
    {"ctrl", kModControl},
    {"command", kModSuper},
    {"cmd", kModSuper},
    {"super", kModSuper},
    {"meta", kModSuper},
    {"alt", kModAlt},
    {"option", kModAlt},
    {"shift", kModShift},
}};

// Named keys and punctuation, listed by word and by sign. Single letters, digits and F1 to F24 are
// handled in key_sym before this table is searched.
constexpr std::array<Named, 42> kNamedKeys{{
    {"space", XK_space},
    {"tab", XK_Tab},
    {"enter", XK_Return},
    {"return", XK_Return},
    {"escape", XK_Escape},
    {"esc", XK_Escape},
    {"backspace", XK_BackSpace},
    {"delete", XK_Delete},
    {"del", XK_Delete},
    {"insert", XK_Insert},
    {"ins", XK_Insert},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Page_Up},
    {"pagedown", XK_Page_Down},
    {"up", XK_Up},
    {"down", XK_Down},
    {"left", XK_Left},
    {"right", XK_Right},
    {"plus", XK_plus},
    {"minus", XK_minus},
    {"-", XK_minus},
    {"equal", XK_equal},
    {"=", XK_equal},
    {"comma", XK_comma},
    {",", XK_comma},
    {"period", XK_period},
    {".", XK_period},
    {"slash", XK_slash},
    {"/", XK_slash},
    {"semicolon", XK_semicolon},
    {";", XK_semicolon},
    {"quote", XK_apostrophe},
    {"'", XK_apostrophe},
    {"bracketleft", XK_bracketleft},
    {"[", XK_bracketleft},
    {"bracketright", XK_bracketright},
    {"]", XK_bracketright},
    {"backslash", XK_backslash},
    {"\\", XK_backslash},
    {"backquote", XK_grave},
    {"`", XK_grave},
}};

// Only A to Z are folded. Other bytes, UTF-8 included, pass through unchanged, so a non-ASCII name
// never matches a table entry.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only spaces and tabs are stripped; text that is all blank gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

template <std::size_t N>
std::optional<std::uint32_t> find(const std::array<Named, N>& table, std::string_view lowered) {
  for (const auto& entry : table) {
    if (entry.name == lowered) return entry.value;
  }
  return std::nullopt;
}

// Letters and digits map by their offset from XK_a and XK_0: "c" gives XK_a + 2. The check for a
// single letter comes first, so "f" alone is the key F, not a function key.
std::optional<std::uint32_t> key_sym(std::string_view lowered) {
  if (lowered.size() == 1 && lowered[0] >= 'a' && lowered[0] <= 'z') {
    return XK_a + static_cast<std::uint32_t>(lowered[0] - 'a');
  }
  if (lowered.size() == 1 && lowered[0] >= '0' && lowered[0] <= '9') {
    return XK_0 + static_cast<std::uint32_t>(lowered[0] - '0');
  }
  // "f" followed by one or two digits is a function key: "f5" gives XK_F1 + 4, and "f12" gives
  // XK_F1 + 11. "fx" hits a non-digit and falls to the table.
  if (lowered.size() >= 2 && lowered.size() <= 3 && lowered[0] == 'f') {
    unsigned number = 0;
    for (const char c : lowered.substr(1)) {
      if (c < '0' || c > '9') return find(kNamedKeys, lowered);
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    // Numbers outside 1 to 24, and any leading zero, fall through to the table and fail there:
    // "f0", "f05" and "f25" are all unknown.
    if (number >= 1 && number <= 24 && lowered[1] != '0') return XK_F1 + (number - 1);
  }
  return find(kNamedKeys, lowered);
}

// Splits at "+", keeping a "+" that stands alone as the last part (the key itself): "Ctrl++".
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    // A "+" that begins the rest of the text and is also its last character is the key itself.
    // "Ctrl++" splits into "Ctrl" and "+". "Ctrl+" gives "Ctrl" and "", and "+" alone gives "" and
    // ""; both later fail as an empty part.
    if (plus == start && plus + 1 == text.size() && !parts.empty()) {
      parts.push_back(text.substr(plus));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  return parts;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  // Blank input gets its own message; blanks between plus signs are caught below as an empty part.
  if (trim(text).empty()) return std::unexpected(std::string("the shortcut is empty"));
  const auto parts = split(text);
  Accelerator accelerator;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = trim(parts[i]);
    const bool last = i + 1 == parts.size();
    if (part.empty()) return std::unexpected(fmt::format("empty part in \"{}\"", text));
    const std::string lowered = lower_ascii(part);
    if (const auto modifier = find(kModifiers, lowered)) {
      // A modifier as the last part, as in "Ctrl+Shift", leaves no key.
      if (last) return std::unexpected(fmt::format("no key after the modifiers in \"{}\"", text));
      // Aliases share a bit, so "Ctrl+Control" is refused as a modifier given twice.
      if ((accelerator.modifiers & *modifier) != 0) {
        return std::unexpected(fmt::format("modifier \"{}\" given twice", part));
      }
      accelerator.modifiers = static_cast<std::uint8_t>(accelerator.modifiers | *modifier);
      continue;
    }
    // The "+" that split kept as the key is looked up by its table name "plus".
    const std::string_view key = lowered == "+" ? std::string_view("plus") : std::string_view(lowered);
    const auto sym = key_sym(key);
    if (!sym) {
      // An unknown word before the end stands where only a modifier may be, so it is reported as
      // an unknown modifier.
      return std::unexpected(last ? fmt::format("unknown key \"{}\"", part)
                                  : fmt::format("unknown modifier \"{}\"", part));
    }
    // A known key before the last part is always an error. "A+Ctrl" says the key must come after
    // the modifiers. "A+B+C" says more than one key and names "A" and "C".
    if (!last) {
      const std::string_view after = trim(parts[i + 1]);
      if (find(kModifiers, lower_ascii(after))) {
        return std::unexpected(fmt::format("the key \"{}\" must come after the modifiers", part));
      }
      return std::unexpected(fmt::format("more than one key: \"{}\" and \"{}\"", part, trim(parts.back())));
    }
    accelerator.keysym = *sym;
  }
  return accelerator;
}

}  // namespace corvane
