/*
 * Tests the tray menu in two layers: tray_menu_entries, which turns a Snapshot into a tree of
 * MenuEntry values together with the status, tooltip, battery and label texts, and sync_tray_menu,
 * which mirrors that tree onto a QMenu and reports a chosen entry's id. Model tests print the tree
 * as one line of text, through layout, shown or whole, and compare it with the expected string.
 * QMenu tests read the actions back with menu_layout and count the menu's events with MenuChanges,
 * to show that a sync changes actions in place. Each QMenu test calls testing::application()
 * before it makes a menu.
 */
#include "corvane_integration/tray/tray_menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <functional>

#include "corvane_integration/tray/tray_qmenu.hpp"
#include "snapshot_fixtures.hpp"
#include "test_environment.hpp"

namespace corvane {
namespace {

using buds_core::EqualizerPreset;
using buds_core::ListeningMode;
using buds_service::LinkState;
using buds_service::Operation;
using buds_service::Snapshot;
using testing::connected_snapshot;
using testing::with;
using testing::with_controls;

// The menu's layout in one line: ids, "-" for separators, "!" before a disabled entry, "*" after a
// checked one, submenus with their items in brackets. Hidden entries too: `shown` for what the user
// sees.
std::string layout(const std::vector<MenuEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += ' ';
    // A separator writes only "-", with no "!" or id, so its enabled state never shows in the
    // string.
    if (entry.kind == MenuEntryKind::Separator) {
      out += '-';
      continue;
    }
    if (!entry.enabled) out += '!';
    out += entry.id;
    if (entry.checked) out += '*';
    // Recursion gives a submenu's children in the same form; a submenu with no children prints as
    // "id[]".
    if (entry.kind == MenuEntryKind::Submenu) out += "[" + layout(entry.children) + "]";
  }
  return out;
}

// Filtering comes first, so the expected strings below hold no hidden entry at any depth.
std::string shown(const std::vector<MenuEntry>& entries) { return layout(visible_menu_entries(entries)); }

// Every entry the menu can hold, in its place whatever the snapshot.
const std::vector<std::string> kSkeleton{"0:status",  "0:quick",    "0:battery", "-connect", "0:connect",
                                         "0:release", "-modes",     "2:modes",   "2:eq",     "-open",
                                         "0:open",    "0:settings", "-quit",     "0:quit"};

// Searches the given level only, and returns the first entry whose id matches.
const MenuEntry& entry(const std::vector<MenuEntry>& entries, std::string_view id) {
  for (const auto& e : entries) {
    if (e.id == id) return e;
  }
  // An unknown id gets a static placeholder whose id is "missing", so the returned reference stays
  // valid and the test fails on its text instead of crashing.
  static const MenuEntry none{MenuEntryKind::Separator, "missing", {}, false, false, {}};
  return none;
}

// One snapshot with the status line it should give and its visible layout, written in the form of
// `shown`.
struct MenuCase {
  const char* name;
  Snapshot snapshot;
  const char* status;
  const char* layout;
};

TEST(TrayMenu, LayoutTextsAndEnabledStatesPerSnapshot) {
  // Release follows whether a device is selected, not whether it is listed: an id that is set but
  // not listed, or an empty list, leaves release enabled, while a cleared selection disables it.
  const MenuCase cases[] = {
      {"connected, controls open, no device state", connected_snapshot(), "Galaxy Buds2 Pro: connected",
       "!status quick - !connect release - open settings - quit"},
      {"Bluetooth off",
       with(connected_snapshot(), [](auto& s) { s.adapter = buds_bluetooth::AdapterState::powered_off(); }),
       "Bluetooth unavailable", "!status quick - !connect !release - open settings - quit"},
      {"selected id no longer listed",
       with(connected_snapshot(), [](auto& s) { s.selected = "11:22:33:44:55:66"; }), "No paired Galaxy Buds",
       "!status quick - !connect release - open settings - quit"},
      {"nothing selected", with(connected_snapshot(), [](auto& s) { s.selected.reset(); }),
       "No paired Galaxy Buds", "!status quick - !connect !release - open settings - quit"},
      {"empty device list", with(connected_snapshot(), [](auto& s) { s.devices.clear(); }),
       "No paired Galaxy Buds", "!status quick - !connect release - open settings - quit"},
      {"operation running: both disabled, word follows the link",
       with(connected_snapshot(),
            [](auto& s) {
              // Any running operation disables both connect and release; an opening control also
              // counts as controls unavailable in the status text.
              s.operation = Operation::OpeningControl;
              s.control = buds_service::ControlStatus::Opening{};
            }),
       "Galaxy Buds2 Pro: connected (controls unavailable)",
       "!status quick - !connect !release - open settings - quit"},
      {"connecting",
       with(connected_snapshot(), [](auto& s) { s.operation = Operation::ConnectingToComputer; }),
       "Galaxy Buds2 Pro: connecting…", "!status quick - !connect !release - open settings - quit"},
      {"releasing", with(connected_snapshot(), [](auto& s) { s.operation = Operation::ReleasingToPhone; }),
       "Galaxy Buds2 Pro: releasing…", "!status quick - !connect !release - open settings - quit"},
      {"controls closed",
       with(connected_snapshot(), [](auto& s) { s.control = buds_service::ControlStatus::Closed{}; }),
       "Galaxy Buds2 Pro: connected (controls unavailable)",
       "!status quick - connect release - open settings - quit"},
      {"released to phone",
       with(connected_snapshot(),
            [](auto& s) {
              // Released to phone replaces "not connected" in the status text; connect is enabled
              // and release is not, as when the link is simply down.
              s.link = LinkState::Disconnected;
              s.released_to_phone = true;
              s.control = buds_service::ControlStatus::Closed{};
            }),
       "Galaxy Buds2 Pro: released to phone", "!status quick - connect !release - open settings - quit"},
      {"not connected", with(connected_snapshot(), [](auto& s) { s.link = LinkState::Disconnected; }),
       "Galaxy Buds2 Pro: not connected", "!status quick - connect !release - open settings - quit"},
      {"link unknown, platform cannot disconnect",
       with(connected_snapshot(),
            [](auto& s) {
              // With the link unknown and a platform that cannot disconnect, the status reads
              // "status unknown", connect stays enabled and release is disabled.
              s.link = LinkState::Unknown;
              s.platform.bluetooth.can_disconnect_link = false;
            }),
       "Galaxy Buds2 Pro: status unknown", "!status quick - connect !release - open settings - quit"},
      {"no model name: the Bluetooth name",
       with(connected_snapshot(), [](auto& s) { s.devices[0].model_name.reset(); }),
       "Galaxy Buds2 Pro (A1B2): connected", "!status quick - !connect release - open settings - quit"},
      {"controls: adaptive hidden while experimental", with_controls(), "Galaxy Buds2 Pro: connected",
       "!status quick !battery - !connect release - modes[mode:off mode:anc* mode:ambient] "
       "eq[eq:normal eq:bassBoost*] - open settings - quit"},
      {"experimental shown: adaptive in its place",
       with(with_controls(), [](auto& s) { s.settings.show_experimental = true; }),
       "Galaxy Buds2 Pro: connected",
       "!status quick !battery - !connect release - modes[mode:off mode:anc* mode:adaptive mode:ambient] "
       "eq[eq:normal eq:bassBoost*] - open settings - quit"},
      {"controls not open: submenus and their items disabled",
       with(with_controls(), [](auto& s) { s.control = buds_service::ControlStatus::Synchronizing{}; }),
       "Galaxy Buds2 Pro: connected (controls unavailable)",
       "!status quick !battery - connect release - !modes[!mode:off !mode:anc* !mode:ambient] "
       "!eq[!eq:normal !eq:bassBoost*] - open settings - quit"},
      {"no presets: no equaliser, separator after the modes",
       with(with_controls(), [](auto& s) { s.capabilities->eqPresets.clear(); }),
       "Galaxy Buds2 Pro: connected",
       "!status quick !battery - !connect release - modes[mode:off mode:anc* mode:ambient] - open settings - "
       "quit"},
      {"no modes: no separator before the equaliser",
       with(with_controls(), [](auto& s) { s.capabilities->listeningModes.clear(); }),
       "Galaxy Buds2 Pro: connected",
       "!status quick !battery - !connect release eq[eq:normal eq:bassBoost*] - open settings - quit"},
      {"no current mode or preset: nothing checked",
       with(with_controls(),
            [](auto& s) {
              // With neither a mode nor a preset current, both submenus stay, but no item in
              // either is checked.
              s.device->settings.listeningMode.reset();
              s.device->settings.equalizer.reset();
            }),
       "Galaxy Buds2 Pro: connected",
       "!status quick !battery - !connect release - modes[mode:off mode:anc mode:ambient] "
       "eq[eq:normal eq:bassBoost] - open settings - quit"},
      {"capabilities without a device state: no submenus",
       with(with_controls(), [](auto& s) { s.device.reset(); }), "Galaxy Buds2 Pro: connected",
       "!status quick - !connect release - open settings - quit"},
  };
  for (const auto& c : cases) {
    const auto entries = tray_menu_entries(c.snapshot);
    EXPECT_EQ(shown(entries), c.layout) << c.name;
    // Every case has the same fourteen keys in kSkeleton's order, so a snapshot changes only what
    // entries show and allow, never which entries exist.
    EXPECT_EQ(menu_entry_keys(entries), kSkeleton) << c.name;
    EXPECT_EQ(entry(entries, "status").text, c.status) << c.name;
    // The status text is checked three ways: as the status entry's text, from tray_status_text,
    // and inside the tooltip after "Corvane · ".
    EXPECT_EQ(tray_status_text(c.snapshot), c.status) << c.name;
    EXPECT_EQ(tray_tooltip(c.snapshot), std::string("Corvane · ") + c.status) << c.name;
  }
}

TEST(TrayMenu, FixedTexts) {
  // with_controls gives batteries of 80 and 75 with no case value, hence "L 80% · R 75%".
  const auto entries = tray_menu_entries(with_controls());
  const std::pair<const char*, const char*> texts[] = {
      {"quick", "Quick controls…"},    {"battery", "L 80% · R 75%"}, {"connect", "Connect to Computer"},
      {"release", "Release to Phone"}, {"modes", "Noise control"},   {"eq", "Equalizer"},
      {"open", "Open Corvane…"},       {"settings", "Settings…"},    {"quit", "Quit Corvane"}};
  for (const auto& [id, text] : texts) EXPECT_EQ(entry(entries, id).text, text) << id;
  std::vector<std::string> mode_texts;
  // The children come from the visible tree, so the hidden adaptive mode is absent and three texts
  // remain.
  const auto shown = visible_menu_entries(entries);
  for (const auto& item : entry(shown, "modes").children) mode_texts.push_back(item.text);
  EXPECT_THAT(mode_texts, ::testing::ElementsAre("Off", "Noise cancelling", "Ambient sound"));
}

TEST(TrayMenu, EntriesComeAndGoAsHiddenWhileTheSubmenusHoldEveryModeAndPreset) {
  // Each expected string lists only the entries that come and go, so hidden and shown can be told
  // apart where `shown` would drop them.
  const struct {
    const char* name;
    Snapshot snapshot;
    const char* whole;  // hidden entries in brackets of their own: {...}
  } cases[] = {
      {"adaptive experimental and hidden", with_controls(),
       "battery - modes[mode:off mode:anc {mode:adaptive} mode:ambient] eq[eq:normal eq:bassBoost]"},
      {"experimental shown", with(with_controls(), [](auto& s) { s.settings.show_experimental = true; }),
       "battery - modes[mode:off mode:anc mode:adaptive mode:ambient] eq[eq:normal eq:bassBoost]"},
      {"adaptive confirmed", with(with_controls(), [](auto& s) { s.capabilities->features.pop_back(); }),
       "battery - modes[mode:off mode:anc mode:adaptive mode:ambient] eq[eq:normal eq:bassBoost]"},
      {"capabilities without a device state", with(with_controls(), [](auto& s) { s.device.reset(); }),
       "{battery} {-} {modes[mode:off mode:anc {mode:adaptive} mode:ambient]} {eq[eq:normal eq:bassBoost]}"},
      {"device state without capabilities", with(with_controls(), [](auto& s) { s.capabilities.reset(); }),
       "battery {-} {modes[]} {eq[]}"},
      {"only the adaptive mode, hidden",
       with(with_controls(), [](auto& s) { s.capabilities->listeningModes = {ListeningMode::Adaptive}; }),
       "battery {-} {modes[{mode:adaptive}]} eq[eq:normal eq:bassBoost]"},
      {"no presets", with(with_controls(), [](auto& s) { s.capabilities->eqPresets.clear(); }),
       "battery - modes[mode:off mode:anc {mode:adaptive} mode:ambient] {eq[]}"},
  };
  // The entries that come and go, with what each submenu holds.
  const std::function<std::string(const std::vector<MenuEntry>&, bool)> whole =
      [&](const std::vector<MenuEntry>& entries, bool top) {
        std::string out;
        // Indexes 2 and 6 are fixed by kSkeleton: "0:battery" and "-modes". Submenus pass at any
        // index.
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const MenuEntry& e = entries[i];
          // At the top, the battery line, the separator before the submenus and the submenus.
          if (top && !(i == 2 || i == 6 || e.kind == MenuEntryKind::Submenu)) continue;
          if (!out.empty()) out += ' ';
          // The braces wrap a hidden submenu together with its children, and a hidden child inside
          // a shown submenu gets braces of its own.
          if (!e.visible) out += '{';
          out += e.kind == MenuEntryKind::Separator ? "-" : e.id;
          if (e.kind == MenuEntryKind::Submenu) {
            out += '[';
            out += whole(e.children, false);
            out += ']';
          }
          if (!e.visible) out += '}';
        }
        return out;
      };
  // The lambda is a std::function so that it can call itself for submenus; top is true only on the
  // outer call.
  for (const auto& c : cases) EXPECT_EQ(whole(tray_menu_entries(c.snapshot), true), c.whole) << c.name;
}

