#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace buds_core {

// Specialised once per enumeration, beside it: `wire` holds the JSON names and `debug` the
// names used in logs and debug texts, both indexed by the enumerator's value (0, 1, 2, ...).
// An enumeration that never appears in JSON has `debug` alone.
template <typename E>
struct EnumNames;

template <typename E>
concept DebugNamedEnum = std::is_enum_v<E> && requires {
  { EnumNames<E>::debug.size() } -> std::convertible_to<std::size_t>;
};

template <typename E>
concept NamedEnum = DebugNamedEnum<E> && requires {
  { EnumNames<E>::wire.size() } -> std::convertible_to<std::size_t>;
} && EnumNames<E>::wire.size() == EnumNames<E>::debug.size();

template <DebugNamedEnum E>
inline constexpr std::size_t enum_count = EnumNames<E>::debug.size();

template <DebugNamedEnum E>
[[nodiscard]] constexpr std::size_t enum_index(E value) {
  return static_cast<std::size_t>(std::to_underlying(value));
}

// An out-of-range value (only reachable through a cast) has the empty name.
template <NamedEnum E>
[[nodiscard]] constexpr std::string_view wire_name(E value) {
  const auto i = enum_index(value);
  return i < enum_count<E> ? EnumNames<E>::wire[i] : std::string_view{};
}

template <DebugNamedEnum E>
[[nodiscard]] constexpr std::string_view debug_name(E value) {
  const auto i = enum_index(value);
  return i < enum_count<E> ? EnumNames<E>::debug[i] : std::string_view{};
}

// All wire names in declaration order, for "expected ..." lists of readers.
template <NamedEnum E>
[[nodiscard]] constexpr std::span<const std::string_view> wire_names() {
  return EnumNames<E>::wire;
}

// Exact, case-sensitive.
template <NamedEnum E>
[[nodiscard]] constexpr std::optional<E> from_wire_name(std::string_view name) {
  for (std::size_t i = 0; i < enum_count<E>; ++i) {
    if (EnumNames<E>::wire[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Every value in declaration order.
template <DebugNamedEnum E>
[[nodiscard]] constexpr std::array<E, enum_count<E>> all_values() {
  std::array<E, enum_count<E>> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<E>(i);
  return values;
}

}  // namespace buds_core
