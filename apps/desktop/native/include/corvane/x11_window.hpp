#pragma once

class QWidget;

namespace corvane {

// Keeps the quick panel on every workspace and out of the taskbar and the pager (X11's
// _NET_WM_DESKTOP and _NET_WM_STATE); nothing on other windowing systems. Call after each show.
void keep_panel_apart(QWidget& window);

// Whether the X server that DISPLAY names accepts a connection.
[[nodiscard]] bool x11_display_reachable();

// Whether that X server offers direct rendering (DRI3 or DRI2), that is a GPU to draw with. A
// virtual display such as Xvfb offers none.
[[nodiscard]] bool x11_direct_rendering();

}  // namespace corvane
