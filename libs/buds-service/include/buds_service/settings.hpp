#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "buds_audio/routing_settings.hpp"
#include "buds_automation/rules.hpp"
#include "buds_core/enum_names.hpp"
#include "buds_core/types.hpp"
#include "buds_service/json.hpp"

namespace buds_service {

// Appearance of every window.
enum class Theme : std::uint8_t { System, Light, Dark };

}  // namespace buds_service

template <>
struct buds_core::EnumNames<buds_service::Theme> {
  static constexpr std::array<std::string_view, 3> wire{"system", "light", "dark"};
  static constexpr std::array<std::string_view, 3> debug{"System", "Light", "Dark"};
};

namespace buds_service {

// Limits that AppSettings::sanitized enforces.
inline constexpr std::uint8_t kMinLowBatteryThreshold = 5;
inline constexpr std::uint8_t kMaxLowBatteryThreshold = 50;
inline constexpr std::uint32_t kMaxReleaseWhenIdleMinutes = 1440;
inline constexpr std::size_t kMaxMeetingApps = 20;
// Longest meeting-app entry and shortcut text, in bytes.
inline constexpr std::size_t kMaxSettingTextBytes = 64;

// Which notices the service produces.
struct NotificationSettings {
  bool low_battery = true;
  std::uint8_t low_battery_threshold = 15;  // percent
  bool handoff_results = true;

  friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;
};

// Global keyboard shortcuts as accelerator texts; none: no shortcut.
struct ShortcutSettings {
  std::optional<std::string> connect;
  std::optional<std::string> release;
  std::optional<std::string> toggle_anc;

  friend bool operator==(const ShortcutSettings&, const ShortcutSettings&) = default;
};

// The user's settings. `released_to_phone` and `routing_memory` belong to the service: a settings
// update from the user never changes them.
struct AppSettings {
  std::optional<std::string> preferred_device;
  Theme theme = Theme::System;
  bool start_minimized = true;
  bool launch_at_login = false;
  NotificationSettings notifications;
  buds_audio::audio_routing::RoutePreferences audio;
  buds_automation::AutomationSettings automation;
  ShortcutSettings shortcuts;
  bool show_experimental = false;
  bool log_raw_traffic = false;
  // Where the noise-control shortcut goes from anc; never anc once sanitised.
  buds_core::ListeningMode anc_toggle_fallback = buds_core::ListeningMode::Ambient;
  bool released_to_phone = false;
  buds_audio::audio_routing::RoutingMemory routing_memory;

  [[nodiscard]] static AppSettings defaults() { return {}; }

  // Clamps the numbers, limits the lists and texts and keeps the fallback off anc; nothing is
  // trimmed. Texts are cut on a character boundary. Every stored record has passed through it.
  [[nodiscard]] AppSettings sanitized() const&;
  [[nodiscard]] AppSettings sanitized() &&;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// {"lowBattery", "lowBatteryThreshold", "handoffResults"}
void to_json(Json& json, const NotificationSettings& notifications);
// {"connect", "release", "toggleAnc"}, null for none
void to_json(Json& json, const ShortcutSettings& shortcuts);
// The thirteen keys in declaration order, none left out.
void to_json(Json& json, const AppSettings& settings);

[[nodiscard]] Json serialize_app_settings(const AppSettings& settings);

// The settings file's text: indented by two spaces, no line feed after the closing brace.
[[nodiscard]] std::string settings_file_text(const AppSettings& settings);

// The settings reader. Each record is an object (keys in any order, unknown keys ignored, missing
// keys at their defaults; "audio" needs all four keys) or an array of its values in key order;
// enumerations are a name or a one-key object {"name": null}. Only JSON types and the integers'
// widths are checked: the limits are sanitized()'s. A failure is the reader's message, such as
// "invalid type: integer `5`, expected a boolean" or "missing field `useAsInput`".
//
// An already parsed value, as the windows send it.
[[nodiscard]] std::expected<AppSettings, std::string> app_settings_from_json(const Json& value);
// JSON text, as the settings file holds it: keys given twice, nesting deeper than
// buds_core::kMaxJsonDepth and anything but white space after the value are refused too, and
// every message ends with " at line {} column {}".
[[nodiscard]] std::expected<AppSettings, std::string> app_settings_from_text(std::string_view text);

}  // namespace buds_service
