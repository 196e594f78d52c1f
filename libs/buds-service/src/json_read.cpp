/*
 * Reads plain values out of parsed JSON and builds the error messages shared by the record
 * readers. Each reader returns the value or a message such as "invalid type: …, expected …". In
 * that message, the found part is rendered by unexpected. The integer readers accept only unsigned
 * numbers that fit the target width.
 */
#include "buds_service/json_read.hpp"

#include <fmt/format.h>

#include <limits>

#include "buds_core/debug_quote.hpp"

namespace buds_service::json_read {
namespace {

// Whole numbers up to `max`; the JSON reader keeps negative ones signed and larger ones unsigned.
template <typename T>
std::expected<T, std::string> read_unsigned(const Json& value, std::string_view type_name) {
  // Example for u8: 200 passes. 300 and -1 are integers with a wrong value and give invalid value.
  // 2.0 or "2" are the wrong type.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= std::numeric_limits<T>::max()) return static_cast<T>(number);
    return std::unexpected(invalid_value(value, type_name));
  }
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, type_name));
  return std::unexpected(invalid_type(value, type_name));
}

}  // namespace

// Describes the found value by its JSON kind, adding the value itself for scalars; strings appear
// as a quoted excerpt, and floats go through debug_float.
std::string unexpected(const Json& found) {
  switch (found.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", found.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", found.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", found.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", buds_core::debug_float(found.get<double>()));
    case Json::value_t::string:
      return "string " + buds_core::debug_quote_excerpt(found.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary and discarded values fall through to the final "bytes" description.
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return "bytes";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& value) {
  // Null reads as an absent string; any other non-string fails with the string reader's message.
  if (value.is_null()) return std::optional<std::string>{};
  return read_string(value);
}

std::expected<std::uint8_t, std::string> read_u8(const Json& value) {
  return read_unsigned<std::uint8_t>(value, "u8");
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> list;
  // Stops at the first non-string element and returns its message alone, without the element's
  // position.
  list.reserve(value.size());
  for (const auto& element : value) {
    auto text = read_string(element);
    if (!text) return std::unexpected(std::move(text.error()));
    list.push_back(std::move(*text));
  }
  return list;
}

}  // namespace buds_service::json_read
