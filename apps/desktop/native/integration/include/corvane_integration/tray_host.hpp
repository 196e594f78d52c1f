#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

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

// What an error answer to a call of the watcher says of it.
enum class WatcherFailure : std::uint8_t {
  // No watcher owns the name (any more).
  Gone,
  // It owns the name but did not answer in time: busy, or hung.
  Silent,
  // It answered with an error, as one whose object is not exported yet.
  Refused,
};
[[nodiscard]] WatcherFailure watcher_failure(const QDBusMessage& error);

// What can show a status-bar item, asked of the bus and the X display directly; an error when a
// watcher owns its name but does not answer within `answer`, since Qt's own questions would then
// hang on it. Qt's own test must not run before a host exists: it keeps its first answer for the
// life of the process, so an item asked for before the panel has started would never reach it.
using TrayHostAnswer = std::expected<TrayHost, std::string>;
// Waits for the watcher's answer: only at start, before anything is shown.
[[nodiscard]] TrayHostAnswer find_tray_host(const QDBusConnection& bus, std::chrono::milliseconds answer);
// Without waiting: `done` runs with the answer on `context`'s thread, unless `context` has gone.
void find_tray_host_later(const QDBusConnection& bus, std::chrono::milliseconds answer, QObject& context,
                          std::function<void(TrayHostAnswer)> done);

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
