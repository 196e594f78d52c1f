#pragma once

#include <optional>

#include "corvane/placement.hpp"

namespace buds_service {
class Service;
}

namespace corvane {

class App;
class WebWindow;

// Brings the main window to the front (un-minimised, shown, focused) and starts a device refresh.
// Callable from any thread: the window work runs on the main thread.
void reveal_main_window(App& app);

// Hides the quick panel. Callable from any thread.
void hide_quick_window(App& app);

// Places the quick panel under the status-bar icon, or without one at the top right of the work
// area, rounds it and shows it with the focus; starts a device refresh. Callable from any thread.
void show_quick_panel(App& app, std::optional<placement::Anchor> anchor);

// Starts a device refresh on the run time when the service is registered; never waits for it.
void spawn_device_refresh(App& app);

// Gives the quick panel its rounded shape (corner radius 18 points). Main thread only; a null
// window is left alone.
void round_quick_panel(WebWindow* window);

}  // namespace corvane
