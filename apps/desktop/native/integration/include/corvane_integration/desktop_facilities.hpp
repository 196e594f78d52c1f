#pragma once

#include <QDBusConnection>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buds_service/error.hpp"
#include "buds_service/service.hpp"
#include "buds_service/settings.hpp"
#include "corvane_integration/desktop_events.hpp"
#include "corvane_integration/earbud_actions.hpp"
#include "corvane_integration/global_shortcuts.hpp"
#include "corvane_integration/login_item.hpp"
#include "corvane_integration/notifications.hpp"
#include "corvane_integration/settings_effects.hpp"
#include "corvane_integration/system_watch_loop.hpp"
#include "corvane_integration/tray_host.hpp"
#include "corvane_integration/tray_item.hpp"
#include "corvane_integration/tray_registration.hpp"
#include "runtime/log.hpp"

namespace corvane {

// The desktop facilities of one running program, made on the main thread by the set-up hook: the
// status-bar item, notifications, the login item, the global shortcuts and the system watcher's
// sources. Facilities the desktop lacks (no status-notifier host, no X display) are absent, and
// what needs them says so. The run time's tasks must have ended before it goes.
class Desktop {
 public:
  struct Options {
    // The login item's command line: the program and "--background".
    std::vector<std::string> login_command;
    // None: from XDG_CONFIG_HOME and HOME.
    std::optional<std::filesystem::path> autostart_dir;
    QDBusConnection bus = QDBusConnection::sessionBus();
    TrayRegistrationOptions tray_registration;
  };

  Desktop(runtime::Logger log, Options options);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Builds the status-bar item from `snapshot()`; false, with the WARN line "system tray
  // unavailable: {}", when it cannot be built now. Then the item follows as soon as a status-notifier
  // host appears (the panel started after the program, as at login). Once built, it is kept
  // registered with each watcher that comes. Waits, within the registration's answer time, for the
  // watcher's answer whether a host is registered; never again after that.
  bool create_tray(std::function<buds_service::Snapshot()> snapshot, TrayItem::Handlers handlers);
  // Null without a status-bar item.
  [[nodiscard]] TrayItem* tray() { return tray_.get(); }

  [[nodiscard]] const std::shared_ptr<Notifier>& notifier() const { return notifier_; }

  // The login item and the global shortcuts as the settings ask; the problems to publish to the
  // windows as error events (code invalidArgument). The theme is the windows' own.
  [[nodiscard]] std::vector<buds_service::ServiceError> apply_settings_effects(
      const buds_service::AppSettings& settings);

  // Calls `on_action` on the main thread for each press of a registered shortcut.
  void listen_shortcuts(std::function<void(ShortcutAction)> on_action);

  // Rebuilds the status-bar menu, badge and tooltip from a fresh snapshot, handed to the main thread
  // without waiting. Any thread; nothing without a status-bar item.
  void refresh_tray(const buds_service::Service& service);

  // What the earbud actions report to; `main_window_visible` is asked from the action's task.
  [[nodiscard]] ActionSinks action_sinks(const buds_service::Service& service,
                                         std::function<std::optional<bool>()> main_window_visible);

  // The event forwarder's badge and notification branches for this service; the badge follows
  // once the status-bar item exists.
  [[nodiscard]] DesktopEventSinks event_sinks(const buds_service::Service& service);

  // The system watcher's inputs for this service: the X idle time when there is a display, the
  // user's processes from /proc.
  [[nodiscard]] SystemWatchInputs system_watch_inputs(const buds_service::Service& service) const;

 private:
  runtime::Logger log_;
  std::shared_ptr<Notifier> notifier_;
  std::unique_ptr<LoginItem> login_item_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  X11GlobalShortcuts* x11_shortcuts_ = nullptr;  // the same object, when it is the X one
  std::shared_ptr<ShortcutMap> shortcut_map_ = std::make_shared<ShortcutMap>();
  std::shared_ptr<IdleSource> idle_;
  // Builds the status-bar item if the host found can show it; the reason otherwise.
  std::expected<void, std::string> build_tray(TrayHostAnswer host);
  // The watcher or a host came.
  void tray_host_changed();

  QDBusConnection bus_;
  std::function<buds_service::Snapshot()> tray_snapshot_;
  TrayItem::Handlers tray_handlers_;
  TrayRegistrationOptions tray_registration_options_;
  std::unique_ptr<StatusNotifierWatch> tray_watch_;
  std::unique_ptr<TrayItem> tray_;
  // Goes before the item it registers.
  std::unique_ptr<TrayRegistration> tray_registration_;
  // The item as tasks see it: set once it exists, read from any thread.
  std::atomic<TrayItem*> shared_tray_{nullptr};
};

}  // namespace corvane
