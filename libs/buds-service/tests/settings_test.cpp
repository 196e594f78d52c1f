/*
 * Checks AppSettings' JSON form and its cleaning rules: the exact indented file text for the
 * defaults, the compact form's key order, round trips through the text reader and the Json-value
 * reader, a table of accepted input shapes and a table of refusals with their exact messages. The
 * text reader adds a line and column to each error, which the value reader does not. The
 * sanitised() tests cover what is clamped, dropped or cut. Table-driven tests loop over constant
 * arrays with SCOPED_TRACE naming each case, and everything_changed() gives a record unlike the
 * defaults in nearly every field.
 */
#include "buds_service/settings.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace buds_service {
namespace {

using buds_core::ListeningMode;
using ::testing::HasSubstr;

// Two-space indentation, keys in declaration order, null for absent optional values and no
// trailing newline; the file text must match this byte for byte.
constexpr const char* kDefaultFile = R"({
  "preferredDevice": null,
  "theme": "system",
  "startMinimized": true,
  "launchAtLogin": false,
  "notifications": {
    "lowBattery": true,
    "lowBatteryThreshold": 15,
    "handoffResults": true
  },
  "audio": {
    "useAsOutput": false,
    "useAsInput": false,
    "restoreOutput": false,
    "restoreInput": false
  },
  "automation": {
    "autoOpenControl": true,
    "connectOnLaunch": false,
    "connectOnWake": false,
    "releaseWhenIdleMinutes": 0,
    "suggestOnMeetingApps": false,
    "meetingApps": [
      "zoom.us",
      "Microsoft Teams",
      "Webex"
    ]
  },
  "shortcuts": {
    "connect": null,
    "release": null,
    "toggleAnc": null
  },
  "showExperimental": false,
  "logRawTraffic": false,
  "ancToggleFallback": "ambient",
  "releasedToPhone": false,
  "routingMemory": {
    "previousOutput": null,
    "previousInput": null
  }
})";

// Differs from the defaults almost everywhere; connectOnLaunch and suggestOnMeetingApps stay
// false, as the compact form shows.
AppSettings everything_changed() {
  AppSettings settings;
  settings.preferred_device = "AA:BB:CC:DD:EE:FF";
  settings.theme = Theme::Dark;
  settings.start_minimized = false;
  settings.launch_at_login = true;
  // Aggregate order follows the JSON keys: low battery off, threshold 30, handoff results off.
  settings.notifications = {false, 30, false};
  // useAsOutput on, useAsInput on, restoreOutput off, restoreInput on.
  settings.audio = {true, true, false, true};
  settings.automation.auto_open_control = false;
  settings.automation.connect_on_wake = true;
  settings.automation.release_when_idle_minutes = 45;
  // One entry keeps outer spaces, the other has a non-ASCII character, a quote and a backslash, to
  // test escaping and that spaces survive.
  settings.automation.meeting_apps = {" Zoom ", "Caf\u00e9 Call \"beta\"\\"};
  settings.shortcuts = {"CommandOrControl+Shift+C", std::nullopt, "Alt+N"};
  settings.show_experimental = true;
  settings.log_raw_traffic = true;
  settings.anc_toggle_fallback = ListeningMode::Adaptive;
  settings.released_to_phone = true;
  settings.routing_memory = {"BuiltInSpeakerDevice", std::nullopt};
  return settings;
}

TEST(AppSettingsJson, DefaultsAreWrittenAsTheSettingsFile) {
  EXPECT_EQ(settings_file_text(AppSettings::defaults()), kDefaultFile);
  EXPECT_EQ(AppSettings::defaults().automation.meeting_apps.front(), "zoom.us");
  // The defaults already satisfy the cleaning rules.
  EXPECT_EQ(AppSettings::defaults().sanitized(), AppSettings::defaults());
}

