#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

// Modifier bits of an accelerator.
inline constexpr std::uint8_t kModShift = 1;
inline constexpr std::uint8_t kModControl = 2;
inline constexpr std::uint8_t kModAlt = 4;
inline constexpr std::uint8_t kModSuper = 8;

// A parsed key combination such as "CommandOrControl+Shift+K": modifier words and one key joined
// by "+", case-insensitive, spaces around the words ignored. "CommandOrControl" (and "CmdOrCtrl")
// is Control here; "Command", "Cmd" and "Super" are the Super key; "Option" is Alt.
struct Accelerator {
  std::uint8_t modifiers = 0;
  std::uint32_t keysym = 0;  // the X keysym of the key

  // Equal combinations, however they were written, have equal ids.
  [[nodiscard]] std::uint32_t id() const { return (std::uint32_t{modifiers} << 24) | (keysym & 0xffffffu); }

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// The parser's message says what is wrong, e.g. `unknown key "Foo"`.
[[nodiscard]] std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace corvane
