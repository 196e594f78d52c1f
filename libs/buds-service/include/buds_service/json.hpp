#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "buds_core/json.hpp"

// Shared pieces of the service's JSON forms: every record is written as nlohmann::ordered_json,
// keys in declaration order, absent values as null.
namespace buds_service {

using Json = nlohmann::ordered_json;

using buds_core::or_null;

// Compact text, as the windows receive it. Text that is not valid UTF-8 is written with U+FFFD in
// place of the bad bytes instead of failing the whole write.
[[nodiscard]] std::string to_compact_text(const Json& json);

// Indented by two spaces per level, as in the diagnostics report and the settings files.
[[nodiscard]] std::string to_indented_text(const Json& json);

}  // namespace buds_service
