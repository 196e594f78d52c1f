#include "corvane_integration/tray_host.hpp"

#include <xcb/xcb.h>

#include <QDBusMessage>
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
// A watcher that does not answer soon is taken for none; the item follows when it announces a host.
constexpr int kAnswerMs = 5000;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }  // NOLINT: xcb allocates with malloc
};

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
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, FreeReply> owner(xcb_get_selection_owner_reply(
      connection.get(), xcb_get_selection_owner(connection.get(), atom->atom), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

bool status_notifier_host_registered(const QDBusConnection& bus) {
  if (!bus.isConnected()) return false;
  const QDBusMessage reply =
      bus.call(status_notifier_watcher_property(QStringLiteral("IsStatusNotifierHostRegistered")),
               QDBus::Block, kAnswerMs);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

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

TrayHost find_tray_host(const QDBusConnection& bus) {
  if (status_notifier_host_registered(bus)) return TrayHost::StatusNotifier;
  if (xembed_tray_present()) return TrayHost::XEmbed;
  return TrayHost::None;
}

StatusNotifierWatch::StatusNotifierWatch(QDBusConnection bus, std::function<void()> on_change)
    : watcher_(QString::fromLatin1(kWatcherService), bus, QDBusServiceWatcher::WatchForOwnerChange),
      on_change_(std::move(on_change)) {
  // A new owner, also one that takes the name over from another without a gap.
  QObject::connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                   [this](const QString&, const QString&, const QString& new_owner) {
                     if (!new_owner.isEmpty()) on_change_();
                   });
  bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
              QString::fromLatin1(kWatcherInterface), QStringLiteral("StatusNotifierHostRegistered"), this,
              SLOT(host_registered()));
}

void StatusNotifierWatch::host_registered() { on_change_(); }

}  // namespace corvane
