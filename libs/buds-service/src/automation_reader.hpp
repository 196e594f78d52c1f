#pragma once

#include "buds_automation/rules.hpp"
#include "json_text.hpp"

namespace buds_service::json_text {

// The automation settings as automation_settings_from_json reads them, with each error placed at
// the value it is about, so the settings file's errors inside them name their line and column.
[[nodiscard]] Read<buds_automation::AutomationSettings> read_automation_settings(const Node& node);

}  // namespace buds_service::json_text
