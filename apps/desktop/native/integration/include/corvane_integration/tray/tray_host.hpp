#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <cstdint>
#include <functional>

namespace corvane {

// A call of the status-notifier watcher's own interface, such as "RegisterStatusNotifierItem".
[[nodiscard]] QDBusMessage status_notifier_watcher_call(const QString& member);
// The question for all of the watcher's properties: the items it lists, whether a host shows them.
[[nodiscard]] QDBusMessage status_notifier_watcher_properties();

// What an error answer to a call of the watcher says of it. Gone and Silent come only from the bus
// daemon or our own connection; any error the watcher itself sent is Refused.
enum class WatcherFailure : std::uint8_t {
  // No watcher owns the name (any more).
  Gone,
  // It owns the name but did not answer in time: busy, or hung.
  Silent,
  // It answered with an error, as one whose object is not exported yet.
  Refused,
};
[[nodiscard]] WatcherFailure watcher_failure(const QDBusMessage& error);

// Follows the status-notifier watcher on a bus, on this object's thread: `on_owner` with the
// name's new owner (empty when it has none) whenever it changes, also when one watcher takes the
// name over from another without a gap; `on_host` when a host registers with it or leaves it;
// `on_item` with the name of each item it announces as registered.
class StatusNotifierWatch final : public QObject {
  Q_OBJECT

 public:
  StatusNotifierWatch(QDBusConnection bus, std::function<void(const QString&)> on_owner,
                      std::function<void()> on_host, std::function<void(const QString&)> on_item);

 private Q_SLOTS:
  void host_changed();
  void item_registered(const QString& item);

 private:
  QDBusServiceWatcher watcher_;
  std::function<void(const QString&)> on_owner_;
  std::function<void()> on_host_;
  std::function<void(const QString&)> on_item_;
};

}  // namespace corvane
