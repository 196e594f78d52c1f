#include "corvane_integration/tray_registration.hpp"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <algorithm>
#include <string>

#include "corvane_integration/tray_host.hpp"

namespace corvane {

namespace {

constexpr auto kRegistrationTarget = "corvane_lib::tray";
// Qt names an item's connection after the item; it has made a handful by the time it shows one.
constexpr int kItemConnectionsProbed = 256;

}  // namespace

QStringList tray_item_bus_names() {
  QStringList names;
  const QString prefix =
      QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid());
  for (int n = 0; n < kItemConnectionsProbed; ++n) {
    // A lookup among this process's connections: nothing is asked of the bus.
    const QDBusConnection connection(prefix + QString::number(n));
    if (connection.isConnected() &&
        connection.objectRegisteredAt(QStringLiteral("/StatusNotifierItem")) != nullptr)
      names.append(connection.baseService());
  }
  return names;
}

TrayRegistration::TrayRegistration(QDBusConnection bus, runtime::Logger log, TrayRegistrationOptions options)
    : bus_(std::move(bus)), log_(std::move(log)), options_(options) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { ask(); });
}

void TrayRegistration::check() {
  ++round_;
  registrations_ = 0;
  unanswered_ = 0;
  timer_.start(options_.delay);
}

void TrayRegistration::ask() {
  const QDBusMessage get = status_notifier_watcher_property(QStringLiteral("RegisteredStatusNotifierItems"));
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get, answer_ms()), this);
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, round = round_] {
    pending->deleteLater();
    if (round == round_) answered(pending->reply());
  });
}

void TrayRegistration::answered(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    const std::string why = reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString();
    switch (watcher_failure(reply)) {
      case WatcherFailure::Gone:
        // The next watcher starts a round of its own.
        log_.debug(kRegistrationTarget,
                   "the status-notifier watcher went away before it listed the status-bar item");
        return;
      case WatcherFailure::Silent:
        return unanswered(why);
      case WatcherFailure::Refused:
        return not_listed(why);
    }
  }
  const QStringList items = reply.arguments().first().value<QDBusVariant>().variant().toStringList();
  if (items.isEmpty()) return not_listed("it lists no item");
  // Watchers list an item by its bus name, some with its object path after it.
  const QStringList ours = tray_item_bus_names();
  if (std::ranges::any_of(items,
                          [&](const QString& item) { return ours.contains(item.section(u'/', 0, 0)); }))
    return listed();
  not_listed("it lists other items only");
}

void TrayRegistration::listed() {
  if (registrations_ > 0) {
    log_.info(kRegistrationTarget, "the status-notifier watcher lists the status-bar item again",
              runtime::field("registrations", registrations_));
  } else {
    log_.debug(kRegistrationTarget, "the status-notifier watcher lists the status-bar item");
  }
}

void TrayRegistration::not_listed(const std::string& why) {
  if (registrations_ >= options_.attempts) {
    log_.warn(kRegistrationTarget,
              "gave up registering the status-bar item: the status-notifier watcher does not list it",
              runtime::field("reason", why), runtime::field("registrations", registrations_));
    return;
  }
  if (!register_item(why)) return;
  ++registrations_;
  log_.info(kRegistrationTarget,
            "registering the status-bar item again: the status-notifier watcher does not list it",
            runtime::field("reason", why));
  timer_.start(options_.delay);
}

bool TrayRegistration::register_item(const std::string& why) {
  const QStringList ours = tray_item_bus_names();
  if (ours.isEmpty()) {
    log_.warn(kRegistrationTarget, "the status-bar item is not on the bus: it cannot be registered again",
              runtime::field("reason", why));
    return false;
  }
  // Watchers take a bus name given to them as the item's, whoever sends it. The answer is not
  // waited for: the next question tells whether it took.
  QDBusMessage call = status_notifier_watcher_call(QStringLiteral("RegisterStatusNotifierItem"));
  call << ours.first();
  bus_.asyncCall(call, answer_ms());
  return true;
}

void TrayRegistration::unanswered(const std::string& why) {
  if (unanswered_ >= options_.attempts) {
    log_.warn(kRegistrationTarget,
              "gave up asking the status-notifier watcher for its items: it does not answer",
              runtime::field("reason", why), runtime::field("questions", unanswered_ + 1));
    // Qt does not register with a watcher that took the name over: one registration waits in its
    // queue for when it answers again.
    register_item(why);
    return;
  }
  ++unanswered_;
  // Not a sign that the item is missing: nothing is registered with a watcher that is busy or hung.
  log_.debug(kRegistrationTarget, "the status-notifier watcher does not answer: asking again later",
             runtime::field("reason", why));
  timer_.start(options_.delay);
}

}  // namespace corvane
