#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

// What the pages may call: the resolved access list, fixed when the program is built.
namespace corvane::access {

// The shell's own commands a page may use: subscribing to a named event and dropping it.
inline constexpr std::string_view kListen = "plugin:event|listen";
inline constexpr std::string_view kUnlisten = "plugin:event|unlisten";

// One allowed command: open to the program's own pages in the windows named.
struct Entry {
  std::string_view key;
  std::array<std::string_view, 2> windows;
};

// The seventeen entries: the fifteen commands of the program and event listen and unlisten.
[[nodiscard]] const std::array<Entry, 17>& allowed();

// The longest key on the list, in bytes (also in UTF-16 units: the keys are ASCII). A longer name
// is refused before it is read.
inline constexpr std::size_t kLongestKey = kUnlisten.size();

// The refusal of a name longer than kLongestKey, given its first characters (no more than
// kLongestKey of them, in UTF-8): they are quoted, then an ellipsis.
[[nodiscard]] std::string refuse_long_name(std::string_view prefix);

// Whether a page may make this call: it must be one of the program's own pages, and the key must
// be listed for the calling window (exact bytes, no pattern). A refusal is the text the page gets.
[[nodiscard]] std::expected<void, std::string> check(std::string_view key, std::string_view window_label,
                                                     bool own_origin);

}  // namespace corvane::access
