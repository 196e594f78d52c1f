#pragma once

#include <QMenu>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvane_integration/tray_menu.hpp"

namespace corvane {

// The property of each action that holds its menu id.
inline constexpr const char* kMenuIdProperty = "corvaneMenuId";

// Who reads the labels: the toolkit drawing the menu itself, or the panel it is exported to over
// D-Bus.
enum class MenuLabels : std::uint8_t { Drawn, Exported };

// Appends the entries to `menu` (main thread). Labels are escaped for their reader; a chosen item
// calls `on_chosen` with its id. The actions belong to `menu`.
void fill_tray_menu(QMenu& menu, const std::vector<MenuEntry>& entries,
                    const std::function<void(const std::string&)>& on_chosen, MenuLabels labels);

}  // namespace corvane
