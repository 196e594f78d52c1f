/*
 * Checks the JSON written and read for automation settings and handoff progress. Settings tests
 * pin the exact indented and compact text with its key order, the round trip through the reader,
 * the defaults for missing keys, the positional array form and the exact error text for each
 * refused value. Handoff tests pin how step states, outcomes and whole flows are nested.
 */
#include "buds_service/automation_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace buds_service {
namespace {

using buds_automation::AutomationSettings;
using buds_automation::HandoffKind;
using buds_automation::HandoffOutcome;
using buds_automation::HandoffProgress;
using buds_automation::StepId;
using buds_automation::StepState;

// The indented form keeps the fields in declaration order, with meetingApps last, rather than
// sorted.
TEST(AutomationSettingsJson, DefaultsIndented) {
  EXPECT_EQ(to_indented_text(serialize_automation_settings(AutomationSettings::defaults())),
            R"({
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
})");
}

TEST(AutomationSettingsJson, EmptyListCompact) {
  AutomationSettings settings;
  settings.meeting_apps.clear();
  // The largest u32 value must come out as a plain integer, not in a floating-point or shortened
  // form.
  settings.release_when_idle_minutes = 4294967295U;
  EXPECT_EQ(to_compact_text(serialize_automation_settings(settings)),
            R"({"autoOpenControl":true,"connectOnLaunch":false,"connectOnWake":false,)"
            R"("releaseWhenIdleMinutes":4294967295,"suggestOnMeetingApps":false,"meetingApps":[]})");
}

TEST(AutomationSettingsReader, WrittenFormReadsBack) {
  AutomationSettings settings;
  settings.auto_open_control = false;
  settings.connect_on_wake = true;
  settings.release_when_idle_minutes = 30;
  // The leading and trailing spaces in " Slack " must survive the round trip, since equality with
  // the original is required.
  settings.meeting_apps = {"Webex", " Slack "};
  EXPECT_EQ(automation_settings_from_json(serialize_automation_settings(settings)), settings);
}

