#include "corvane_integration/tray/tray_host.hpp"

#include <QDBusError>

namespace corvane {

namespace {

constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr auto kWatcherPath = "/StatusNotifierWatcher";
constexpr auto kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr auto kBus = "org.freedesktop.DBus";

}  // namespace

QDBusMessage status_notifier_watcher_call(const QString& member) {
  return QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService),
                                        QString::fromLatin1(kWatcherPath),
                                        QString::fromLatin1(kWatcherInterface), member);
}

QDBusMessage status_notifier_watcher_properties() {
  auto get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
  get << QString::fromLatin1(kWatcherInterface);
  return get;
}

WatcherFailure watcher_failure(const QDBusMessage& error) {
  // Only the bus daemon, or our own connection (no sender), can tell that a watcher is gone or
  // silent: an error the watcher sent is a refusal, whatever it is named, as a watcher may pass on
  // one it met itself.
  if (const QString sender = error.service(); !sender.isEmpty() && sender != QLatin1String(kBus))
    return WatcherFailure::Refused;
  switch (QDBusError(error).type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
      return WatcherFailure::Gone;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
      return WatcherFailure::Silent;
    default:
      return error.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
                 ? WatcherFailure::Gone
                 : WatcherFailure::Refused;
  }
}

StatusNotifierWatch::StatusNotifierWatch(QDBusConnection bus, Handlers handlers)
    : watcher_(QString::fromLatin1(kWatcherService), bus, QDBusServiceWatcher::WatchForOwnerChange),
      handlers_(std::move(handlers)) {
  QObject::connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                   [this](const QString&, const QString&, const QString& new_owner) {
                     if (handlers_.on_owner) handlers_.on_owner(new_owner);
                   });
  bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
              QString::fromLatin1(kWatcherInterface), QStringLiteral("StatusNotifierHostRegistered"), this,
              SLOT(host_changed()));
  bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
              QString::fromLatin1(kWatcherInterface), QStringLiteral("StatusNotifierHostUnregistered"), this,
              SLOT(host_changed()));
  bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
              QString::fromLatin1(kWatcherInterface), QStringLiteral("StatusNotifierItemRegistered"), this,
              SLOT(item_registered(QString)));
  // Only names that lose their owner (an empty new owner), told by the bus itself.
  bus.connect(QString::fromLatin1(kBus), QStringLiteral("/org/freedesktop/DBus"), QString::fromLatin1(kBus),
              QStringLiteral("NameOwnerChanged"), {QString(), QString(), QStringLiteral("")}, QString(), this,
              SLOT(name_owner_changed(QString, QString, QString)));
}

void StatusNotifierWatch::host_changed() {
  if (handlers_.on_host) handlers_.on_host();
}

void StatusNotifierWatch::item_registered(const QString& item) {
  if (handlers_.on_item) handlers_.on_item(item);
}

void StatusNotifierWatch::name_owner_changed(const QString& name, const QString&, const QString& new_owner) {
  // A connection's unique name going is the connection leaving; its other names go with it.
  if (new_owner.isEmpty() && name.startsWith(QLatin1Char(':')) && handlers_.on_peer_left)
    handlers_.on_peer_left();
}

}  // namespace corvane
