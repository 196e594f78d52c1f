#pragma once

#include <expected>
#include <string>

#include "buds_automation/handoff.hpp"
#include "buds_automation/rules.hpp"
#include "buds_service/json.hpp"

// JSON forms of the automation library's records, as the settings and the snapshot carry them.
namespace buds_service {

// {"autoOpenControl", "connectOnLaunch", "connectOnWake", "releaseWhenIdleMinutes",
//  "suggestOnMeetingApps", "meetingApps"}
[[nodiscard]] Json serialize_automation_settings(const buds_automation::AutomationSettings& settings);

// An object (keys in any order, unknown keys ignored, missing keys at their defaults) or an array
// of the values in key order (missing trailing values at their defaults). Value ranges are not
// checked here: the settings' sanitising limits them.
[[nodiscard]] std::expected<buds_automation::AutomationSettings, std::string> automation_settings_from_json(
    const Json& json);

// Tagged by "state": {"state":"done"}, {"state":"skipped","detail":...}.
[[nodiscard]] Json serialize_step_state(const buds_automation::StepState& state);

// Tagged by "kind": {"kind":"connected","control":true,"controlError":null}, {"kind":"released"}, ...
[[nodiscard]] Json serialize_handoff_outcome(const buds_automation::HandoffOutcome& outcome);

// {"kind", "steps": [{"id", "state": {...}}, ...], "outcome": object or null}
[[nodiscard]] Json serialize_handoff_progress(const buds_automation::HandoffProgress& progress);

}  // namespace buds_service