TEST(AppSettingsJson, CompactFormKeepsDeclarationOrder) {
  // In the compact form the non-ASCII character is written as is while the quote and backslash are
  // escaped.
  EXPECT_EQ(
      to_compact_text(serialize_app_settings(everything_changed())),
      R"({"preferredDevice":"AA:BB:CC:DD:EE:FF","theme":"dark","startMinimized":false,)"
      R"("launchAtLogin":true,"notifications":{"lowBattery":false,"lowBatteryThreshold":30,)"
      R"("handoffResults":false},"audio":{"useAsOutput":true,"useAsInput":true,"restoreOutput":false,)"
      R"("restoreInput":true},"automation":{"autoOpenControl":false,"connectOnLaunch":false,)"
      R"("connectOnWake":true,"releaseWhenIdleMinutes":45,"suggestOnMeetingApps":false,)"
      R"("meetingApps":[" Zoom ","Café Call \"beta\"\\"]},"shortcuts":{"connect":"CommandOrControl+Shift+C",)"
      R"("release":null,"toggleAnc":"Alt+N"},"showExperimental":true,"logRawTraffic":true,)"
      R"("ancToggleFallback":"adaptive","releasedToPhone":true,)"
      R"("routingMemory":{"previousOutput":"BuiltInSpeakerDevice","previousInput":null}})");
}

TEST(AppSettingsJson, WrittenRecordsReadBackUnchanged) {
  for (const AppSettings& settings : {AppSettings::defaults(), everything_changed()}) {
    EXPECT_EQ(app_settings_from_text(settings_file_text(settings)), settings);
    // Both readers must rebuild the record exactly, from the file text and from the serialised
    // Json value.
    EXPECT_EQ(app_settings_from_json(serialize_app_settings(settings)), settings);
  }
  AppSettings empty_lists;
  empty_lists.automation.meeting_apps.clear();
  // An empty list is written as [] on one line.
  EXPECT_THAT(settings_file_text(empty_lists), HasSubstr(R"("meetingApps": [])"));
  EXPECT_EQ(app_settings_from_text(settings_file_text(empty_lists)), empty_lists);
}

// --- The reader's accepted forms -----------------------------------------------------------

struct Accepted {
  const char* name;
  const char* json;
  // A capture-less lambda converts to this function pointer, so each case builds a fresh record
  // when checked.
  AppSettings (*expected)();
};

// Starts from a default-constructed record and applies one change, so each expected record differs
// from the defaults only where its case says.
AppSettings with(auto change) {
  AppSettings settings;
  change(settings);
  return settings;
}

const Accepted kAccepted[] = {
    {"empty object", "{}", [] { return AppSettings{}; }},
    {"unknown key ignored", R"({"theme":"dark","colour":"teal"})",
     [] { return with([](AppSettings& s) { s.theme = Theme::Dark; }); }},
    {"keys in any order", R"({"launchAtLogin":true,"preferredDevice":"X"})",
     [] {
       return with([](AppSettings& s) {
         s.launch_at_login = true;
         s.preferred_device = "X";
       });
     }},
    {"null preferred device", R"({"preferredDevice":null})", [] { return AppSettings{}; }},
    {"partial notifications", R"({"notifications":{"lowBatteryThreshold":30}})",
     [] { return with([](AppSettings& s) { s.notifications.low_battery_threshold = 30; }); }},
    {"threshold below the limit is read as given", R"({"notifications":{"lowBatteryThreshold":2}})",
     [] { return with([](AppSettings& s) { s.notifications.low_battery_threshold = 2; }); }},
    {"partial automation", R"({"automation":{"connectOnWake":true}})",
     [] { return with([](AppSettings& s) { s.automation.connect_on_wake = true; }); }},
    {"theme as a one-key map", R"({"theme":{"light":null}})",
     [] { return with([](AppSettings& s) { s.theme = Theme::Light; }); }},
    {"fallback as a one-key map", R"({"ancToggleFallback":{"off":null}})",
     [] { return with([](AppSettings& s) { s.anc_toggle_fallback = ListeningMode::Off; }); }},
    {"fallback anc is read as given", R"({"ancToggleFallback":"anc"})",
     [] { return with([](AppSettings& s) { s.anc_toggle_fallback = ListeningMode::Anc; }); }},
    {"shortcuts", R"({"shortcuts":{"toggleAnc":"Alt+N","connect":null}})",
     [] { return with([](AppSettings& s) { s.shortcuts.toggle_anc = "Alt+N"; }); }},
    {"routing memory with one entry", R"({"routingMemory":{"previousInput":"mic"}})",
     [] { return with([](AppSettings& s) { s.routing_memory.previous_input = "mic"; }); }},
    {"whole record as an array", R"([null,"light",false])",
     [] {
       return with([](AppSettings& s) {
         s.theme = Theme::Light;
         s.start_minimized = false;
       });
     }},
    {"nested records as arrays",
     R"({"notifications":[false],"audio":[true,false,false,true],"shortcuts":[null,"R"],)"
     R"("routingMemory":["out",null],"automation":[false]})",
     [] {
       return with([](AppSettings& s) {
         s.notifications.low_battery = false;
         s.audio = {true, false, false, true};
         s.shortcuts.release = "R";
         s.routing_memory.previous_output = "out";
         s.automation.auto_open_control = false;
       });
     }},
    {"service-owned keys are read", R"({"releasedToPhone":true})",
     [] { return with([](AppSettings& s) { s.released_to_phone = true; }); }},
};

