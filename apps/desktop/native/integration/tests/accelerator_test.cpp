/*
 * Tests parse_accelerator on shortcut strings. It checks the accepted spellings of each modifier
 * and key, that case and surrounding spaces are ignored, and that "Plus" and a trailing "+" both
 * name the plus key. It also checks that ids are equal for the same combination in any order, and
 * the exact error message for each malformed form.
 */
#include "corvane_integration/accelerator.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Accelerator, ParsesModifiersAndKeys) {
  // "Command" alone means Super, while "CommandOrControl" and "CmdOrCtrl" mean Control. "Option"
  // means Alt.
  const std::pair<const char*, Accelerator> cases[] = {
      {"CommandOrControl+Shift+K", {kModControl | kModShift, XK_k}},
      {"CmdOrCtrl+Alt+C", {kModControl | kModAlt, XK_c}},
      {"Ctrl+Option+r", {kModControl | kModAlt, XK_r}},
      {"Super+F12", {kModSuper, XK_F12}},
      {"Command+F1", {kModSuper, XK_F1}},
      {"Alt+F24", {kModAlt, XK_F24}},
      {"Control+Space", {kModControl, XK_space}},
      {"Shift+PageDown", {kModShift, XK_Page_Down}},
      {"Ctrl+Plus", {kModControl, XK_plus}},
      {"Ctrl++", {kModControl, XK_plus}},
      {"Ctrl+,", {kModControl, XK_comma}},
      {"Alt+7", {kModAlt, XK_7}},
      {" ctrl + shift + esc ", {kModControl | kModShift, XK_Escape}},
      {"F5", {0, XK_F5}},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(Accelerator, EqualCombinationsHaveEqualIds) {
  // "CommandOrControl" and "ctrl" are the same modifier and order does not matter, so both strings
  // parse to Control|Shift with k and share an id.
  EXPECT_EQ(parse_accelerator("CommandOrControl+Shift+K")->id(), parse_accelerator("shift+ctrl+k")->id());
  EXPECT_NE(parse_accelerator("Ctrl+Shift+K")->id(), parse_accelerator("Ctrl+K")->id());
  EXPECT_NE(parse_accelerator("Ctrl+K")->id(), parse_accelerator("Alt+K")->id());
  EXPECT_NE(parse_accelerator("Ctrl+K")->id(), parse_accelerator("Ctrl+L")->id());
}

TEST(Accelerator, Errors) {
  // The key must come last and only once, and each modifier at most once. Function keys run from
  // F1 to F24 with no leading zero, and only named or ASCII keys are known.
  const std::pair<const char*, const char*> cases[] = {
      {"", "the shortcut is empty"},
      {"   ", "the shortcut is empty"},
      {"Ctrl+Shift", "no key after the modifiers in \"Ctrl+Shift\""},
      {"Ctrl+Foo", "unknown key \"Foo\""},
      {"Hyper+K", "unknown modifier \"Hyper\""},
      {"Ctrl+A+B", "more than one key: \"A\" and \"B\""},
      {"K+Ctrl", "the key \"K\" must come after the modifiers"},
      {"Ctrl+K+Shift", "the key \"K\" must come after the modifiers"},
      {"Ctrl++K", "empty part in \"Ctrl++K\""},
      {"+K", "empty part in \"+K\""},
      {"Shift+shift+K", "modifier \"shift\" given twice"},
      {"Ctrl+F0", "unknown key \"F0\""},
      {"Ctrl+F25", "unknown key \"F25\""},
      {"Ctrl+F01", "unknown key \"F01\""},
      {"Ctrl+é", "unknown key \"é\""},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

}  // namespace
}  // namespace corvane
