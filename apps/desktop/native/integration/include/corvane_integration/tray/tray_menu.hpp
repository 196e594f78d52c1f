#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_core/types.hpp"
#include "buds_service/snapshot.hpp"

namespace corvane {

enum class MenuEntryKind : std::uint8_t { Item, Separator, Submenu, CheckItem };

// One entry of the status-bar menu as the snapshot dictates it. Texts are as the user reads them;
// the toolkit layer escapes them for its label syntax (escape_menu_label).
struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::Item;
  std::string id;  // empty for separators
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuEntry> children;  // the check items of a submenu
  // Whether the user sees it. An entry that is not shown stays in the menu: hosts that keep a copy
  // then hear of it as a property change, never as a new layout.
  bool visible = true;

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The whole menu for one snapshot, top to bottom: every entry the menu can hold, in the same
// places whatever the snapshot, those not to be seen with `visible` false. A submenu holds every
// mode or preset of the capabilities, and none without capabilities.
[[nodiscard]] std::vector<MenuEntry> tray_menu_entries(const buds_service::Snapshot& snapshot);

// The menu as the user sees it: the visible entries only, in submenus too.
[[nodiscard]] std::vector<MenuEntry> visible_menu_entries(const std::vector<MenuEntry>& entries);

// "Bluetooth unavailable", "No paired Galaxy Buds" or "{label}: {state word}".
[[nodiscard]] std::string tray_status_text(const buds_service::Snapshot& snapshot);

// "L 80% · R — · Case 60% (last reported)"; none without a device state.
[[nodiscard]] std::optional<std::string> tray_battery_text(const buds_service::Snapshot& snapshot);

// The capabilities' modes in their order, without adaptive while it is experimental and the
// settings hide experimental features.
[[nodiscard]] std::vector<buds_core::ListeningMode> tray_listening_modes(
    const std::vector<buds_core::ListeningMode>& modes, bool adaptive_experimental,
    const buds_service::Snapshot& snapshot);

// "mode:" or "eq:" followed by the wire name, and the item's text.
[[nodiscard]] std::string_view listening_mode_menu_id(buds_core::ListeningMode mode);
[[nodiscard]] std::string_view listening_mode_menu_label(buds_core::ListeningMode mode);
[[nodiscard]] std::string_view equalizer_menu_id(buds_core::EqualizerPreset preset);
[[nodiscard]] std::string_view equalizer_menu_label(buds_core::EqualizerPreset preset);

// "Corvane · {status text}", control characters turned into spaces.
[[nodiscard]] std::string tray_tooltip(const buds_service::Snapshot& snapshot);

// Every control character (C0, DEL and C1) becomes a space; the earbuds name themselves, and a
// line break or escape in a label would garble the menu.
[[nodiscard]] std::string replace_control_characters(std::string_view text);

// A menu label as the toolkit reads it: control characters become spaces and "&" is doubled, so a
// name such as "Tom & Jerry" shows its ampersand instead of underlining a mnemonic.
[[nodiscard]] std::string escape_menu_label(std::string_view text);

// A menu label as a panel reads it over dbusmenu, where "_" marks an access key and "__" is an
// underscore: control characters become spaces and "_" is doubled, so "Ana_Buds" keeps its
// underscore.
[[nodiscard]] std::string escape_dbus_menu_label(std::string_view text);

// What identifies each entry across updates: its kind and id, and for a separator the
// id of the entry it stands before (the menu's separators each precede a fixed item).
[[nodiscard]] std::vector<std::string> menu_entry_keys(const std::vector<MenuEntry>& entries);

}  // namespace corvane
