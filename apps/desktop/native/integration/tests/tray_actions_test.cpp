/*
 * Checks three pure tray decisions, each as a table run in a loop: which command a menu id's
 * handler runs, which setting a menu id names, if any, and whether a click on the tray icon shows,
 * hides or leaves the quick panel. Each failure prints its id beside it.
 */
#include "corvane_integration/tray/tray_actions.hpp"

#include <gtest/gtest.h>

#include "buds_core/json.hpp"
#include "buds_service/json.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(TrayActions, MenuIdsByHandler) {
  const std::pair<const char*, MenuCommand> cases[] = {
      {"settings", MenuCommand::Settings}, {"quick", MenuCommand::Quick},
      {"open", MenuCommand::Open},         {"quit", MenuCommand::Quit},
      {"connect", MenuCommand::Connect},   {"release", MenuCommand::Release},
      {"mode:anc", MenuCommand::Setting},  {"eq:soft", MenuCommand::Setting},
      {"status", MenuCommand::Setting}};
  // Ids outside the six fixed ones, such as "mode:anc", "eq:soft" and even "status", all go to
  // Setting.
  for (const auto& [id, command] : cases) EXPECT_EQ(menu_command(id), command) << id;
}

TEST(TrayActions, SettingFromMenuId) {
  const std::pair<const char*, const char*> cases[] = {
      {"eq:bassBoost", R"({"kind":"equalizer","value":"bassBoost"})"},
      {"mode:anc", R"({"kind":"listeningMode","value":"anc"})"},
      {"mode:adaptive", R"({"kind":"listeningMode","value":"adaptive"})"},
      // Any prefix but "mode" means the equaliser.
      {"other:normal", R"({"kind":"equalizer","value":"normal"})"},
  };
  for (const auto& [id, json] : cases) {
    const auto setting = setting_for_menu_id(id);
    ASSERT_TRUE(setting.has_value()) << id;
    // Comparing the compact serialised text checks kind, value and key order at once, and shows
    // that the value keeps the id's case, as "bassBoost" does.
    EXPECT_EQ(buds_service::to_compact_text(buds_core::serialize_setting(*setting)), json) << id;
  }
  // Unknown names, case differences, names that would break JSON built by hand, no colon.
  for (const char* id :
       {"mode:loud", "eq:BassBoost", "mode:", "eq:normal\",\"x\":\"", "mode:anc:x", "status", "", "eq:"}) {
    // Each must give nullopt, not a setting with an empty or unchecked value.
    EXPECT_EQ(setting_for_menu_id(id), std::nullopt) << id;
  }
}

TEST(QuickPanelToggle, VisibilityFirstThenTheReopenGuard) {
  const auto now = std::chrono::steady_clock::now();
  // A visible panel hides whatever the last hide was, even one 10 ms ago: visibility is read
  // before the guard.
  EXPECT_EQ(quick_panel_toggle(true, std::nullopt, now), QuickPanelToggle::Hide);
  EXPECT_EQ(quick_panel_toggle(true, now - 10ms, now), QuickPanelToggle::Hide);
  EXPECT_EQ(quick_panel_toggle(false, std::nullopt, now), QuickPanelToggle::Show);
  // The panel hid itself because this very click took the focus: it stays closed.
  EXPECT_EQ(quick_panel_toggle(false, now - 50ms, now), QuickPanelToggle::Nothing);
  // 299 ms and 300 ms bracket the guard: a hide less than 300 ms old swallows the click, and one
  // exactly 300 ms old no longer does.
  EXPECT_EQ(quick_panel_toggle(false, now - 299ms, now), QuickPanelToggle::Nothing);
  EXPECT_EQ(quick_panel_toggle(false, now - 300ms, now), QuickPanelToggle::Show);
  EXPECT_EQ(quick_panel_toggle(false, now - 350ms, now), QuickPanelToggle::Show);
}

}  // namespace
}  // namespace corvane