TEST(AppSettingsReader, AcceptedFormsFromTextAndFromValues) {
  for (const auto& c : kAccepted) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app_settings_from_text(c.json), c.expected());
    // The value reader gets the same input after Json::parse, so both paths accept the same
    // shapes.
    EXPECT_EQ(app_settings_from_json(Json::parse(c.json)), c.expected());
  }
}

// --- Refusals ------------------------------------------------------------------------------

struct Refused {
  const char* json;
  const char* message;
};

// Each message names what was found and what was expected. 300 and -1 lie outside 0 to 255, and
// 4294967296 is one past the largest u32. A 4-element notifications array exceeds its 3 fields,
// and the 14-element top-level array exceeds the record's 13 fields.
const Refused kRefused[] = {
    {R"({"audio":{"useAsOutput":true}})", "missing field `useAsInput`"},
    {R"({"audio":{"restoreInput":1,"useAsOutput":true}})", "invalid type: integer `1`, expected a boolean"},
    {R"({"theme":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
    {R"({"theme":5})", "invalid type: integer `5`, expected string or map"},
    {R"({"theme":null})", "invalid type: null, expected string or map"},
    {R"({"theme":{"dark":null,"light":null}})", "invalid value: map, expected map with a single key"},
    {R"({"theme":{}})", "invalid value: map, expected map with a single key"},
    {R"({"theme":{"dark":5}})", "invalid type: integer `5`, expected unit"},
    {R"({"startMinimized":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
    {R"({"launchAtLogin":null})", "invalid type: null, expected a boolean"},
    {R"({"preferredDevice":5})", "invalid type: integer `5`, expected a string"},
    {R"({"shortcuts":{"connect":true}})", "invalid type: boolean `true`, expected a string"},
    {R"({"notifications":{"lowBatteryThreshold":300}})", "invalid value: integer `300`, expected u8"},
    {R"({"notifications":{"lowBatteryThreshold":-1}})", "invalid value: integer `-1`, expected u8"},
    {R"({"notifications":{"lowBatteryThreshold":"15"}})", R"(invalid type: string "15", expected u8)"},
    {R"({"automation":{"releaseWhenIdleMinutes":4294967296}})",
     "invalid value: integer `4294967296`, expected u32"},
    {R"({"notifications":null})", "invalid type: null, expected struct NotificationSettings"},
    {R"({"audio":5})", "invalid type: integer `5`, expected struct RoutePreferences"},
    {R"({"automation":null})", "invalid type: null, expected struct AutomationSettings"},
    {R"({"shortcuts":true})", "invalid type: boolean `true`, expected struct ShortcutSettings"},
    {R"({"routingMemory":"x"})", R"(invalid type: string "x", expected struct RoutingMemory)"},
    {"5", "invalid type: integer `5`, expected struct AppSettings"},
    {"null", "invalid type: null, expected struct AppSettings"},
    {R"({"ancToggleFallback":"loud"})",
     "unknown variant `loud`, expected one of `off`, `anc`, `ambient`, `adaptive`"},
    {R"({"audio":[true,false]})", "invalid length 2, expected struct RoutePreferences with 4 elements"},
    {R"({"routingMemory":[null]})", "invalid length 1, expected struct RoutingMemory with 2 elements"},
    {R"({"notifications":[true,15,true,1]})", "invalid length 4, expected fewer elements in array"},
    {R"([null,"system",true,false,{},[false,false,false,false],{},{},false,false,"ambient",false,{},0])",
     "invalid length 14, expected fewer elements in array"},
};

TEST(AppSettingsReader, RefusalsNameWhatWasFoundAndExpected) {
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.json);
    // The value reader gives the bare message with no position.
    EXPECT_EQ(app_settings_from_json(Json::parse(c.json)), std::unexpected(std::string(c.message)));
    // The text reader says the same and where it stopped.
    const auto from_text = app_settings_from_text(c.json);
    ASSERT_FALSE(from_text.has_value());
    EXPECT_THAT(from_text.error(), ::testing::StartsWith(std::string(c.message) + " at line 1 column "));
  }
}

