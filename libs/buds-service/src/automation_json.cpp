/*
 * Reads the automation settings from JSON and writes them back, and turns hand-off step states,
 * outcomes and progress into JSON for the front end. Reading is table-driven: read_record matches
 * each key to its entry in kFields. Each entry's reader converts the value into a record that
 * starts as the defaults, or returns a ReadError placed at the offending node. The serializers
 * write the same camelCase keys that the table reads.
 */
#include "buds_service/automation_json.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "automation_reader.hpp"
#include "buds_service/json_read.hpp"
#include "record_reader.hpp"

namespace buds_service {
namespace {

using buds_automation::AutomationSettings;
using buds_automation::HandoffOutcome;
using buds_automation::StepState;

using json_text::Field;
using json_text::Node;
using json_text::store;

// One instantiation per bool member, so each table entry is a plain function pointer that names
// its field.
template <auto Member>
std::optional<json_text::ReadError> read_bool_into(const Node& value, AutomationSettings& settings) {
  return store(value, json_read::read_bool(value.json()), settings.*Member);
}

// An error is placed at the entry that is not a string.
std::optional<json_text::ReadError> read_meeting_apps(const Node& value, AutomationSettings& settings) {
  if (!value.json().is_array())
    return json_text::ReadError{json_read::invalid_type(value.json(), "a sequence"), value.end()};
  // The list is built apart and moved in only after every entry has been read, so a failure leaves
  // settings.meeting_apps unchanged.
  std::vector<std::string> apps;
  apps.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto entry = value.element(i);
    // emplace_back adds an empty string for store to fill; on an error the partly filled list is
    // discarded with its entry.
    if (auto error = store(entry, json_read::read_string(entry.json()), apps.emplace_back())) return error;
  }
  settings.meeting_apps = std::move(apps);
  return std::nullopt;
}

// One entry per key read; releaseWhenIdleMinutes uses a lambda because it is read as a 32-bit
// unsigned number, not a bool.
constexpr std::array<Field<AutomationSettings>, 6> kFields{{
    {"autoOpenControl", &read_bool_into<&AutomationSettings::auto_open_control>},
    {"connectOnLaunch", &read_bool_into<&AutomationSettings::connect_on_launch>},
    {"connectOnWake", &read_bool_into<&AutomationSettings::connect_on_wake>},
    {"releaseWhenIdleMinutes",
     [](const Node& v, AutomationSettings& r) {
       return store(v, json_read::read_u32(v.json()), r.release_when_idle_minutes);
     }},
    {"suggestOnMeetingApps", &read_bool_into<&AutomationSettings::suggest_on_meeting_apps>},
    {"meetingApps", &read_meeting_apps},
}};

}  // namespace

json_text::Read<AutomationSettings> json_text::read_automation_settings(const Node& node) {
  // The record starts as defaults(), so keys absent from the input keep their default values.
  return read_record(node, "AutomationSettings", kFields, AutomationSettings::defaults(), Required{});
}

Json serialize_automation_settings(const AutomationSettings& settings) {
  Json json = Json::object();
  json["autoOpenControl"] = settings.auto_open_control;
  json["connectOnLaunch"] = settings.connect_on_launch;
  json["connectOnWake"] = settings.connect_on_wake;
  json["releaseWhenIdleMinutes"] = settings.release_when_idle_minutes;
  json["suggestOnMeetingApps"] = settings.suggest_on_meeting_apps;
  json["meetingApps"] = settings.meeting_apps;
  return json;
}

std::expected<AutomationSettings, std::string> automation_settings_from_json(const Json& json) {
  auto settings = json_text::read_automation_settings(Node(json));
  // Only the message is kept; the position the ReadError carried is dropped.
  if (!settings) return std::unexpected(std::move(settings.error().message));
  return std::move(*settings);
}

Json serialize_step_state(const StepState& state) {
  Json json = Json::object();
  json["state"] = wire_name(state.kind());
  // The detail key is left out entirely when there is none, unlike controlError below, which is
  // always present and null when empty.
  if (const std::string* detail = state.detail()) json["detail"] = *detail;
  return json;
}

Json serialize_handoff_outcome(const HandoffOutcome& outcome) {
  Json json = Json::object();
  json["kind"] = wire_name(outcome.kind());
  // Connected adds control and controlError; both failures add reason; ReleaseUnverified adds
  // detail; ReleaseUnsupported adds manualSteps; any other alternative carries only its kind.
  std::visit(
      [&json](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, HandoffOutcome::Connected>) {
          json["control"] = variant.control;
          json["controlError"] = or_null(variant.control_error);
        } else if constexpr (std::is_same_v<T, HandoffOutcome::ConnectFailed> ||
                             std::is_same_v<T, HandoffOutcome::ReleaseFailed>) {
          json["reason"] = variant.reason;
        } else if constexpr (std::is_same_v<T, HandoffOutcome::ReleaseUnverified>) {
          json["detail"] = variant.detail;
        } else if constexpr (std::is_same_v<T, HandoffOutcome::ReleaseUnsupported>) {
          json["manualSteps"] = variant.manual_steps;
        }
      },
      outcome.value);
  return json;
}

Json serialize_handoff_progress(const buds_automation::HandoffProgress& progress) {
  Json json = Json::object();
  json["kind"] = wire_name(progress.kind);
  Json steps = Json::array();
  for (const auto& step : progress.steps) {
    Json entry = Json::object();
    entry["id"] = wire_name(step.id);
    entry["state"] = serialize_step_state(step.state);
    steps.push_back(std::move(entry));
  }
  json["steps"] = std::move(steps);
  // Null while the progress has no outcome.
  json["outcome"] = progress.outcome ? serialize_handoff_outcome(*progress.outcome) : Json(nullptr);
  return json;
}

}  // namespace buds_service
