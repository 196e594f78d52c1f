/*
 * Turns a service Snapshot into tray text and a tree of MenuEntry values: a status line, a battery
 * line, connect and release items, the noise-control and equalizer submenus, and fixed items. Enum
 * values map to menu ids and labels through tables indexed by enum_index. tray_menu_entries builds
 * the whole tree with hidden entries left in place, visible_menu_entries prunes it, and
 * menu_entry_keys gives each entry a key built from its kind and id. The replace and escape
 * helpers turn control characters into spaces before text reaches a tooltip or a menu label.
 */
#include "corvane_integration/tray/tray_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "buds_core/enum_names.hpp"

namespace corvane {

namespace {

using buds_bluetooth::AdapterStateKind;
using buds_core::EqualizerPreset;
using buds_core::ListeningMode;
using buds_service::ControlStatusKind;
using buds_service::LinkState;
using buds_service::Operation;
using buds_service::Snapshot;

// Each table is indexed by enum_index, so its order must follow the enum's index order; the
// static_asserts below check only the counts.
constexpr std::array<std::string_view, 4> kModeIds{"mode:off", "mode:anc", "mode:ambient", "mode:adaptive"};
constexpr std::array<std::string_view, 4> kModeLabels{"Off", "Noise cancelling", "Ambient sound", "Adaptive"};
constexpr std::array<std::string_view, 7> kEqIds{"eq:normal", "eq:bassBoost",   "eq:soft",  "eq:dynamic",
                                                 "eq:clear",  "eq:trebleBoost", "eq:custom"};
constexpr std::array<std::string_view, 7> kEqLabels{"Normal", "Bass Boost",   "Soft",  "Dynamic",
                                                    "Clear",  "Treble Boost", "Custom"};
static_assert(kModeIds.size() == buds_core::enum_count<ListeningMode>);
static_assert(kEqIds.size() == buds_core::enum_count<EqualizerPreset>);

// An index past the table gives an empty view instead of reading out of bounds, so a value at
// index 7 in the four-entry mode table yields "".
template <std::size_t N, class E>
std::string_view lookup(const std::array<std::string_view, N>& table, E value) {
  const auto i = buds_core::enum_index(value);
  return i < N ? table[i] : std::string_view{};
}

bool controls_open(const Snapshot& snapshot) { return snapshot.control.kind() == ControlStatusKind::Open; }

// Connect and release are disabled while the adapter is anything but powered on, while an
// operation is already running, or while no device is selected.
bool blocked(const Snapshot& snapshot) {
  return snapshot.adapter.kind() != AdapterStateKind::PoweredOn || snapshot.operation.has_value() ||
         !snapshot.selected.has_value();
}

// Only the first AdaptiveMode entry counts; with no entry the mode is not experimental and is
// never hidden.
bool adaptive_experimental(const buds_core::Capabilities& capabilities) {
  const auto it =
      std::find_if(capabilities.features.begin(), capabilities.features.end(),
                   [](const auto& entry) { return entry.feature == buds_core::Feature::AdaptiveMode; });
  return it != capabilities.features.end() && it->confidence == buds_core::Confidence::Experimental;
}

// A running operation outranks the link, so a connect in progress reads "connecting…" whatever the
// link says; Unknown, Connecting and Disconnecting fall through to "status unknown".
std::string state_word(const Snapshot& snapshot) {
  if (snapshot.operation == Operation::ConnectingToComputer) return "connecting…";
  if (snapshot.operation == Operation::ReleasingToPhone) return "releasing…";
  switch (snapshot.link) {
    case LinkState::Disconnected:
      return snapshot.released_to_phone ? "released to phone" : "not connected";
    case LinkState::Connected:
      return controls_open(snapshot) ? "connected" : "connected (controls unavailable)";
    case LinkState::Unknown:
    case LinkState::Connecting:
    case LinkState::Disconnecting:
      break;
  }
  return "status unknown";
}

// An absent level shows as a dash, never as 0%.
std::string percent_or_dash(const std::optional<std::uint8_t>& level) {
  return level ? fmt::format("{}%", *level) : std::string("—");
}

// The fields are in the order kind, id, text, enabled, checked, children, visible; plain items
// start unchecked, childless and visible.
MenuEntry item(std::string id, std::string text, bool enabled) {
  return {MenuEntryKind::Item, std::move(id), std::move(text), enabled, false, {}, true};
}

MenuEntry separator() { return {MenuEntryKind::Separator, {}, {}, true, false, {}, true}; }

MenuEntry check_item(std::string_view id, std::string_view text, bool enabled, bool checked) {
  return {MenuEntryKind::CheckItem, std::string(id), std::string(text), enabled, checked, {}, true};
}

}  // namespace

std::string_view listening_mode_menu_id(ListeningMode mode) { return lookup(kModeIds, mode); }
std::string_view listening_mode_menu_label(ListeningMode mode) { return lookup(kModeLabels, mode); }
std::string_view equalizer_menu_id(EqualizerPreset preset) { return lookup(kEqIds, preset); }
std::string_view equalizer_menu_label(EqualizerPreset preset) { return lookup(kEqLabels, preset); }

// A powered-off adapter wins over everything else. A selected id that is missing from the device
// list reads like no selection, and the model name is preferred to the device's own name, so model
// "X" connected with controls open gives "X: connected".
std::string tray_status_text(const Snapshot& snapshot) {
  if (snapshot.adapter.kind() != AdapterStateKind::PoweredOn) return "Bluetooth unavailable";
  const auto entry = snapshot.selected ? std::find_if(snapshot.devices.begin(), snapshot.devices.end(),
                                                      [&](const buds_service::DeviceSummary& device) {
                                                        return device.id == *snapshot.selected;
                                                      })
                                       : snapshot.devices.end();
  if (entry == snapshot.devices.end()) return "No paired Galaxy Buds";
  const std::string& label = entry->model_name ? *entry->model_name : entry->name;
  return fmt::format("{}: {}", label, state_word(snapshot));
}

// No device state means no battery line at all. Each bud shows a percentage or a dash, so left 80
// with right absent gives "L 80% · R —"; the case is appended only when reported, marked when it
// is not current.
std::optional<std::string> tray_battery_text(const Snapshot& snapshot) {
  if (!snapshot.device) return std::nullopt;
  const auto& battery = snapshot.device->battery;
  std::string text =
      fmt::format("L {} · R {}", percent_or_dash(battery.left), percent_or_dash(battery.right));
  if (battery.case_) {
    text += fmt::format(" · Case {}%{}", *battery.case_, battery.caseIsCurrent ? "" : " (last reported)");
  }
  return text;
}

// Adaptive is dropped only when it is experimental and the settings do not show experimental
// features; every other mode keeps its place and order.
std::vector<ListeningMode> tray_listening_modes(const std::vector<ListeningMode>& modes,
                                                bool adaptive_is_experimental, const Snapshot& snapshot) {
  const bool hide_adaptive = adaptive_is_experimental && !snapshot.settings.show_experimental;
  std::vector<ListeningMode> kept;
  for (const auto mode : modes) {
    if (mode == ListeningMode::Adaptive && hide_adaptive) continue;
    kept.push_back(mode);
  }
  return kept;
}

// Hidden entries stay in the tree so the set of entries does not shift as visibility changes;
// visible_menu_entries removes them.
std::vector<MenuEntry> tray_menu_entries(const Snapshot& snapshot) {
  const bool is_blocked = blocked(snapshot);
  const bool open = controls_open(snapshot);
  const bool with_state = snapshot.capabilities.has_value() && snapshot.device.has_value();
  auto battery = tray_battery_text(snapshot);

  // Each mode of the capabilities, the filtered ones hidden, and each preset. Without capabilities
  // the submenus are empty and hidden.
  MenuEntry modes{MenuEntryKind::Submenu, "modes", "Noise control", open, false, {}, false};
  MenuEntry presets{MenuEntryKind::Submenu, "eq", "Equalizer", open, false, {}, false};
  if (snapshot.capabilities) {
    const auto& capabilities = *snapshot.capabilities;
    // Without device state nothing is checked; the submenus are hidden in that case anyway by
    // with_state below.
    const auto* settings = snapshot.device ? &snapshot.device->settings : nullptr;
    const auto kept =
        tray_listening_modes(capabilities.listeningModes, adaptive_experimental(capabilities), snapshot);
    for (const auto mode : capabilities.listeningModes) {
      MenuEntry entry = check_item(listening_mode_menu_id(mode), listening_mode_menu_label(mode), open,
                                   settings != nullptr && settings->listeningMode == mode);
      // A filtered mode stays in the submenu, only hidden, and the submenu is visible if any one
      // of its modes is.
      entry.visible = std::ranges::find(kept, mode) != kept.end();
      modes.visible = modes.visible || entry.visible;
      modes.children.push_back(std::move(entry));
    }
    for (const auto preset : capabilities.eqPresets) {
      presets.children.push_back(check_item(equalizer_menu_id(preset), equalizer_menu_label(preset), open,
                                            settings != nullptr && settings->equalizer == preset));
    }
    presets.visible = !presets.children.empty();
  }
  // Both submenus need capabilities and device state together, whatever their children.
  modes.visible = modes.visible && with_state;
  presets.visible = presets.visible && with_state;

  std::vector<MenuEntry> menu;
  menu.push_back(item("status", tray_status_text(snapshot), false));
  menu.push_back(item("quick", "Quick controls…", true));
  // Always added, hidden when there is no battery text, so the entries after it keep their
  // positions.
  menu.push_back(item("battery", battery.value_or(std::string()), false));
  menu.back().visible = battery.has_value();
  menu.push_back(separator());
  // Disabled when blocked, and when the link is connected with controls open; a connected link
  // whose controls are closed can still be connected again.
  menu.push_back(item("connect", "Connect to Computer",
                      !is_blocked && !(snapshot.link == LinkState::Connected && open)));
  // Release needs a link that is not Disconnected and a platform that can drop the link.
  menu.push_back(item("release", "Release to Phone",
                      !is_blocked && snapshot.link != LinkState::Disconnected &&
                          snapshot.platform.bluetooth.can_disconnect_link));
  // The separator goes with "Noise control": none before "Equalizer" alone.
  menu.push_back(separator());
  // Shown only with the noise-control submenu, so a lone equalizer submenu has no separator before
  // it.
  menu.back().visible = modes.visible;
  menu.push_back(std::move(modes));
  menu.push_back(std::move(presets));
  menu.push_back(separator());
  menu.push_back(item("open", "Open Corvane…", true));
  menu.push_back(item("settings", "Settings…", true));
  menu.push_back(separator());
  menu.push_back(item("quit", "Quit Corvane", true));
  return menu;
}

// Recurses into children: a hidden submenu drops with all its children, and a visible one keeps
// only its visible children.
std::vector<MenuEntry> visible_menu_entries(const std::vector<MenuEntry>& entries) {
  std::vector<MenuEntry> shown;
  for (const MenuEntry& entry : entries) {
    if (!entry.visible) continue;
    shown.push_back(entry);
    shown.back().children = visible_menu_entries(entry.children);
  }
  return shown;
}

std::string tray_tooltip(const Snapshot& snapshot) {
  return replace_control_characters(fmt::format("Corvane · {}", tray_status_text(snapshot)));
}

// Works on UTF-8 bytes. C0 controls and DEL become a space, and each two-byte C1 sequence C2 80 to
// C2 9F becomes one space; any other byte, including a C2 not followed by a C1 byte, is copied
// unchanged.
std::string replace_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += ' ';
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F, the C1 controls.
      out += ' ';
      // Skips the second byte of the C1 sequence, already replaced.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Doubles each '&', which a Qt menu label reads as a mnemonic marker, so "A&B" becomes "A&&B".
std::string escape_menu_label(std::string_view text) {
  std::string out;
  for (const char c : replace_control_characters(text)) {
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

// Doubles each '_', the mnemonic marker of a D-Bus menu label, so "a_b" becomes "a__b".
std::string escape_dbus_menu_label(std::string_view text) {
  std::string out;
  for (const char c : replace_control_characters(text)) {
    if (c == '_') out += c;
    out += c;
  }
  return out;
}

// Walks backward so each separator takes the id of the next non-separator entry, or "end" after
// the last one; other entries get their kind's number, a colon and their id. For quick, separator,
// connect the separator's key is "-connect".
std::vector<std::string> menu_entry_keys(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> keys(entries.size());
  std::string next = "end";
  for (std::size_t i = entries.size(); i-- > 0;) {
    const MenuEntry& entry = entries[i];
    if (entry.kind == MenuEntryKind::Separator) {
      keys[i] = "-" + next;
    } else {
      next = entry.id;
      keys[i] = std::to_string(static_cast<int>(entry.kind)) + ":" + next;
    }
  }
  return keys;
}

}  // namespace corvane