TEST(TrayMenu, ItemIdsAreWireNames) {
  const std::pair<EqualizerPreset, const char*> labels[] = {
      {EqualizerPreset::Normal, "Normal"}, {EqualizerPreset::BassBoost, "Bass Boost"},
      {EqualizerPreset::Soft, "Soft"},     {EqualizerPreset::Dynamic, "Dynamic"},
      {EqualizerPreset::Clear, "Clear"},   {EqualizerPreset::TrebleBoost, "Treble Boost"},
      {EqualizerPreset::Custom, "Custom"}};
  for (const auto& [preset, label] : labels) {
    // Ids are the prefix plus the wire name, so setting_for_menu_id can map an id back to the
    // setting it names.
    EXPECT_EQ(equalizer_menu_id(preset), "eq:" + std::string(buds_core::wire_name(preset)));
    EXPECT_EQ(equalizer_menu_label(preset), label);
  }
  // All listening modes are checked for their ids, but only Adaptive for its label.
  for (const auto mode : buds_core::all_values<ListeningMode>()) {
    EXPECT_EQ(listening_mode_menu_id(mode), "mode:" + std::string(buds_core::wire_name(mode)));
  }
  EXPECT_EQ(listening_mode_menu_label(ListeningMode::Adaptive), "Adaptive");
}

