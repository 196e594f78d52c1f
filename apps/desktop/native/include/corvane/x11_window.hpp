#pragma once

class QWidget;

namespace corvane {

// Asks the window manager to keep the window on every workspace (X11's _NET_WM_DESKTOP); nothing
// on other windowing systems. Call after each show.
void show_on_all_workspaces(QWidget& window);

// Whether the X server that DISPLAY names accepts a connection.
[[nodiscard]] bool x11_display_reachable();

}  // namespace corvane
