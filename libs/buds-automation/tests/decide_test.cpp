/*
 * Table-driven tests of decide. Each DecideCase names a trigger, settings, facts and the expected
 * action, and a value-parameterised suite runs every case under its own name. Settings presets are
 * built with with() from the defaults, and facts() fills a RuleContext in field order. Two further
 * tests show that a suggestion holds its own copy of the app name and pin down the default
 * settings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "buds_automation/rules.hpp"

namespace buds_automation {
namespace {

struct DecideCase {
  std::string name;
  Trigger trigger;
  AutomationSettings settings;
  RuleContext context;
  Action expected;
};

// gtest prints a parameter through PrintTo; printing only the name keeps failure output short
// instead of dumping the struct's bytes.
void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

// Takes a captureless lambda, which converts to this function pointer, applies it to
// default-constructed settings and returns the result.
AutomationSettings with(void (*change)(AutomationSettings&)) {
  AutomationSettings s;
  change(s);
  return s;
}

const AutomationSettings kDefaults;
const AutomationSettings kLaunchOn = with([](AutomationSettings& s) { s.connect_on_launch = true; });
const AutomationSettings kWakeOn = with([](AutomationSettings& s) { s.connect_on_wake = true; });
const AutomationSettings kBothOn = with([](AutomationSettings& s) {
  s.connect_on_launch = true;
  s.connect_on_wake = true;
});
const AutomationSettings kAutoOpenOff = with([](AutomationSettings& s) { s.auto_open_control = false; });
const AutomationSettings kLaunchOnAutoOpenOff = with([](AutomationSettings& s) {
  s.connect_on_launch = true;
  s.auto_open_control = false;
});
const AutomationSettings kIdle10 = with([](AutomationSettings& s) { s.release_when_idle_minutes = 10; });
// Equal to kDefaults, because the default threshold is already 0.
const AutomationSettings kIdleOff = with([](AutomationSettings& s) { s.release_when_idle_minutes = 0; });
const AutomationSettings kSuggestOn = with([](AutomationSettings& s) { s.suggest_on_meeting_apps = true; });
// Every switch on at once, so that only the facts decide.
const AutomationSettings kAllOn = with([](AutomationSettings& s) {
  s.connect_on_launch = true;
  s.connect_on_wake = true;
  // A one-minute threshold, so any idle trigger of at least one minute can release.
  s.release_when_idle_minutes = 1;
  s.suggest_on_meeting_apps = true;
});

// Arguments follow RuleContext's field order: released_to_phone, link_connected, control_open,
// busy, earbuds_in_use.
RuleContext facts(bool paused, bool linked, bool control, bool busy, std::optional<bool> in_use) {
  return RuleContext{paused, linked, control, busy, in_use};
}

// Not paused, not busy, audio in use unknown.
const RuleContext kUnlinked = facts(false, false, false, false, std::nullopt);
const RuleContext kLinked = facts(false, true, false, false, std::nullopt);
const RuleContext kLinkedWithControl = facts(false, true, true, false, std::nullopt);
const RuleContext kPausedUnlinked = facts(true, false, false, false, std::nullopt);
const RuleContext kPausedLinked = facts(true, true, false, false, std::nullopt);
// The only preset where the earbuds are known not to be in use, which the idle rule requires
// before it releases.
const RuleContext kIdleReady = facts(false, true, false, false, false);

const Trigger kLaunch = Trigger::AppLaunched{};
const Trigger kWake = Trigger::SystemWoke{};
const Trigger kLinkUp = Trigger::LinkCameUp{};
const Trigger kZoom = Trigger::MeetingAppStarted{"zoom.us"};
Trigger idle(std::uint32_t minutes) { return Trigger::Idle{minutes}; }

const Action kNone = Action::None{};
const Action kOpen = Action::OpenControl{};
const Action kConnect = Action::ConnectToComputer{};
const Action kRelease = Action::ReleaseToPhone{};

// Each group changes one fact or switch from a baseline. Busy cases use kAllOn with facts that
// would otherwise act. Linked launches open control but never connect, even with connect_on_launch
// on. Idle cases test the 10-minute boundary at 9, 10 and 11 and show that an unknown in-use state
// blocks release. Link-up opens control even when tracked as unlinked. A meeting app suggests even
// while paused, but not when already linked.
const DecideCase kCases[] = {
    // Busy wins over every trigger, even when everything else says act.
    {"BusyLaunch", kLaunch, kAllOn, facts(false, false, false, true, false), kNone},
    {"BusyWake", kWake, kAllOn, facts(false, false, false, true, false), kNone},
    {"BusyLaunchLinked", kLaunch, kAllOn, facts(false, true, false, true, false), kNone},
    {"BusyIdle", idle(60), kAllOn, facts(false, true, false, true, false), kNone},
    {"BusyLinkUp", kLinkUp, kAllOn, facts(false, true, false, true, false), kNone},
    {"BusyMeeting", kZoom, kAllOn, facts(false, false, false, true, false), kNone},

    // Launch.
    {"LaunchDefaultsUnlinked", kLaunch, kDefaults, kUnlinked, kNone},
    {"LaunchConnectOnLaunch", kLaunch, kLaunchOn, kUnlinked, kConnect},
    {"LaunchOnlyWakeSwitch", kLaunch, kWakeOn, kUnlinked, kNone},
    {"LaunchPaused", kLaunch, kLaunchOn, kPausedUnlinked, kNone},
    {"LaunchLinkedOpensControl", kLaunch, kDefaults, kLinked, kOpen},
    {"LaunchLinkedAutoOpenOff", kLaunch, kAutoOpenOff, kLinked, kNone},
    {"LaunchLinkedControlOpen", kLaunch, kBothOn, kLinkedWithControl, kNone},
    {"LaunchLinkedPaused", kLaunch, kDefaults, kPausedLinked, kNone},
    {"LaunchLinkedNeverConnects", kLaunch, kLaunchOnAutoOpenOff, kLinked, kNone},

    // Wake.
    {"WakeDefaultsUnlinked", kWake, kDefaults, kUnlinked, kNone},
    {"WakeConnectOnWake", kWake, kWakeOn, kUnlinked, kConnect},
    {"WakeOnlyLaunchSwitch", kWake, kLaunchOn, kUnlinked, kNone},
    {"WakePaused", kWake, kWakeOn, kPausedUnlinked, kNone},
    {"WakeLinkedOpensControl", kWake, kDefaults, kLinked, kOpen},
    {"WakeLinkedControlOpen", kWake, kDefaults, kLinkedWithControl, kNone},
    {"WakeLinkedPaused", kWake, kWakeOn, kPausedLinked, kNone},

    // Idle, with the rule at 10 minutes.
    {"Idle9", idle(9), kIdle10, kIdleReady, kNone},
    {"Idle10", idle(10), kIdle10, kIdleReady, kRelease},
    {"Idle11", idle(11), kIdle10, kIdleReady, kRelease},
    {"IdleInUseUnknown", idle(10), kIdle10, facts(false, true, false, false, std::nullopt), kNone},
    {"IdleInUse", idle(10), kIdle10, facts(false, true, false, false, true), kNone},
    {"IdleUnlinked", idle(10), kIdle10, facts(false, false, false, false, false), kNone},
    {"IdlePaused", idle(10), kIdle10, facts(true, true, false, false, false), kNone},
    {"IdleControlOpenStillReleases", idle(10), kIdle10, facts(false, true, true, false, false), kRelease},
    {"IdleRuleOffZero", idle(0), kIdleOff, kIdleReady, kNone},
    {"IdleRuleOffLong", idle(std::numeric_limits<std::uint32_t>::max()), kIdleOff, kIdleReady, kNone},

    // Link came up: the tracked link state is not consulted.
    {"LinkUpWhileTrackedDisconnected", kLinkUp, kDefaults, kUnlinked, kOpen},
    {"LinkUpLinked", kLinkUp, kDefaults, kLinked, kOpen},
    {"LinkUpControlOpen", kLinkUp, kDefaults, kLinkedWithControl, kNone},
    {"LinkUpPaused", kLinkUp, kDefaults, kPausedLinked, kNone},
    {"LinkUpAutoOpenOff", kLinkUp, kAutoOpenOff, kUnlinked, kNone},

    // Meeting apps: the release pause does not hold back a suggestion.
    {"MeetingSuggests", kZoom, kSuggestOn, kUnlinked, Action::SuggestConnect{"zoom.us"}},
    {"MeetingSuggestsWhilePaused", kZoom, kSuggestOn, kPausedUnlinked, Action::SuggestConnect{"zoom.us"}},
    {"MeetingSuggestOff", kZoom, kDefaults, kUnlinked, kNone},
    {"MeetingLinked", kZoom, kSuggestOn, kLinked, kNone},
};

// Each kCases entry becomes one instance of the test below.
class DecideTest : public testing::TestWithParam<DecideCase> {};

TEST_P(DecideTest, ChoosesTheAction) {
  const DecideCase& c = GetParam();
  const Action action = decide(c.trigger, c.settings, c.context);
  EXPECT_EQ(action, c.expected) << debug_text(c.trigger) << " gave " << debug_text(action) << ", expected "
                                << debug_text(c.expected);
}

// The generator uses each case's name as the test suffix, so the names must stay unique and
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, DecideTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DecideCase>& info) { return info.param.name; });

// A 100-character name is longer than common small-string buffers. If the action held a view into
// the trigger's text, the change made after decide would show up in it.
TEST(Decide, SuggestionCarriesItsOwnCopyOfTheText) {
  Trigger trigger = Trigger::MeetingAppStarted{std::string(100, 'x')};
  Action action = decide(trigger, kSuggestOn, kUnlinked);
  // Overwriting the trigger's text after the decision must leave the action's app unchanged.
  std::get<Trigger::MeetingAppStarted>(trigger.value).app = "changed";
  EXPECT_EQ(action, Action{Action::SuggestConnect{std::string(100, 'x')}});
}

// Pins every default, including the three meeting-app entries and their order.
TEST(AutomationSettings, Defaults) {
  const AutomationSettings s = AutomationSettings::defaults();
  EXPECT_TRUE(s.auto_open_control);
  EXPECT_FALSE(s.connect_on_launch);
  EXPECT_FALSE(s.connect_on_wake);
  EXPECT_EQ(s.release_when_idle_minutes, 0u);
  EXPECT_FALSE(s.suggest_on_meeting_apps);
  // ASSERT ends the test here if the size differs, so the indexed reads below never run past the
  // end.
  ASSERT_EQ(s.meeting_apps.size(), 3u);
  EXPECT_EQ(s.meeting_apps[0], "zoom.us");
  EXPECT_EQ(s.meeting_apps[1], "Microsoft Teams");
  EXPECT_EQ(s.meeting_apps[2], "Webex");
}

}  // namespace
}  // namespace buds_automation
