#pragma once

#include <QMenu>
#include <functional>
#include <string>
#include <vector>

#include "corvane_integration/tray/tray_menu.hpp"

namespace corvane {

// The property of each action that holds its menu id.
inline constexpr const char* kMenuIdProperty = "corvaneMenuId";

// Makes `menu` show the entries (main thread), changing only what differs: an action whose entry
// stays keeps its identity and only has its changed label, enabled state or check mark set, so an
// open menu does not flicker. Entries that come or go are inserted or removed where they stand.
// Labels are escaped for the toolkit; a chosen item calls `on_chosen` with its id. The check items
// of a menu are radio items of one exclusive group, and a click leaves every mark as the last sync
// set it: the model moves it. The actions belong to `menu`.
void sync_tray_menu(QMenu& menu, const std::vector<MenuEntry>& entries,
                    const std::function<void(const std::string&)>& on_chosen);

}  // namespace corvane
