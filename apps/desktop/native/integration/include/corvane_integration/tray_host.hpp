#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <cstdint>
#include <functional>

namespace corvane {

// What can show a status-bar item now.
enum class TrayHost : std::uint8_t {
  None,
  // A status-notifier host registered with the watcher on the session bus.
  StatusNotifier,
  // No such host, but an XEmbed system tray on the X display.
  XEmbed,
};

// A call of the status-notifier watcher's own interface, such as "RegisterStatusNotifierItem".
[[nodiscard]] QDBusMessage status_notifier_watcher_call(const QString& member);
// The question for one of the watcher's properties, such as "RegisteredStatusNotifierItems".
[[nodiscard]] QDBusMessage status_notifier_watcher_property(const QString& property);

// Asked of the bus and the X display directly. Qt's own test must not run before a host exists:
// it keeps its first answer for the life of the process, so an item asked for before the panel
// has started would never reach it.
[[nodiscard]] TrayHost find_tray_host(const QDBusConnection& bus);

// Follows the status-notifier watcher on a bus: `on_change` runs on this object's thread whenever a
// host may have come, when the watcher starts (or starts again, or another takes its name over) and
// when a host registers with it.
class StatusNotifierWatch final : public QObject {
  Q_OBJECT

 public:
  StatusNotifierWatch(QDBusConnection bus, std::function<void()> on_change);

 private Q_SLOTS:
  void host_registered();

 private:
  QDBusServiceWatcher watcher_;
  std::function<void()> on_change_;
};

}  // namespace corvane
