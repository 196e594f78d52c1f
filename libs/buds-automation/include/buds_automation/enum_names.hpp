#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace buds_automation {

// One row per enumerator, in enumerator order: the lowerCamel name used in JSON and
// the UpperCamel name used in log fields.
struct EnumNames {
  std::string_view wire;
  std::string_view debug;
};

namespace detail {

// A value outside the table (a bad cast) gets an empty name rather than a read past its end.
template <typename E, std::size_t N>
[[nodiscard]] constexpr std::string_view wire_name_in(const std::array<EnumNames, N>& table,
                                                      E value) noexcept {
  const auto index = static_cast<std::size_t>(std::to_underlying(value));
  return index < N ? table[index].wire : std::string_view{};
}

template <typename E, std::size_t N>
[[nodiscard]] constexpr std::string_view debug_name_in(const std::array<EnumNames, N>& table,
                                                       E value) noexcept {
  const auto index = static_cast<std::size_t>(std::to_underlying(value));
  return index < N ? table[index].debug : std::string_view{};
}

}  // namespace detail

}  // namespace buds_automation