TEST(TrayMenu, BatteryText) {
  Snapshot s = with_controls();
  // Reset before each case so that values from the one before do not leak into it.
  s.device->battery = {};
  s.device->battery.left = 80;
  // A missing side shows as "—", and the case part is left out when there is no case value.
  EXPECT_EQ(tray_battery_text(s), "L 80% · R —");
  s.device->battery = {};
  s.device->battery.left = 45;
  s.device->battery.right = 47;
  s.device->battery.case_ = 60;
  s.device->battery.caseIsCurrent = false;
  // A case value that is not current is still shown, with "(last reported)" after it.
  EXPECT_EQ(tray_battery_text(s), "L 45% · R 47% · Case 60% (last reported)");
  s.device->battery.caseIsCurrent = true;
  s.device->battery.left.reset();
  // Once the case value is current the suffix goes; a missing left side still shows "—".
  EXPECT_EQ(tray_battery_text(s), "L — · R 47% · Case 60%");
  s.device.reset();
  // No device state, no battery line at all: nullopt, not an empty string.
  EXPECT_EQ(tray_battery_text(s), std::nullopt);
}

TEST(TrayMenu, LabelEscaping) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tom & Jerry", "Tom && Jerry"},
      {"a&&b", "a&&&&b"},
      {"line\nbreak\ttab\x1b[31m", "line break tab [31m"},
      {"del\x7f", "del "},
      {"c1\xc2\x85next", "c1 next"},
      {"Galaxy Buds2 Pro · é", "Galaxy Buds2 Pro · é"},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(escape_menu_label(raw), escaped) << raw;
  // The tooltip has no mnemonics: only the control characters go.
  Snapshot s = connected_snapshot();
  s.devices[0].model_name.reset();
  s.devices[0].name = "Tom & Jerry\n";
  // Without a model name the Bluetooth name is used; its newline becomes a space, which then
  // stands before the colon.
  EXPECT_EQ(tray_tooltip(s), "Corvane · Tom & Jerry : connected");
}

