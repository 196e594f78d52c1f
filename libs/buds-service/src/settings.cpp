/*
 * Reads, writes and sanitises the application's persisted settings as JSON. Reading uses
 * table-driven record readers, one per nested type; each maps a JSON key to a lambda that parses
 * its value into one field of a starting record. Errors carry their node, so
 * app_settings_from_text can describe them against the source text. Writing goes through to_json
 * overloads, which the Json assignments pick up for nested members. Sanitising is separate from
 * reading: sanitized clamps numbers, trims the app list and drops unusable shortcuts, and reading
 * itself applies none of it.
 */
#include "buds_service/settings.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "automation_reader.hpp"
#include "buds_core/json.hpp"
#include "buds_service/automation_json.hpp"
#include "buds_service/json_read.hpp"
#include "json_text.hpp"
#include "record_reader.hpp"

namespace buds_service {
namespace {

using buds_audio::audio_routing::RoutePreferences;
using buds_audio::audio_routing::RoutingMemory;
using json_text::Field;
using json_text::Node;
using json_text::Read;
using json_text::ReadError;
using json_text::Required;
using json_text::store;

// --- Sanitising ----------------------------------------------------------------------------

// Empty, or nothing but Unicode white space. Bytes that are not UTF-8 count as content.
bool is_blank(std::string_view text) {
  // Steps through the text by code point. U8_NEXT yields a negative value for an ill-formed
  // sequence, which counts as content; text with no code points is blank.
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx, so the top two bits must read 10.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The longest prefix of at most `limit` bytes that does not split a character. A UTF-8 character
// has at most three continuation bytes, so the cut moves back at most three places; text that is
// not UTF-8 there is cut at the limit.
std::string cut_on_character_boundary(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  // text[cut] is always in range because the text is longer than the limit. For example, with
  // limit 4 on "ab€" (bytes 61 62 E2 82 AC), bytes 4 and 3 are continuation bytes, the cut stops
  // at 2 on the lead byte E2, and "ab" remains.
  for (int step = 0; step < 3 && cut > 0 && is_continuation_byte(text[cut]); ++step) --cut;
  // Still on a continuation byte after three steps means the bytes there are not UTF-8, so the cut
  // falls back to the limit.
  if (is_continuation_byte(text[cut])) cut = limit;
  text.resize(cut);
  return text;
}

// Blank entries go, the others keep their order, untrimmed. An entry whose cut leaves only white
// space goes too, so no blank entry is ever stored.
std::vector<std::string> sanitized_meeting_apps(std::vector<std::string> apps) {
  std::vector<std::string> kept;
  for (auto& app : apps) {
    // The count is checked before the blank test, so once kMaxMeetingApps entries are kept, every
    // later entry is ignored.
    if (kept.size() == kMaxMeetingApps) break;
    if (is_blank(app)) continue;
    app = cut_on_character_boundary(std::move(app), kMaxSettingTextBytes);
    // Checked again after the cut, because a cut can leave only white space.
    if (is_blank(app)) continue;
    kept.push_back(std::move(app));
  }
  return kept;
}

// A long shortcut is dropped rather than cut: half an accelerator is a different one.
void sanitize_shortcut(std::optional<std::string>& shortcut) {
  if (shortcut && (is_blank(*shortcut) || shortcut->size() > kMaxSettingTextBytes)) shortcut.reset();
}

void sanitize(AppSettings& settings) {
  auto& threshold = settings.notifications.low_battery_threshold;
  // Thresholds outside the range snap to the nearest bound.
  threshold = std::clamp(threshold, kMinLowBatteryThreshold, kMaxLowBatteryThreshold);
  auto& idle = settings.automation.release_when_idle_minutes;
  idle = std::min(idle, kMaxReleaseWhenIdleMinutes);
  settings.automation.meeting_apps = sanitized_meeting_apps(std::move(settings.automation.meeting_apps));
  sanitize_shortcut(settings.shortcuts.connect);
  sanitize_shortcut(settings.shortcuts.release);
  sanitize_shortcut(settings.shortcuts.toggle_anc);
  // Anc is never kept as the fallback, matching handle_frame, which never stores it there; a
  // stored Anc becomes Off.
  if (settings.anc_toggle_fallback == buds_core::ListeningMode::Anc) {
    settings.anc_toggle_fallback = buds_core::ListeningMode::Off;
  }
}

// --- Reading -------------------------------------------------------------------------------

template <typename T>
std::optional<ReadError> nested(Read<T> value, T& member) {
  // Passes a nested reader's error up unchanged; on success the value is moved into the member.
  if (!value) return std::move(value.error());
  member = std::move(*value);
  return std::nullopt;
}

Read<Theme> read_theme(const Node& node) {
  auto theme = json_text::read_enumeration<Theme>(node.json(), "string or map");
  if (!theme) return json_text::fail(node, std::move(theme.error()));
  return *theme;
}

Read<buds_core::ListeningMode> read_listening_mode(const Node& node) {
  auto mode = buds_core::listening_mode_from_value(node.json());
  if (!mode) return json_text::fail(node, std::move(mode.error().message));
  return *mode;
}

Read<NotificationSettings> read_notifications(const Node& node) {
  using N = NotificationSettings;
  static constexpr std::array<Field<N>, 3> kFields{{
      {"lowBattery",
       [](const Node& v, N& r) { return store(v, json_read::read_bool(v.json()), r.low_battery); }},
      {"lowBatteryThreshold",
       [](const Node& v, N& r) { return store(v, json_read::read_u8(v.json()), r.low_battery_threshold); }},
      {"handoffResults",
       [](const Node& v, N& r) { return store(v, json_read::read_bool(v.json()), r.handoff_results); }},
  }};
  return json_text::read_record(node, "NotificationSettings", kFields, N{}, Required{});
}

Read<RoutePreferences> read_route_preferences(const Node& node) {
  using P = RoutePreferences;
  static constexpr std::array<Field<P>, 4> kFields{{
      {"useAsOutput",
       [](const Node& v, P& r) { return store(v, json_read::read_bool(v.json()), r.use_as_output); }},
      {"useAsInput",
       [](const Node& v, P& r) { return store(v, json_read::read_bool(v.json()), r.use_as_input); }},
      {"restoreOutput",
       [](const Node& v, P& r) { return store(v, json_read::read_bool(v.json()), r.restore_output); }},
      {"restoreInput",
       [](const Node& v, P& r) { return store(v, json_read::read_bool(v.json()), r.restore_input); }},
  }};
  // Unlike the other records, this one is read with both keys and values set in Required.
  return json_text::read_record(node, "RoutePreferences", kFields, P{},
                                Required{.keys = true, .values = true});
}

Read<ShortcutSettings> read_shortcuts(const Node& node) {
  using S = ShortcutSettings;
  static constexpr std::array<Field<S>, 3> kFields{{
      {"connect",
       [](const Node& v, S& r) { return store(v, json_read::read_optional_string(v.json()), r.connect); }},
      {"release",
       [](const Node& v, S& r) { return store(v, json_read::read_optional_string(v.json()), r.release); }},
      {"toggleAnc",
       [](const Node& v, S& r) { return store(v, json_read::read_optional_string(v.json()), r.toggle_anc); }},
  }};
  return json_text::read_record(node, "ShortcutSettings", kFields, S{}, Required{});
}

Read<RoutingMemory> read_routing_memory(const Node& node) {
  using M = RoutingMemory;
  static constexpr std::array<Field<M>, 2> kFields{{
      {"previousOutput",
       [](const Node& v, M& r) {
         return store(v, json_read::read_optional_string(v.json()), r.previous_output);
       }},
      {"previousInput",
       [](const Node& v, M& r) {
         return store(v, json_read::read_optional_string(v.json()), r.previous_input);
       }},
  }};
  return json_text::read_record(node, "RoutingMemory", kFields, M{}, Required{.keys = false, .values = true});
}

Read<AppSettings> read_app_settings(const Node& node) {
  using A = AppSettings;
  static constexpr std::array<Field<A>, 13> kFields{{
      {"preferredDevice",
       [](const Node& v, A& r) {
         return store(v, json_read::read_optional_string(v.json()), r.preferred_device);
       }},
      {"theme", [](const Node& v, A& r) { return nested(read_theme(v), r.theme); }},
      {"startMinimized",
       [](const Node& v, A& r) { return store(v, json_read::read_bool(v.json()), r.start_minimized); }},
      {"launchAtLogin",
       [](const Node& v, A& r) { return store(v, json_read::read_bool(v.json()), r.launch_at_login); }},
      {"notifications", [](const Node& v, A& r) { return nested(read_notifications(v), r.notifications); }},
      {"audio", [](const Node& v, A& r) { return nested(read_route_preferences(v), r.audio); }},
      {"automation",
       [](const Node& v, A& r) { return nested(json_text::read_automation_settings(v), r.automation); }},
      {"shortcuts", [](const Node& v, A& r) { return nested(read_shortcuts(v), r.shortcuts); }},
      {"showExperimental",
       [](const Node& v, A& r) { return store(v, json_read::read_bool(v.json()), r.show_experimental); }},
      {"logRawTraffic",
       [](const Node& v, A& r) { return store(v, json_read::read_bool(v.json()), r.log_raw_traffic); }},
      {"ancToggleFallback",
       [](const Node& v, A& r) { return nested(read_listening_mode(v), r.anc_toggle_fallback); }},
      {"releasedToPhone",
       [](const Node& v, A& r) { return store(v, json_read::read_bool(v.json()), r.released_to_phone); }},
      {"routingMemory", [](const Node& v, A& r) { return nested(read_routing_memory(v), r.routing_memory); }},
  }};
  // Starts from AppSettings::defaults() rather than a bare record, so any field the reader does
  // not set keeps the application default.
  return json_text::read_record(node, "AppSettings", kFields, AppSettings::defaults(), Required{});
}

// A nested reader over a parsed value, with the message alone.
template <typename T>
std::expected<T, std::string> over_value(Read<T> (*read)(const Node&), const Json& value) {
  // The node is built without a span, so only the message survives, with no place in any text.
  auto result = read(Node(value));
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

}  // namespace

// The lvalue overload copies, then sanitises the copy through the rvalue overload; the original
// stays untouched.
AppSettings AppSettings::sanitized() const& { return AppSettings(*this).sanitized(); }

AppSettings AppSettings::sanitized() && {
  sanitize(*this);
  return std::move(*this);
}

void to_json(Json& json, const NotificationSettings& notifications) {
  json = Json::object();
  json["lowBattery"] = notifications.low_battery;
  json["lowBatteryThreshold"] = notifications.low_battery_threshold;
  json["handoffResults"] = notifications.handoff_results;
}

void to_json(Json& json, const ShortcutSettings& shortcuts) {
  json = Json::object();
  json["connect"] = or_null(shortcuts.connect);
  json["release"] = or_null(shortcuts.release);
  json["toggleAnc"] = or_null(shortcuts.toggle_anc);
}

void to_json(Json& json, const AppSettings& settings) {
  json = Json::object();
  json["preferredDevice"] = or_null(settings.preferred_device);
  // Written as its wire name; the reader accepts a string or a map for the theme.
  json["theme"] = buds_core::wire_name(settings.theme);
  json["startMinimized"] = settings.start_minimized;
  json["launchAtLogin"] = settings.launch_at_login;
  json["notifications"] = settings.notifications;
  json["audio"] = settings.audio;
  // Automation goes through its own serializer instead of a to_json overload.
  json["automation"] = serialize_automation_settings(settings.automation);
  json["shortcuts"] = settings.shortcuts;
  json["showExperimental"] = settings.show_experimental;
  json["logRawTraffic"] = settings.log_raw_traffic;
  json["ancToggleFallback"] = buds_core::wire_name(settings.anc_toggle_fallback);
  json["releasedToPhone"] = settings.released_to_phone;
  json["routingMemory"] = settings.routing_memory;
}

Json serialize_app_settings(const AppSettings& settings) { return Json(settings); }

std::string settings_file_text(const AppSettings& settings) {
  return to_indented_text(serialize_app_settings(settings));
}

std::expected<AppSettings, std::string> app_settings_from_json(const Json& value) {
  return over_value(&read_app_settings, value);
}

std::expected<AppSettings, std::string> app_settings_from_text(std::string_view text) {
  auto document = json_text::parse(text);
  if (!document) return std::unexpected(std::move(document.error()));
  // The node keeps the parsed span, so describe can point the error at its place in the text.
  auto settings = read_app_settings(Node(document->value, &document->span));
  if (!settings) return std::unexpected(json_text::describe(settings.error(), text));
  return std::move(*settings);
}

}  // namespace buds_service
