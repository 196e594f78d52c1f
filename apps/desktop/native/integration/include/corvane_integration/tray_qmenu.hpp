#pragma once

#include <QMenu>
#include <functional>
#include <string>
#include <vector>

#include "corvane_integration/tray_menu.hpp"

namespace corvane {

// The property of each action that holds its menu id.
inline constexpr const char* kMenuIdProperty = "corvaneMenuId";

// Appends the entries to `menu` (main thread). Labels are escaped for the toolkit; a chosen item
// calls `on_chosen` with its id. The actions belong to `menu`.
void fill_tray_menu(QMenu& menu, const std::vector<MenuEntry>& entries,
                    const std::function<void(const std::string&)>& on_chosen);

}  // namespace corvane