TEST(TrayQMenu, ActionsFollowTheEntriesWithEscapedLabels) {
  testing::application();
  Snapshot s = with_controls();
  s.devices[0].model_name.reset();
  s.devices[0].name = "Tom & Jerry";
  QMenu menu;
  std::vector<std::string> chosen;
  sync_tray_menu(menu, tray_menu_entries(s), [&](const std::string& id) { chosen.push_back(id); });
  const auto actions = menu.actions();
  // One action for each top-level entry, hidden ones included, matching kSkeleton's fourteen.
  ASSERT_EQ(actions.size(), 14);
  // The QMenu action carries the escaped label, with "&" doubled.
  EXPECT_EQ(actions[0]->text(), "Tom && Jerry: connected");
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[3]->isSeparator());
  EXPECT_EQ(actions[4]->property(kMenuIdProperty).toString(), "connect");
  EXPECT_FALSE(actions[4]->isEnabled());
  QMenu* modes = actions[7]->menu();
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(actions[7]->text(), "Noise control");
  // Adaptive, experimental, is there but hidden.
  ASSERT_EQ(modes->actions().size(), 4);
  EXPECT_FALSE(modes->actions()[2]->isVisible());
  EXPECT_EQ(modes->actions()[2]->property(kMenuIdProperty).toString(), "mode:adaptive");
  // Modes are checkable, and the current one, anc, is the one checked.
  EXPECT_TRUE(modes->actions()[1]->isCheckable());
  EXPECT_TRUE(modes->actions()[1]->isChecked());
  EXPECT_FALSE(modes->actions()[0]->isChecked());
  // Each trigger reports its entry's id; the indexes follow kSkeleton: 5 is release, 13 is quit.
  modes->actions()[3]->trigger();
  actions[5]->trigger();
  actions[13]->trigger();
  EXPECT_THAT(chosen, ::testing::ElementsAre("mode:ambient", "release", "quit"));
}

