#include "buds_service/automation_json.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "buds_service/json_read.hpp"

namespace buds_service {
namespace {

using buds_automation::AutomationSettings;
using buds_automation::HandoffOutcome;
using buds_automation::StepState;

using Result = std::expected<AutomationSettings, std::string>;

// One key of the record, in declaration order, with the reader that stores its value.
struct AutomationField {
  std::string_view key;
  std::expected<void, std::string> (*read)(const Json& value, AutomationSettings& settings);
};

template <auto Member>
std::expected<void, std::string> read_bool_into(const Json& value, AutomationSettings& settings) {
  auto flag = json_read::read_bool(value);
  if (!flag) return std::unexpected(std::move(flag.error()));
  settings.*Member = *flag;
  return {};
}

std::expected<void, std::string> read_idle_minutes(const Json& value, AutomationSettings& settings) {
  auto minutes = json_read::read_u32(value);
  if (!minutes) return std::unexpected(std::move(minutes.error()));
  settings.release_when_idle_minutes = *minutes;
  return {};
}

std::expected<void, std::string> read_meeting_apps(const Json& value, AutomationSettings& settings) {
  auto apps = json_read::read_string_list(value);
  if (!apps) return std::unexpected(std::move(apps.error()));
  settings.meeting_apps = std::move(*apps);
  return {};
}

constexpr std::array<AutomationField, 6> kFields{{
    {"autoOpenControl", &read_bool_into<&AutomationSettings::auto_open_control>},
    {"connectOnLaunch", &read_bool_into<&AutomationSettings::connect_on_launch>},
    {"connectOnWake", &read_bool_into<&AutomationSettings::connect_on_wake>},
    {"releaseWhenIdleMinutes", &read_idle_minutes},
    {"suggestOnMeetingApps", &read_bool_into<&AutomationSettings::suggest_on_meeting_apps>},
    {"meetingApps", &read_meeting_apps},
}};

}  // namespace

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

Result automation_settings_from_json(const Json& json) {
  AutomationSettings settings = AutomationSettings::defaults();
  if (json.is_object()) {
    for (const auto& field : kFields) {
      const auto it = json.find(field.key);
      if (it == json.end()) continue;
      if (auto read = field.read(*it, settings); !read) return std::unexpected(std::move(read.error()));
    }
    return settings;
  }
  if (json.is_array()) {
    if (json.size() > kFields.size()) {
      return std::unexpected(json_read::invalid_length(json.size(), "fewer elements in array"));
    }
    for (std::size_t i = 0; i < json.size(); ++i) {
      if (auto read = kFields[i].read(json[i], settings); !read)
        return std::unexpected(std::move(read.error()));
    }
    return settings;
  }
  return std::unexpected(json_read::invalid_type(json, "struct AutomationSettings"));
}

Json serialize_step_state(const StepState& state) {
  Json json = Json::object();
  json["state"] = wire_name(state.kind());
  if (const std::string* detail = state.detail()) json["detail"] = *detail;
  return json;
}

Json serialize_handoff_outcome(const HandoffOutcome& outcome) {
  Json json = Json::object();
  json["kind"] = wire_name(outcome.kind());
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
  json["outcome"] = progress.outcome ? serialize_handoff_outcome(*progress.outcome) : Json(nullptr);
  return json;
}

}  // namespace buds_service
