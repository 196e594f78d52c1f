#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "buds_core/setting.hpp"

namespace corvane {

// Where a chosen menu item is handled: the window items on the main thread, the rest by the
// menu-action task.
enum class MenuCommand : std::uint8_t { Settings, Quick, Open, Quit, Connect, Release, Setting };

[[nodiscard]] MenuCommand menu_command(std::string_view id);

// The setting a "mode:{wire name}" or "eq:{wire name}" id stands for, read through the wire-name
// tables; any prefix but "mode" means the equaliser. None for an id without ":" or an unknown name.
[[nodiscard]] std::optional<buds_core::Setting> setting_for_menu_id(std::string_view id);

// What a click on the status-bar icon does to the quick panel.
enum class QuickPanelToggle : std::uint8_t { Nothing, Hide, Show };

// A click right after the panel hid itself (it lost the focus to that very click) must not bring it
// back; the panel's own hide and the click arrive in either order.
inline constexpr std::chrono::milliseconds kQuickPanelReopenGuard{300};

[[nodiscard]] QuickPanelToggle quick_panel_toggle(
    bool panel_visible, std::optional<std::chrono::steady_clock::time_point> last_auto_hide,
    std::chrono::steady_clock::time_point now, std::chrono::milliseconds guard = kQuickPanelReopenGuard);

}  // namespace corvane