// The QMenu's layout in the form of `shown`, read from the actions themselves.
std::string menu_layout(const QMenu& menu) {
  std::string out;
  for (const QAction* action : menu.actions()) {
    // Invisible actions are skipped before anything is written, so hidden separators vanish too,
    // as in `shown`.
    if (!action->isVisible()) continue;
    if (!out.empty()) out += ' ';
    if (action->isSeparator()) {
      out += '-';
      continue;
    }
    if (!action->isEnabled()) out += '!';
    out += action->property(kMenuIdProperty).toString().toStdString();
    // A checkable action that is not checked and a plain one both write nothing here.
    if (action->isChecked()) out += '*';
    if (action->menu() != nullptr) out += "[" + menu_layout(*action->menu()) + "]";
  }
  return out;
}

// Counts what the menu and its submenus are told: each is a signal to the hosts of an exported menu.
class MenuChanges : public QObject {
 public:
  // Running totals for all watched menus together; tests reset `changed` themselves between steps.
  int added = 0;
  int removed = 0;
  int changed = 0;

  // Only submenus that already exist when watch is called are watched; one added later would not
  // be counted.
  void watch(QMenu& menu) {
    menu.installEventFilter(this);
    for (QAction* action : menu.actions()) {
      if (action->menu() != nullptr) watch(*action->menu());
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ActionAdded) ++added;
    if (event->type() == QEvent::ActionRemoved) ++removed;
    if (event->type() == QEvent::ActionChanged) ++changed;
    // Returning false lets every event go on to the menu, so counting changes nothing.
    return false;
  }
};