TEST(AppSettingsReader, TextErrorsNameLineAndColumn) {
  const std::string missing = "{\n  \"audio\": {\n    \"useAsOutput\": false\n  }\n}";
  EXPECT_EQ(app_settings_from_text(missing),
            std::unexpected(std::string("missing field `useAsInput` at line 4 column 3")));
  const std::string wrong = "{\n  \"theme\": \"system\",\n  \"startMinimized\": 1\n}";
  EXPECT_EQ(
      app_settings_from_text(wrong),
      std::unexpected(std::string("invalid type: integer `1`, expected a boolean at line 3 column 21")));
}

// The error of reading the settings file's text, or "" when it reads.
std::string text_error(const std::string& text) {
  const auto read = app_settings_from_text(text);
  return read ? std::string() : read.error();
}

// Inside `automation` too an error points at the value it is about, not at the object's end.
TEST(AppSettingsReader, AutomationErrorsPointAtTheBadValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\n  \"automation\": {\n    \"connectOnWake\": 1,\n    \"autoOpenControl\": true\n  }\n}",
       "invalid type: integer `1`, expected a boolean at line 3 column 22"},
      {"{\"automation\": {\"releaseWhenIdleMinutes\": -5, \"connectOnWake\": true}}",
       "invalid value: integer `-5`, expected u32 at line 1 column 44"},
      {"{\"automation\": {\"meetingApps\": [\"Zoom\", 7, \"Teams\"]}}",
       "invalid type: integer `7`, expected a string at line 1 column 41"},
      {"{\"automation\": {\"meetingApps\": \"Zoom\"}}",
       R"(invalid type: string "Zoom", expected a sequence at line 1 column 37)"},
      {"{\"automation\": [true, false, \"no\"]}",
       R"(invalid type: string "no", expected a boolean at line 1 column 33)"},
  };
  // Each error points at the offending value, including the fifth case, where the third array
  // element is not a boolean.
  for (const auto& [text, message] : cases) EXPECT_EQ(text_error(text), message) << text;
}

