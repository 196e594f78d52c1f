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

// Follows the status-notifier watcher on a bus, on this object's thread.
class StatusNotifierWatch final : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    // The name's new owner (empty when it has none) whenever it changes, also when one watcher
    // takes the name over from another without a gap.
    std::function<void(const QString&)> on_owner;
    // A host registered with the watcher, or the watcher says one left.
    std::function<void()> on_host;
    // The name of each item the watcher announces as registered.
    std::function<void(const QString&)> on_item;
    // A connection left the bus: a host may have gone without its watcher saying so, as some do.
    std::function<void()> on_peer_left;
  };

  StatusNotifierWatch(QDBusConnection bus, Handlers handlers);

 private Q_SLOTS:
  void host_changed();
  void item_registered(const QString& item);
  void name_owner_changed(const QString& name, const QString& old_owner, const QString& new_owner);

 private:
  QDBusServiceWatcher watcher_;
  Handlers handlers_;
};

}  // namespace corvane
