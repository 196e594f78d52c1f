#pragma once

#include <QDBusConnection>
#include <QTimer>
#include <atomic>
#include <chrono>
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
#include "corvane_integration/tray/tray_host.hpp"
#include "corvane_integration/tray/tray_item.hpp"
#include "corvane_integration/tray/tray_registration.hpp"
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
    // How long the start waits, with the event loop running, for a watcher with a host to list the
    // status-bar item before it counts the item as not ready.
    std::chrono::milliseconds tray_ready_within{5000};
  };

  Desktop(runtime::Logger log, Options options);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Builds the status-bar item from `snapshot()` and keeps it registered with each status-notifier
  // watcher that comes; never waits. While no watcher with a registered host lists the item, it
  // is docked in the XEmbed tray, if there is one. `on_ready` runs once, on this thread: true as
  // soon as a watcher with a registered host lists the item or an XEmbed tray has docked it, false
  // with the WARN line "system tray unavailable: {}" when there is no watcher or no host and no
  // XEmbed tray, or the bound has passed. The item still appears when the watcher answers, a host
  // or an XEmbed tray comes.
  void create_tray(std::function<buds_service::Snapshot()> snapshot, TrayItem::Handlers handlers,
                   std::function<void(bool)> on_ready);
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
  // The registration's or the XEmbed tray's state changed: the ready decision, the XEmbed icon.
  void tray_changed();
  void tray_decided(bool ready);
  void peer_left();

  QDBusConnection bus_;
  TrayRegistrationOptions tray_registration_options_;
  std::chrono::milliseconds tray_ready_within_;
  std::function<void(bool)> on_tray_ready_;
  // Whether the start counted the item as ready; none until decided.
  std::optional<bool> tray_ready_;
  // Once a host shows the item that the start counted as not ready.
  bool tray_shown_late_ = false;
  QTimer tray_ready_bound_;
  std::unique_ptr<TrayItem> tray_;
  std::unique_ptr<TrayRegistration> tray_registration_;
  std::unique_ptr<StatusNotifierWatch> tray_watch_;
  // The item as tasks see it: set once it exists, read from any thread.
  std::atomic<TrayItem*> shared_tray_{nullptr};
};

}  // namespace corvane