// A warning quotes the start of what the file holds, and words the reader's faults in its own terms.
TEST(AppSettingsReader, ErrorsQuoteTheFileShortAndInTheReadersWords) {
  const std::string name(5000, 'd');
  const std::string start = name.substr(0, 64);
  // Only the first 64 of the 5000 characters are quoted, followed by the three escaped bytes;
  // column 5011 is the closing quote, after 10 characters of prefix and the name.
  EXPECT_EQ(
      text_error(fmt::format(R"({{"theme":"{}"}})", name)),
      fmt::format("unknown variant `{}\xe2\x80\xa6`, expected one of `system`, `light`, `dark` at line 1 "
                  "column 5011",
                  start));
  // The same cut applies when a string has the wrong type; the 19-character prefix puts the
  // closing quote at column 5020.
  EXPECT_EQ(text_error(fmt::format(R"({{"startMinimized":"{}"}})", name)),
            fmt::format("invalid type: string \"{}\"\xe2\x80\xa6, expected a boolean at line 1 column 5020",
                        start));
  // 1e400 does not fit a number type; the error sits at column 45, the last character of that
  // number.
  EXPECT_EQ(text_error(R"({"notifications":{"lowBatteryThreshold":1e400}})"),
            "number out of range at line 1 column 45");
  // The byte after ab is at column 23; the message quotes what was last read, with the byte
  // written as \xFF.
  EXPECT_EQ(
      text_error("{\"preferredDevice\":\"ab\xff\"}"),
      "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"ab\\xFF' at "
      "line 1 column 23");
}

