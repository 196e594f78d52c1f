/*
 * Tests matching_meeting_app, which finds the first configured meeting-app entry that a process
 * name matches. A table of named cases runs through one parameterised test, covering trimming,
 * case folding with non-ASCII and full case mappings, a single dropped ".exe" on the process name,
 * blank entries and ill-formed bytes. A separate test checks that the result views the stored
 * entry itself.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "buds_automation/rules.hpp"

namespace buds_automation {
namespace {

// One case: the entries searched in list order, the process name, and the entry expected back, or
// none.
struct MatchCase {
  std::string name;
  std::vector<std::string> entries;
  std::string process;
  std::optional<std::string> expected;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kDefaultApps = AutomationSettings::defaults().meeting_apps;

// The expected results show that a match means the trimmed, lower-cased entry occurs within the
// trimmed, lower-cased process name; for example "CiscoWebexStart" contains "webex", while "teams"
// does not contain "microsoft teams".
const MatchCase kMeetingAppCases[] = {
    {"CapitalsAndSpaces", kDefaultApps, "  ZOOM.US  ", "zoom.us"},
    {"NameGoesOn", kDefaultApps, "Microsoft Teams (work or school)", "Microsoft Teams"},
    {"ExeInCapitalsDropped", kDefaultApps, "webex.EXE", "Webex"},
    {"TeamsAloneMatchesNothing", kDefaultApps, "teams", std::nullopt},
    {"EmptyName", kDefaultApps, "", std::nullopt},
    {"BlankName", kDefaultApps, " \t\n ", std::nullopt},
    {"BlankEntryNeverMatches", {"   "}, "", std::nullopt},
    {"BlankEntryNeverMatchesBlank", {"   ", "\t"}, "   ", std::nullopt},
    {"EntryReturnedAsStored", {" Zoom.us "}, "zoom.us", " Zoom.us "},
    {"FirstInListOrder", {"Teams", "Microsoft Teams"}, "Microsoft Teams", "Teams"},
    {"SkipsBlankThenMatches", {" ", "Webex"}, "CiscoWebexStart", "Webex"},
    {"EmptyList", {}, "zoom.us", std::nullopt},
    // ".exe" leaves the process name once, and never an entry.
    {"ExeDroppedOnce", {"zoom.us.exe"}, "zoom.us.exe.exe", "zoom.us.exe"},
    {"ExeKeptOnEntry", {"zoom.exe"}, "zoom.exe", std::nullopt},
    {"ExeAlone", {"e"}, " .EXE ", std::nullopt},
    // Unicode white space and full lower-casing.
    {"UnicodeWhiteSpaceTrimmed", {"zoom.us"}, "\u3000Zoom.us\u00A0", "zoom.us"},
    {"UnicodeWhiteSpaceEntryIsBlank", {"\u2003\u00A0"}, "anything", std::nullopt},
    {"ZeroWidthSpaceIsNotWhiteSpace", {"\u200B"}, "a\u200Bb", "\u200B"},
    {"NonAsciiCapitals", {"ÄRZTE"}, "ärzte-app", "ÄRZTE"},
    {"FinalSigma", {"ς"}, "ΟΔΟΣ", "ς"},
    {"FullMappingOfDottedCapitalI", {"\u0307"}, "\u0130", "\u0307"},
    // Ill-formed bytes are kept as they are and never break the comparison.
    {"IllFormedProcessName", kDefaultApps, "\xFFZOOM.US\xC3", "zoom.us"},
};

class MeetingAppTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MeetingAppTest, FindsTheEntry) {
  const MatchCase& c = GetParam();
  const std::optional<std::string_view> found = matching_meeting_app(c.entries, c.process);
  ASSERT_EQ(found.has_value(), c.expected.has_value()) << (found ? *found : std::string_view("<none>"));
  if (found) {
    EXPECT_EQ(*found, *c.expected);
  }
}

// The case's name becomes the test's name, so each name must be unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(Rules, MeetingAppTest, testing::ValuesIn(kMeetingAppCases),
                         [](const testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

TEST(MeetingApp, ReturnsAViewOfTheStoredEntry) {
  AutomationSettings settings;
  const std::optional<std::string_view> found = matching_meeting_app(settings, "Microsoft Teams classic");
  ASSERT_TRUE(found.has_value());
  // The same data pointer and size prove the result is a view into the stored entry, not a copy,
  // so it stays valid only while settings lives and that entry is unchanged.
  EXPECT_EQ(found->data(), settings.meeting_apps[1].data());
  EXPECT_EQ(found->size(), settings.meeting_apps[1].size());
}

}  // namespace
}  // namespace buds_automation
