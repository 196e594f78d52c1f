/*
 * Maps the string ids of tray menu entries to commands and settings, and decides what a click on
 * the tray icon does to the quick panel.
 */
#include "corvane_integration/tray/tray_actions.hpp"

#include "buds_core/enum_names.hpp"
#include "buds_core/types.hpp"

namespace corvane {

MenuCommand menu_command(std::string_view id) {
  if (id == "settings") return MenuCommand::Settings;
  if (id == "quick") return MenuCommand::Quick;
  if (id == "open") return MenuCommand::Open;
  if (id == "quit") return MenuCommand::Quit;
  if (id == "connect") return MenuCommand::Connect;
  if (id == "release") return MenuCommand::Release;
  // Every other id lands here, including the "kind:value" ids that setting_for_menu_id parses.
  return MenuCommand::Setting;
}

std::optional<buds_core::Setting> setting_for_menu_id(std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = id.substr(0, colon);
  const std::string_view value = id.substr(colon + 1);
  if (kind == "mode") {
    const auto mode = buds_core::from_wire_name<buds_core::ListeningMode>(value);
    if (!mode) return std::nullopt;
    return buds_core::Setting::listening_mode(*mode);
  }
  // Only "mode" is tested; any other prefix is read as an equalizer preset name.
  const auto preset = buds_core::from_wire_name<buds_core::EqualizerPreset>(value);
  if (!preset) return std::nullopt;
  return buds_core::Setting::equalizer(*preset);
}

QuickPanelToggle quick_panel_toggle(bool panel_visible,
                                    std::optional<std::chrono::steady_clock::time_point> last_auto_hide,
                                    std::chrono::steady_clock::time_point now,
                                    std::chrono::milliseconds guard) {
  if (panel_visible) return QuickPanelToggle::Hide;
  // A click soon after an automatic hide does nothing: with a 300 ms guard, a click 120 ms after
  // the hide leaves the panel closed.
  if (last_auto_hide && now - *last_auto_hide < guard) return QuickPanelToggle::Nothing;
  return QuickPanelToggle::Show;
}

}  // namespace corvane