TEST(AppSettingsReader, TextOnlyRefusals) {
  const struct {
    std::string text;
    const char* starts_with;
  } cases[] = {
      {"", "syntax error"},
      {" \n\t ", "syntax error"},
      {R"({"theme":"dark","theme":"light"})", "duplicate field `theme` at line 1 column 23"},
      {R"({"notifications":{"lowBattery":true,"lowBattery":true}})", "duplicate field `lowBattery`"},
      {R"({"unknown":1,"unknown":2})", "duplicate field `unknown`"},
      {"{} {}", "syntax error"},
      {"{}x", "syntax error"},
      {"{\"preferredDevice\":\"\xC3\x28\"}", "syntax error"},
      {std::string(200, '[') + std::string(200, ']'), "nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = app_settings_from_text(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_THAT(read.error(), ::testing::StartsWith(c.starts_with));
    EXPECT_THAT(read.error(), HasSubstr(" at line "));
  }
  // Trailing whitespace after the object is accepted.
  EXPECT_EQ(app_settings_from_text("{}\n\n  \n"), AppSettings{});
}

// --- Sanitising ----------------------------------------------------------------------------

TEST(AppSettingsSanitized, NumbersAreClamped) {
  const struct {
    std::uint8_t threshold;
    std::uint8_t expected;
  } thresholds[] = {{0, 5}, {2, 5}, {5, 5}, {15, 15}, {50, 50}, {80, 50}, {255, 50}};
  for (const auto& c : thresholds) {
    AppSettings settings;
    settings.notifications.low_battery_threshold = c.threshold;
    EXPECT_EQ(settings.sanitized().notifications.low_battery_threshold, c.expected) << int(c.threshold);
  }
  const struct {
    std::uint32_t minutes;
    std::uint32_t expected;
  } idle[] = {{0, 0}, {1440, 1440}, {1441, 1440}, {5000, 1440}, {4294967295u, 1440}};
  for (const auto& c : idle) {
    AppSettings settings;
    settings.automation.release_when_idle_minutes = c.minutes;
    EXPECT_EQ(settings.sanitized().automation.release_when_idle_minutes, c.expected) << c.minutes;
  }
}

TEST(AppSettingsSanitized, MeetingAppsLoseBlanksAndExtrasAndAreCutOnCharacters) {
  AppSettings settings;
  settings.automation.meeting_apps = {" ", "Zoom ", "", "\t\u3000\u00a0"};
  // Entries of only whitespace, ASCII or not, are dropped, while Zoom keeps its trailing space:
  // blank entries are removed but the rest are not trimmed.
  EXPECT_EQ(settings.sanitized().automation.meeting_apps, std::vector<std::string>{"Zoom "});

  settings.automation.meeting_apps.clear();
  for (int i = 0; i < 25; ++i) settings.automation.meeting_apps.push_back("app" + std::to_string(i));
  // The first 20 are kept in their original order.
  const auto twenty = settings.sanitized().automation.meeting_apps;
  ASSERT_EQ(twenty.size(), 20u);
  EXPECT_EQ(twenty.front(), "app0");
  EXPECT_EQ(twenty.back(), "app19");

  // 70 ASCII bytes: 64 kept. 62 bytes and a two-byte character, then more: the character sits at
  // bytes 63 and 64, so the cut keeps it whole. One byte more and it straddles the limit.
  const std::string ascii(70, 'a');
  const std::string fits = std::string(62, 'a') + "\u00e9" + "bbbb";
  const std::string straddles = std::string(63, 'a') + "\u00e9" + "bbbb";
  const std::string four_byte = std::string(62, 'a') + "\U0001F3A7" + "b";  // bytes 63 to 66
  settings.automation.meeting_apps = {ascii, fits, straddles, four_byte};
  // The four-byte character would fill bytes 63 to 66, past 64, so it is dropped whole and 62 a
  // remain.
  EXPECT_EQ(settings.sanitized().automation.meeting_apps,
            (std::vector<std::string>{std::string(64, 'a'), std::string(62, 'a') + "\u00e9",
                                      std::string(63, 'a'), std::string(62, 'a')}));
}

TEST(AppSettingsSanitized, NoMeetingAppIsLeftBlankByTheCut) {
  AppSettings settings;
  settings.automation.meeting_apps = {std::string(64, ' ') + "Zoom", "Teams"};
  // Cutting to 64 bytes leaves only the spaces, so the entry is dropped, which shows the blank
  // check runs after the cut.
  EXPECT_EQ(settings.sanitized().automation.meeting_apps, std::vector<std::string>{"Teams"});
}

TEST(AppSettingsSanitized, ShortcutsOverTheLimitOrBlankBecomeNone) {
  AppSettings settings;
  // The limit is 64 characters: 64 are kept, 65 become none, and a blank shortcut becomes none.
  settings.shortcuts = {std::string(64, 'K'), std::string(65, 'K'), "   "};
  auto clean = settings.sanitized();
  EXPECT_EQ(clean.shortcuts.connect, std::string(64, 'K'));
  EXPECT_EQ(clean.shortcuts.release, std::nullopt);
  EXPECT_EQ(clean.shortcuts.toggle_anc, std::nullopt);

  settings.shortcuts = {" Alt+C ", std::nullopt, ""};
  clean = settings.sanitized();
  // Surrounding spaces are kept and an empty shortcut becomes none.
  EXPECT_EQ(clean.shortcuts.connect, " Alt+C ");
  EXPECT_EQ(clean.shortcuts.toggle_anc, std::nullopt);
}

TEST(AppSettingsSanitized, FallbackIsNeverAnc) {
  // Every listening mode is tried; only Anc changes, to Off.
  for (const auto mode : buds_core::all_values<ListeningMode>()) {
    AppSettings settings;
    settings.anc_toggle_fallback = mode;
    EXPECT_EQ(settings.sanitized().anc_toggle_fallback,
              mode == ListeningMode::Anc ? ListeningMode::Off : mode);
  }
}

TEST(AppSettingsSanitized, LeavesEverythingElseAndIsStable) {
  const AppSettings changed = everything_changed();
  // everything_changed() lies within every limit, so sanitising leaves it as it is.
  EXPECT_EQ(changed.sanitized(), changed);

  AppSettings hostile = changed;
  hostile.notifications.low_battery_threshold = 99;
  hostile.automation.meeting_apps = {"", std::string(90, 'x'), " "};
  hostile.shortcuts.release = std::string(100, 'R');
  hostile.anc_toggle_fallback = ListeningMode::Anc;
  const AppSettings once = hostile.sanitized();
  // A second sanitised() changes nothing, and fields without rules pass through unchanged.
  EXPECT_EQ(once.sanitized(), once);
  EXPECT_EQ(once.preferred_device, changed.preferred_device);
  EXPECT_EQ(once.routing_memory, changed.routing_memory);
  EXPECT_EQ(once.released_to_phone, changed.released_to_phone);
}

}  // namespace
}  // namespace buds_service
