#pragma once

#include <QRect>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "buds_service/events.hpp"
#include "buds_service/service.hpp"
#include "buds_service/settings.hpp"
#include "corvane_integration/desktop_facilities.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

// The shell's window functions and channels that the desktop facilities act through.
struct ShellHooks {
  // Main thread: the quick panel under the icon (none: the top right of the work area).
  std::function<void(std::optional<QRect>)> show_quick_panel;
  std::function<bool()> quick_panel_visible;
  std::function<void()> hide_quick_panel;
  // When the quick panel last hid itself on losing the focus.
  std::function<std::optional<std::chrono::steady_clock::time_point>()> last_auto_hide;
  std::function<void()> reveal_main_window;
  // Reveals the main window and switches it to the settings page.
  std::function<void()> open_settings_page;
  std::function<void()> quit;
  // From a task: whether the main window is showing, as the main thread answers; none when it
  // cannot tell.
  std::function<std::optional<bool>()> main_window_visible;
  // Any thread: an event straight to the windows (the settings effects' error events).
  std::function<void(const buds_service::AppEvent&)> publish;
};

// The desktop facilities joined to the service and the shell: the status-bar item and its
// actions, the shortcuts and their actions, the settings effects, the event forwarder's desktop
// branches and the system watcher. Made and used on the main thread; lives until the run time's
// tasks have ended.
class DesktopIntegration {
 public:
  DesktopIntegration(runtime::Runtime& rt, buds_service::Service service, ShellHooks hooks,
                     runtime::Logger log, Desktop::Options options);

  // Builds the status-bar item from a fresh snapshot without waiting; `on_ready` runs once on the
  // main thread with whether a host shows it (Desktop::create_tray).
  void build_tray(std::function<void(bool)> on_ready);

  // Login item and global shortcuts as the settings ask; each problem goes to the windows as an
  // error event.
  void apply_settings_effects(const buds_service::AppSettings& settings);

  // For the event forwarder: run for every event before it goes to the windows, and after each
  // burst.
  void on_event(const buds_service::AppEvent& event);
  void refresh_tray();

  // Starts the system watcher on the run time.
  void start_watcher();

  [[nodiscard]] Desktop& desktop() { return desktop_; }

 private:
  void on_tray_click(QRect icon);
  void on_menu(const std::string& id);
  void on_shortcut(ShortcutAction action);
  [[nodiscard]] ActionSinks action_sinks();

  runtime::Runtime& rt_;
  buds_service::Service service_;
  ShellHooks hooks_;
  runtime::Logger log_;
  Desktop desktop_;
  const DesktopEventSinks event_sinks_;
};

}  // namespace corvane
