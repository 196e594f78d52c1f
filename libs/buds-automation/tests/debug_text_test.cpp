/*
 * Table-driven checks of the debug_text log forms for every trigger and action alternative,
 * including the largest idle minute count and an empty app name. A last test checks that quoted
 * app text escapes quotes, backslashes and control characters while other text passes through
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "buds_automation/rules.hpp"

namespace buds_automation {
namespace {

TEST(DebugText, Triggers) {
  const struct {
    Trigger trigger;
    std::string text;
  } cases[] = {
      {Trigger::AppLaunched{}, "AppLaunched"},
      {Trigger::SystemWoke{}, "SystemWoke"},
      {Trigger::Idle{10}, "Idle { minutes: 10 }"},
      {Trigger::Idle{4294967295u}, "Idle { minutes: 4294967295 }"},
      {Trigger::LinkCameUp{}, "LinkCameUp"},
      {Trigger::MeetingAppStarted{"zoom.us"}, R"(MeetingAppStarted("zoom.us"))"},
      {Trigger::MeetingAppStarted{""}, R"(MeetingAppStarted(""))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.trigger), c.text);
  }
}

TEST(DebugText, Actions) {
  const struct {
    Action action;
    std::string text;
  } cases[] = {
      {Action::None{}, "None"},
      {Action::OpenControl{}, "OpenControl"},
      {Action::ConnectToComputer{}, "ConnectToComputer"},
      {Action::ReleaseToPhone{}, "ReleaseToPhone"},
      {Action::SuggestConnect{"Microsoft Teams"}, R"(SuggestConnect { app: "Microsoft Teams" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.action), c.text);
  }
}

TEST(DebugText, QuotedTextIsEscaped) {
  // The NUL is appended as a char because a literal would end the string at it. The text then adds
  // a quote, a backslash, named escapes, other C0 and C1 controls and DEL, and ends with non-ASCII
  // text that must stay unescaped.
  const std::string raw = std::string("a\"b\\c\nd\re\tf") + '\0' + "\x01\x1b\x7f" + "\u0085" + "ü Zoom";
  const std::string quoted = R"("a\"b\\c\nd\re\tf\0\u{1}\u{1b}\u{7f}\u{85}ü Zoom")";
  EXPECT_EQ(debug_text(Trigger::MeetingAppStarted{raw}), "MeetingAppStarted(" + quoted + ")");
  EXPECT_EQ(debug_text(Action::SuggestConnect{raw}), "SuggestConnect { app: " + quoted + " }");
}

}  // namespace
}  // namespace buds_automation
