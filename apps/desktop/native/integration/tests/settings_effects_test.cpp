/*
 * Tests register_shortcuts, ShortcutMap, apply_login_item, window_theme and toggle_anc_target
 * against in-memory fakes. FakeShortcuts records registered accelerator ids, can refuse chosen ids
 * and can fail unregister_all. FakeLoginItem counts every attempted switch and can fail its query
 * or its switch. The tests check the errors and maps returned as well as the calls the fakes saw.
 */
#include "corvane_integration/settings_effects.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace corvane {
namespace {

using buds_core::ListeningMode;
using buds_service::ServiceError;
using buds_service::ServiceErrorKind;

// Refusals carry the fixed text "held by another program", which the tests expect back as an
// error's detail. unregister_all clears the list before it may fail, so a failed call still leaves
// nothing registered.
class FakeShortcuts final : public GlobalShortcuts {
 public:
  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator) override {
    if (held_elsewhere.contains(accelerator.id()))
      return std::unexpected(std::string("held by another program"));
    registered.push_back(accelerator.id());
    return {};
  }
  std::expected<void, std::string> unregister_all() override {
    ++unregister_calls;
    registered.clear();
    if (fail_unregister) return std::unexpected(std::string("connection lost"));
    return {};
  }
  std::set<std::uint32_t> held_elsewhere;
  std::vector<std::uint32_t> registered;
  int unregister_calls = 0;
  bool fail_unregister = false;
};

// Dereferences the parse result without a check, so it is only used with valid accelerator texts.
std::uint32_t id_of(const char* text) { return parse_accelerator(text)->id(); }

ServiceError invalid(std::string message, std::string detail) {
  return {ServiceErrorKind::InvalidArgument, std::move(message), std::move(detail)};
}

// The "CommandOrControl" texts map to the same ids as their "Ctrl" spellings. They are registered
// in the order connect, release, toggle noise control.
TEST(RegisterShortcuts, AllThreeInOrder) {
  FakeShortcuts shortcuts;
  buds_service::ShortcutSettings settings{"CommandOrControl+Shift+K", "CommandOrControl+Shift+R",
                                          "CommandOrControl+Shift+N"};
  const auto result = register_shortcuts(shortcuts, settings, {});
  EXPECT_TRUE(result.errors.empty());
  EXPECT_THAT(shortcuts.registered,
              ::testing::ElementsAre(id_of("Ctrl+Shift+K"), id_of("Ctrl+Shift+R"), id_of("Ctrl+Shift+N")));
  EXPECT_EQ(result.map, (ShortcutMapValue{{id_of("Ctrl+Shift+K"), ShortcutAction::Connect},
                                          {id_of("Ctrl+Shift+R"), ShortcutAction::Release},
                                          {id_of("Ctrl+Shift+N"), ShortcutAction::ToggleAnc}}));
}

// Default settings hold no shortcut texts: the two existing registrations are dropped by one
// unregister_all call, and the map comes back empty without errors.
TEST(RegisterShortcuts, NoTextsUnregistersEverything) {
  FakeShortcuts shortcuts;
  shortcuts.registered = {1, 2};
  const auto result = register_shortcuts(shortcuts, {}, {});
  EXPECT_EQ(shortcuts.unregister_calls, 1);
  EXPECT_TRUE(shortcuts.registered.empty());
  EXPECT_TRUE(result.map.empty());
  EXPECT_TRUE(result.errors.empty());
}

// An invalid text and a refused key each give an InvalidArgument error, in settings order, while
// the third shortcut is still registered and mapped.
TEST(RegisterShortcuts, EachProblemIsAnErrorAndTheOthersStillWork) {
  FakeShortcuts shortcuts;
  shortcuts.held_elsewhere = {id_of("Alt+F9")};
  buds_service::ShortcutSettings invalid_text{"Ctrl+Foo", "Alt+F9", "Ctrl+Shift+N"};
  auto result = register_shortcuts(shortcuts, invalid_text, {});
  EXPECT_THAT(result.errors,
              ::testing::ElementsAre(invalid("The shortcut Ctrl+Foo isn't valid.", "unknown key \"Foo\""),
                                     invalid("Alt+F9 couldn't be registered. Another app may be using it.",
                                             "held by another program")));
  EXPECT_EQ(result.map, (ShortcutMapValue{{id_of("Ctrl+Shift+N"), ShortcutAction::ToggleAnc}}));

  // The same combination twice, written differently: the earlier action keeps it.
  buds_service::ShortcutSettings twice{"CommandOrControl+Shift+K", "shift+ctrl+k", std::nullopt};
  // The error quotes the second text exactly as written, with an empty detail. Only one
  // registration remains because unregister_all first cleared the earlier run's entry.
  result = register_shortcuts(shortcuts, twice, {});
  EXPECT_THAT(result.errors, ::testing::ElementsAre(invalid("shift+ctrl+k is assigned to two actions.", "")));
  EXPECT_EQ(result.map, (ShortcutMapValue{{id_of("Ctrl+Shift+K"), ShortcutAction::Connect}}));
  EXPECT_EQ(shortcuts.registered.size(), 1u);
}