// A QMenu draws its actions' texts as plain text, with "&" as the access-key mark: a name that
// looks like markup shows as the characters it holds, entity and all, and no tooltip shows it.
TEST(TrayQMenu, ANameThatLooksLikeMarkupShowsAsItsCharacters) {
  testing::application();
  constexpr const char* kName = R"(<img src="/dev/zero"> <b>Buds</b> &amp;)";
  Snapshot s = with_controls();
  s.devices[0].model_name = kName;
  QMenu menu;
  sync_tray_menu(menu, tray_menu_entries(s), {});
  ASSERT_FALSE(menu.actions().isEmpty());
  const QString text = menu.actions().first()->text();
  // Only the "&" of "&amp;" is doubled; "<", ">" and quotes stay as they are.
  EXPECT_EQ(text, R"(<img src="/dev/zero"> <b>Buds</b> &&amp;: connected)");
  // As the menu shows it: "&&" is one "&", and no single "&" is left to mark a key.
  QString shown = text;
  shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
  EXPECT_EQ(shown.toStdString(), std::string(kName) + ": connected");
  // With every "&&" removed no "&" remains, so no letter of the name becomes an access key.
  EXPECT_FALSE(QString(text).remove(QStringLiteral("&&")).contains(QLatin1Char('&')));
  // Tooltips stay off, so no action's tooltip can show the name either.
  EXPECT_FALSE(menu.toolTipsVisible());
}

TEST(TrayQMenu, ChangesInPlaceKeepingTheActionOfEachEntryThatStays) {
  testing::application();
  std::vector<std::string> chosen;
  const auto on_chosen = [&](const std::string& id) { chosen.push_back(id); };
  QMenu menu;
  const auto show = [&](const Snapshot& s) {
    sync_tray_menu(menu, tray_menu_entries(s), on_chosen);
    EXPECT_EQ(menu_layout(menu), shown(tray_menu_entries(s)));
  };
  const auto by_id = [&](const QMenu& m, const char* id) {
    for (QAction* action : m.actions()) {
      if (action->property(kMenuIdProperty).toString() == id) return action;
    }
    return static_cast<QAction*>(nullptr);
  };

  // No device state: the battery line and the submenus exist but are hidden, and connect is
  // enabled because the controls are closed.
  const Snapshot closed = with(with_controls(), [](Snapshot& s) {
    s.control = buds_service::ControlStatus::Closed{};
    s.device.reset();
  });
  show(closed);
  const QList<QAction*> first = menu.actions();
  ASSERT_EQ(first.size(), 14);
  QMenu* modes = by_id(menu, "modes")->menu();
  ASSERT_NE(modes, nullptr);
  const QList<QAction*> mode_actions = modes->actions();

  // The controls open: the battery line and the submenus are shown, and no action comes or goes.
  MenuChanges changes;
  changes.watch(menu);
  // Opening the controls only shows entries: the action pointers before and after are equal, in
  // both the menu and the submenu.
  show(with_controls());
  EXPECT_EQ(changes.added + changes.removed, 0);
  EXPECT_EQ(menu.actions(), first);
  EXPECT_EQ(modes->actions(), mode_actions);

  // One label changed is one change told, and nothing added or removed.
  changes.changed = 0;
  // Only the battery label differs from the last sync, so exactly one action is told of a change.
  show(with(with_controls(), [](Snapshot& s) { s.device->battery.left = 79; }));
  EXPECT_EQ(changes.changed, 1);
  EXPECT_EQ(changes.added + changes.removed, 0);
  // A check mark that moves: the two items it leaves and reaches.
  changes.changed = 0;
  show(with(with_controls(), [](Snapshot& s) {
    // The battery stays at 79, as in the step before, so that only the two check marks count: anc
    // unchecked and off checked.
    s.device->battery.left = 79;
    s.device->settings.listeningMode = ListeningMode::Off;
  }));
  EXPECT_EQ(changes.changed, 2);
  EXPECT_EQ(changes.added + changes.removed, 0);
  EXPECT_EQ(modes->actions(), mode_actions);

  // Another order of the same modes moves the actions, which keep who they are.
  show(with(with_controls(), [](Snapshot& s) {
    // Adaptive is not in this list, so the submenu drops from four actions to three; each one left
    // is an earlier action moved, not a new one.
    s.capabilities->listeningModes = {ListeningMode::Ambient, ListeningMode::Anc, ListeningMode::Off};
  }));
  EXPECT_EQ(by_id(menu, "modes")->menu(), modes);
  EXPECT_EQ(modes->actions().size(), 3);
  for (const QAction* action : modes->actions()) EXPECT_TRUE(mode_actions.contains(action));
  // Moved entries still act.
  for (QAction* action : modes->actions()) action->trigger();
  // Triggered in their new order, they report the ids of their own entries.
  EXPECT_THAT(chosen, ::testing::ElementsAre("mode:ambient", "mode:anc", "mode:off"));
  chosen.clear();

  // Back to no device state: the battery line and the submenus are hidden, the actions the first.
  show(closed);
  // The top-level actions are still the very ones from the first sync.
  EXPECT_EQ(menu.actions(), first);
  // Connect at index 4 is enabled again now that the controls are closed; quit is at 13.
  menu.actions()[4]->trigger();
  menu.actions()[13]->trigger();
  EXPECT_THAT(chosen, ::testing::ElementsAre("connect", "quit"));
}

