/*
 * Works out which tray host the desktop offers. It asks the status-notifier watcher over D-Bus
 * whether a host is registered, either blocking or through a watcher that calls back on the given
 * context. When the watcher says no, is gone or refuses, it falls back to checking whether some
 * window owns the X11 system-tray selection. Of all D-Bus failures, only a silent watcher turns
 * into an error answer. StatusNotifierWatch runs its callback whenever the watcher name gets a new
 * owner or a host registers, so a caller can ask again.
 */
#include "corvane_integration/tray_host.hpp"

#include <xcb/xcb.h>

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace corvane {

namespace {

constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr auto kWatcherPath = "/StatusNotifierWatcher";
constexpr auto kWatcherInterface = "org.kde.StatusNotifierWatcher";

// Deleter for xcb replies, which the caller owns and must release with free.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }  // NOLINT: xcb allocates with malloc
};

// Opens its own connection to the default display and checks the per-screen selection, so screen 0
// gives _NET_SYSTEM_TRAY_S0. A failed connection, a missing reply or an unowned selection all
// count as no tray.
bool xembed_tray_present() {
  int screen = 0;
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, &screen),
                                                                                &xcb_disconnect);
  if (xcb_connection_has_error(connection.get()) != 0) return false;
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(xcb_intern_atom_reply(
      connection.get(),
      xcb_intern_atom(connection.get(), 1, static_cast<std::uint16_t>(selection.size()), selection.data()),
      nullptr));
  // The atom is interned with only_if_exists set, so a name nobody created comes back as
  // XCB_ATOM_NONE and no tray can own it.
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, FreeReply> owner(xcb_get_selection_owner_reply(
      connection.get(), xcb_get_selection_owner(connection.get(), atom->atom), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

// A reply whose first argument is a variant holding true means a status-notifier host is
// registered. A false answer, a gone watcher or a refusal all fall through to the XEmbed probe;
// only a silent watcher becomes an error that carries the D-Bus message.
TrayHostAnswer tray_host_from(const QDBusMessage& reply) {
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    if (reply.arguments().first().value<QDBusVariant>().variant().toBool()) return TrayHost::StatusNotifier;
  } else if (watcher_failure(reply) == WatcherFailure::Silent) {
    return std::unexpected("the status-notifier watcher does not answer: " +
                           reply.errorMessage().toStdString());
  }
  return xembed_tray_present() ? TrayHost::XEmbed : TrayHost::None;
}

QDBusMessage host_question() {
  return status_notifier_watcher_property(QStringLiteral("IsStatusNotifierHostRegistered"));
}

// Qt's D-Bus calls take their timeout as an int of milliseconds.
int milliseconds(std::chrono::milliseconds duration) { return static_cast<int>(duration.count()); }

}  // namespace

QDBusMessage status_notifier_watcher_call(const QString& member) {
  return QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService),
                                        QString::fromLatin1(kWatcherPath),
                                        QString::fromLatin1(kWatcherInterface), member);
}

QDBusMessage status_notifier_watcher_property(const QString& property) {
  auto get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kWatcherInterface) << property;
  return get;
}

// Sorts failures into three cases. Gone means nobody owns the name, which is also matched by the
// NameHasNoOwner error name. Silent means no reply arrived in time. Anything else counts as
// Refused.
WatcherFailure watcher_failure(const QDBusMessage& error) {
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

TrayHostAnswer find_tray_host(const QDBusConnection& bus, std::chrono::milliseconds answer) {
  return tray_host_from(bus.call(host_question(), QDBus::Block, milliseconds(answer)));
}

void find_tray_host_later(const QDBusConnection& bus, std::chrono::milliseconds answer, QObject& context,
                          std::function<void(TrayHostAnswer)> done) {
  // Parenting to context ties the watcher to it: if context is destroyed first, the watcher and
  // its connection go with it, and done never runs.
  auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(host_question(), milliseconds(answer)), &context);
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, &context, [pending, done = std::move(done)] {
    // Deletion is deferred because the watcher is still emitting finished; its reply is still read
    // on the next line.
    pending->deleteLater();
    done(tray_host_from(pending->reply()));
  });
}

StatusNotifierWatch::StatusNotifierWatch(QDBusConnection bus, std::function<void()> on_change)
    : watcher_(QString::fromLatin1(kWatcherService), bus, QDBusServiceWatcher::WatchForOwnerChange),
      on_change_(std::move(on_change)) {
  // A new owner, also one that takes the name over from another without a gap.
  QObject::connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                   [this](const QString&, const QString&, const QString& new_owner) {
                     // An empty new owner means the watcher left the bus, which is not reported.
                     if (!new_owner.isEmpty()) on_change_();
                   });
  // The signal is hooked by name through the SLOT macro, so host_registered must stay a declared
  // slot on this object.
  bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
              QString::fromLatin1(kWatcherInterface), QStringLiteral("StatusNotifierHostRegistered"), this,
              SLOT(host_registered()));
}

void StatusNotifierWatch::host_registered() { on_change_(); }

}  // namespace corvane
