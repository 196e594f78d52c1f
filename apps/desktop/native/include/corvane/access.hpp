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

// The longest name a page may hand over (a command's or an event's), in bytes of UTF-8: far
// longer than any real name, short enough to echo whole in a refusal.
inline constexpr std::size_t kLongestName = 256;

// A name longer than kLongestName as a refusal echoes it: its first whole characters within
// kLongestName bytes, quoted, then an ellipsis. `name` may be only the head of the name.
[[nodiscard]] std::string cut_name(std::string_view name);

// The refusal of a command's name longer than kLongestName, given at least its head.
[[nodiscard]] std::string refuse_long_name(std::string_view name);

// Whether a page may make this call: it must be one of the program's own pages, and the key must
// be listed for the calling window (exact bytes, no pattern). A refusal is the text the page gets.
[[nodiscard]] std::expected<void, std::string> check(std::string_view key, std::string_view window_label,
                                                     bool own_origin);

}  // namespace corvane::access