TEST(TrayQMenu, ModesAndPresetsAreRadioItemsWhoseMarksTheModelMoves) {
  testing::application();
  std::vector<std::string> chosen;
  QMenu menu;
  const auto show = [&](const Snapshot& s) {
    sync_tray_menu(menu, tray_menu_entries(s), [&](const std::string& id) { chosen.push_back(id); });
  };
  const auto submenu = [&](const char* id) {
    for (QAction* action : menu.actions()) {
      if (action->property(kMenuIdProperty).toString() == id) return action->menu();
    }
    return static_cast<QMenu*>(nullptr);
  };
  // What the user sees: the visible entries, and which is marked.
  const auto shown = [](const QMenu& m) {
    QList<QAction*> out;
    for (QAction* action : m.actions()) {
      if (action->isVisible()) out.append(action);
    }
    return out;
  };
  const auto marks = [&](const QMenu& m) {
    std::string out;
    for (const QAction* action : shown(m)) out += action->isChecked() ? '*' : '.';
    return out;
  };
  show(with_controls());
  QMenu* modes = submenu("modes");
  QMenu* presets = submenu("eq");
  ASSERT_TRUE(modes && presets);
  // One exclusive group per submenu.
  QActionGroup* mode_group = modes->actions()[0]->actionGroup();
  ASSERT_NE(mode_group, nullptr);
  EXPECT_TRUE(mode_group->isExclusive());
  for (const QAction* action : modes->actions()) EXPECT_EQ(action->actionGroup(), mode_group);
  ASSERT_NE(presets->actions()[0]->actionGroup(), nullptr);
  EXPECT_NE(presets->actions()[0]->actionGroup(), mode_group);
  // Visible modes are off, anc and ambient; only anc is checked.
  EXPECT_EQ(marks(*modes), ".*.");

  // The checked entry clicked: still checked. Another one: the mark stays with the model until the
  // service has taken the change, and goes nowhere if it refuses.
  shown(*modes)[1]->trigger();
  EXPECT_EQ(marks(*modes), ".*.");
  // Triggering another entry reports it, but the mark does not move until a synced snapshot says
  // so.
  shown(*modes)[2]->trigger();
  EXPECT_EQ(marks(*modes), ".*.");
  shown(*presets)[0]->trigger();
  EXPECT_EQ(marks(*presets), ".*");
  // Every trigger was reported, the checked one included.
  EXPECT_THAT(chosen, ::testing::ElementsAre("mode:anc", "mode:ambient", "eq:normal"));
  show(with(with_controls(), [](Snapshot& s) { s.device->settings.listeningMode = ListeningMode::Ambient; }));
  // The model now names ambient, and the mark moves to it.
  EXPECT_EQ(marks(*modes), "..*");
  // Refused: the same model again leaves the mark where it is.
  shown(*modes)[0]->trigger();
  show(with(with_controls(), [](Snapshot& s) { s.device->settings.listeningMode = ListeningMode::Ambient; }));
  EXPECT_EQ(marks(*modes), "..*");
}

}  // namespace
}  // namespace corvane