TEST(AutomationSettingsReader, MissingKeysTakeDefaultsAndUnknownKeysAreIgnored) {
  // Only connectOnWake is given: every other field takes its default, and the unknown "volume" key
  // is skipped rather than refused.
  auto read = automation_settings_from_json(Json::parse(R"({"connectOnWake":true,"volume":3})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  AutomationSettings expected;
  expected.connect_on_wake = true;
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read->meeting_apps, (std::vector<std::string>{"zoom.us", "Microsoft Teams", "Webex"}));
}

TEST(AutomationSettingsReader, ArrayFormInKeyOrder) {
  // The array fills fields in key order, so four values set autoOpenControl, connectOnLaunch,
  // connectOnWake and releaseWhenIdleMinutes; the rest keep their defaults.
  auto read = automation_settings_from_json(Json::parse(R"([false,true,false,15])"));
  ASSERT_TRUE(read.has_value()) << read.error();
  AutomationSettings expected;
  expected.auto_open_control = false;
  expected.connect_on_launch = true;
  expected.release_when_idle_minutes = 15;
  EXPECT_EQ(*read, expected);
}

struct Refusal {
  const char* json;
  const char* error;
};

// The range limit is exact: 4294967296 is one past the u32 maximum; 2.0 is refused although it is
// whole, so a floating-point value is never accepted for the minutes; and an array of seven values
// has more elements than there are six fields.
TEST(AutomationSettingsReader, RefusesWrongValues) {
  const Refusal cases[] = {
      {R"("on")", R"(invalid type: string "on", expected struct AutomationSettings)"},
      {"null", "invalid type: null, expected struct AutomationSettings"},
      {R"({"autoOpenControl":null})", "invalid type: null, expected a boolean"},
      {R"({"connectOnLaunch":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"releaseWhenIdleMinutes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"releaseWhenIdleMinutes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"releaseWhenIdleMinutes":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"releaseWhenIdleMinutes":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"meetingApps":"a\tb"})", R"(invalid type: string "a\tb", expected a sequence)"},
      {R"({"releaseWhenIdleMinutes":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"meetingApps":"zoom.us"})", R"(invalid type: string "zoom.us", expected a sequence)"},
      {R"({"meetingApps":{}})", "invalid type: map, expected a sequence"},
      {R"({"meetingApps":["Webex",7]})", "invalid type: integer `7`, expected a string"},
      {R"({"suggestOnMeetingApps":[]})", "invalid type: sequence, expected a boolean"},
      {R"([true,false,false,0,false,[],1])", "invalid length 7, expected fewer elements in array"},
      {R"([true,"no"])", R"(invalid type: string "no", expected a boolean)"},
  };
  // SCOPED_TRACE labels any failure with its input, since every case runs in this one loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = automation_settings_from_json(Json::parse(c.json));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(HandoffJson, StepStatesNestTheirTag) {
  // A default-constructed StepState serializes as pending; only skipped, warning and failed carry
  // a detail, which is written even when empty.
  EXPECT_EQ(to_compact_text(serialize_step_state(StepState{})), R"({"state":"pending"})");
  EXPECT_EQ(to_compact_text(serialize_step_state(StepState::Running{})), R"({"state":"running"})");
  EXPECT_EQ(to_compact_text(serialize_step_state(StepState::Done{})), R"({"state":"done"})");
  EXPECT_EQ(to_compact_text(serialize_step_state(StepState::Skipped{"turned off in settings"})),
            R"({"state":"skipped","detail":"turned off in settings"})");
  EXPECT_EQ(to_compact_text(serialize_step_state(StepState::Warning{"slow"})),
            R"({"state":"warning","detail":"slow"})");
  EXPECT_EQ(to_compact_text(serialize_step_state(StepState::Failed{""})),
            R"({"state":"failed","detail":""})");
}

TEST(HandoffJson, EveryOutcome) {
  // Each outcome writes its kind tag beside its own fields; a connected outcome without a control
  // error writes that key as null.
  const std::pair<HandoffOutcome, const char*> cases[] = {
      {HandoffOutcome::Connected{true, std::nullopt},
       R"({"kind":"connected","control":true,"controlError":null})"},
      {HandoffOutcome::Connected{false, "The connection timed out."},
       R"({"kind":"connected","control":false,"controlError":"The connection timed out."})"},
      {HandoffOutcome::ConnectFailed{"not paired"}, R"({"kind":"connectFailed","reason":"not paired"})"},
      {HandoffOutcome::Released{}, R"({"kind":"released"})"},
      {HandoffOutcome::ReleaseUnverified{"still up"}, R"({"kind":"releaseUnverified","detail":"still up"})"},
      {HandoffOutcome::ReleaseUnsupported{"Open System Settings"},
       R"({"kind":"releaseUnsupported","manualSteps":"Open System Settings"})"},
      {HandoffOutcome::ReleaseFailed{"busy"}, R"({"kind":"releaseFailed","reason":"busy"})"},
  };
  for (const auto& [outcome, text] : cases) {
    EXPECT_EQ(to_compact_text(serialize_handoff_outcome(outcome)), text);
  }
}

TEST(HandoffJson, RunningThenFinishedRelease) {
  // Every step of the release flow is listed in a fixed order whatever order they were set in;
  // steps never set show as pending, and the outcome is null until the flow finishes.
  HandoffProgress progress(HandoffKind::ReleaseToPhone);
  progress.set(StepId::SuppressReconnect, StepState::Done{});
  progress.set(StepId::RestoreOutput, StepState::Skipped{"turned off in settings"});
  progress.set(StepId::RestoreInput, StepState::Running{});
  EXPECT_EQ(to_compact_text(serialize_handoff_progress(progress)),
            R"({"kind":"releaseToPhone","steps":[)"
            R"({"id":"suppressReconnect","state":{"state":"done"}},)"
            R"({"id":"restoreOutput","state":{"state":"skipped","detail":"turned off in settings"}},)"
            R"({"id":"restoreInput","state":{"state":"running"}},)"
            R"({"id":"closeControl","state":{"state":"pending"}},)"
            R"({"id":"disconnectLink","state":{"state":"pending"}},)"
            R"({"id":"verifyRelease","state":{"state":"pending"}}],"outcome":null})");

  // Finishing while restoreInput, at index 2, is still running turns that step into a skipped step
  // whose detail is "not reached".
  progress.finish(HandoffOutcome::ReleaseFailed{"stopped"});
  const Json json = serialize_handoff_progress(progress);
  EXPECT_EQ(to_compact_text(json["steps"][2]),
            R"({"id":"restoreInput","state":{"state":"skipped","detail":"not reached"}})");
  EXPECT_EQ(to_compact_text(json["outcome"]), R"({"kind":"releaseFailed","reason":"stopped"})");
}

TEST(HandoffJson, ConnectFlowListsItsSevenSteps) {
  const Json json = serialize_handoff_progress(HandoffProgress(HandoffKind::ConnectToComputer));
  EXPECT_EQ(json["kind"], "connectToComputer");
  // The connect flow has seven steps, from checkPaired at index 0 to routeInput at index 6.
  ASSERT_EQ(json["steps"].size(), 7U);
  EXPECT_EQ(json["steps"][0]["id"], "checkPaired");
  EXPECT_EQ(json["steps"][6]["id"], "routeInput");
}

}  // namespace
}  // namespace buds_service