// A failed unregister_all is not reported, and registration still goes ahead.
TEST(RegisterShortcuts, AFailedUnregisterStillRegisters) {
  FakeShortcuts shortcuts;
  shortcuts.fail_unregister = true;
  const auto result = register_shortcuts(shortcuts, {"Ctrl+Shift+K", std::nullopt, std::nullopt}, {});
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.map.size(), 1u);
}

// replace swaps the whole table, so ids from the previous map stop resolving.
TEST(ShortcutMap, ReplacedWhole) {
  ShortcutMap map;
  EXPECT_EQ(map.find(1), std::nullopt);
  map.replace({{1, ShortcutAction::Connect}, {2, ShortcutAction::Release}});
  EXPECT_EQ(map.find(2), ShortcutAction::Release);
  map.replace({{3, ShortcutAction::ToggleAnc}});
  EXPECT_EQ(map.find(1), std::nullopt);
  EXPECT_EQ(map.find(3), ShortcutAction::ToggleAnc);
}

// changes counts every enable or disable attempt, including failed ones, so tests can tell when
// apply_login_item tried to switch.
class FakeLoginItem final : public LoginItem {
 public:
  std::expected<bool, std::string> is_enabled() override {
    if (query_fails) return std::unexpected(std::string("cannot tell"));
    return enabled;
  }
  std::expected<void, std::string> enable() override { return change(true); }
  std::expected<void, std::string> disable() override { return change(false); }

  std::expected<void, std::string> change(bool on) {
    ++changes;
    if (switch_fails) return std::unexpected(std::string("read-only folder"));
    enabled = on;
    return {};
  }
  bool enabled = false;
  bool query_fails = false;
  bool switch_fails = false;
  int changes = 0;
};

// The state is switched only when the desired value differs from the current one. The second
// request for "on" leaves changes at 1.
TEST(LoginItemEffect, SwitchesOnlyWhenItDiffers) {
  FakeLoginItem item;
  EXPECT_EQ(apply_login_item(item, false), std::nullopt);
  EXPECT_EQ(item.changes, 0);
  EXPECT_EQ(apply_login_item(item, true), std::nullopt);
  EXPECT_TRUE(item.enabled);
  EXPECT_EQ(apply_login_item(item, true), std::nullopt);
  EXPECT_EQ(item.changes, 1);
  EXPECT_EQ(apply_login_item(item, false), std::nullopt);
  EXPECT_FALSE(item.enabled);
}

// The query fails while enabled is still true. The state is then treated as off, so the first call
// changes nothing. The second call tries to enable, and the failure of the switch becomes an
// InvalidArgument error whose detail is the fake's text.
TEST(LoginItemEffect, FailuresAndAnUnansweredQuestion) {
  FakeLoginItem item;
  item.query_fails = true;
  item.enabled = true;
  // Counts as off: with the setting off nothing is changed and nothing is shown.
  EXPECT_EQ(apply_login_item(item, false), std::nullopt);
  EXPECT_EQ(item.changes, 0);
  item.switch_fails = true;
  EXPECT_EQ(apply_login_item(item, true),
            invalid("Couldn't change the launch-at-login setting.", "read-only folder"));
}

// Only an explicit light or dark theme gives a window theme. From Anc, toggling goes to the second
// argument. From any other mode, or from an unknown one, it goes to Anc.
TEST(SettingsEffects, ThemeAndToggleTarget) {
  EXPECT_EQ(window_theme(buds_service::Theme::System), std::nullopt);
  EXPECT_EQ(window_theme(buds_service::Theme::Light), WindowTheme::Light);
  EXPECT_EQ(window_theme(buds_service::Theme::Dark), WindowTheme::Dark);
  EXPECT_EQ(toggle_anc_target(ListeningMode::Anc, ListeningMode::Ambient), ListeningMode::Ambient);
  EXPECT_EQ(toggle_anc_target(ListeningMode::Anc, ListeningMode::Off), ListeningMode::Off);
  for (const auto current : {ListeningMode::Off, ListeningMode::Ambient, ListeningMode::Adaptive}) {
    EXPECT_EQ(toggle_anc_target(current, ListeningMode::Ambient), ListeningMode::Anc);
  }
  EXPECT_EQ(toggle_anc_target(std::nullopt, ListeningMode::Ambient), ListeningMode::Anc);
}

}  // namespace
}  // namespace corvane
