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

// Makes `menu` show the entries (main thread), changing only what differs: an action whose entry
// stays keeps its identity and only has its changed label, enabled state or check mark set, so an
// exported menu tells its hosts of one change as one property update, and their copies keep valid
// item ids. Entries that come or go are inserted or removed where they stand. Labels are escaped
// for their reader; a chosen item calls `on_chosen` with its id. The actions belong to `menu`.
void sync_tray_menu(QMenu& menu, const std::vector<MenuEntry>& entries,
                    const std::function<void(const std::string&)>& on_chosen, MenuLabels labels);

}  // namespace corvane
