#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_service/json.hpp"

// Reading already parsed JSON values into records. A failure is the reader's message, such as
// "invalid type: string \"yes\", expected a boolean" or "missing field `useAsInput`".
namespace buds_service::json_read {

// What was found, as the messages name it: boolean `true`, integer `5`, floating point `1.5`,
// string "text", null, map, sequence.
[[nodiscard]] std::string unexpected(const Json& found);

// "invalid type: {found}, expected {expected}"
[[nodiscard]] std::string invalid_type(const Json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
[[nodiscard]] std::string invalid_value(const Json& found, std::string_view expected);
// "invalid length {length}, expected {expected}"
[[nodiscard]] std::string invalid_length(std::size_t length, std::string_view expected);
// "missing field `{key}`"
[[nodiscard]] std::string missing_field(std::string_view key);

[[nodiscard]] std::expected<bool, std::string> read_bool(const Json& value);
[[nodiscard]] std::expected<std::string, std::string> read_string(const Json& value);
// A string, or null for none.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& value);
// A whole number from 0 to 255; anything else names "u8".
[[nodiscard]] std::expected<std::uint8_t, std::string> read_u8(const Json& value);
// A whole number from 0 to 4294967295; anything else names "u32".
[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(const Json& value);
// An array of strings.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value);

}  // namespace buds_service::json_read
