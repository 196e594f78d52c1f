#include "corvane_integration/tray_registration.hpp"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <memory>
#include <string>

#include "corvane_integration/tray_host.hpp"

namespace corvane {

namespace {

constexpr auto kRegistrationTarget = "corvane_lib::tray";
// A watcher that does not answer by then counts as not listing the item.
constexpr int kItemsAnswerMs = 5000;

}  // namespace

TrayRegistration::TrayRegistration(QDBusConnection bus, std::function<void()> reregister, runtime::Logger log,
                                   TrayRegistrationOptions options)
    : bus_(std::move(bus)), reregister_(std::move(reregister)), log_(std::move(log)), options_(options) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { ask(); });
}

void TrayRegistration::check() {
  ++round_;
  registrations_ = 0;
  timer_.start(options_.delay);
}

void TrayRegistration::ask() {
  const QDBusMessage get = status_notifier_watcher_property(QStringLiteral("RegisteredStatusNotifierItems"));
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get, kItemsAnswerMs), this);
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, round = round_] {
    pending->deleteLater();
    if (round == round_) listed_items(pending->reply());
  });
}

void TrayRegistration::listed_items(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    // Gone again: the next watcher starts a round of its own.
    if (QDBusError(reply).type() == QDBusError::ServiceUnknown ||
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
      log_.debug(kRegistrationTarget,
                 "the status-notifier watcher went away before it listed the status-bar item");
      return;
    }
    return not_listed(reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString());
  }
  const QStringList items = reply.arguments().first().value<QDBusVariant>().variant().toStringList();
  if (items.isEmpty()) return not_listed("it lists no item");
  // Qt registers the item under the unique name of a connection it keeps to itself: the item is
  // ours when the process behind a listed name is this one. Watchers list an item by its bus
  // name, some with its object path after it.
  auto lookup = std::make_shared<Lookup>(Lookup{static_cast<int>(items.size()), {}});
  for (const QString& item : items) {
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    call << item.section(u'/', 0, 0);
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, kItemsAnswerMs), this);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, this,
                     [this, pending, lookup, name = item.section(u'/', 0, 0), round = round_] {
                       pending->deleteLater();
                       if (round != round_) return;
                       const QDBusMessage answer = pending->reply();
                       if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
                           answer.arguments().first().toLongLong() == QCoreApplication::applicationPid())
                         lookup->ours = name;
                       if (--lookup->left > 0) return;
                       if (lookup->ours.isEmpty()) return not_listed("it lists other items only");
                       item_name_ = lookup->ours;
                       listed();
                     });
  }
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
  ++registrations_;
  log_.info(kRegistrationTarget,
            "registering the status-bar item again: the status-notifier watcher does not list it",
            runtime::field("reason", why));
  if (item_name_.isEmpty()) {
    reregister_();
  } else {
    // Watchers take a bus name given to them as the item's, whoever sends it. The answer is not
    // waited for: the next question tells whether it took.
    QDBusMessage call = status_notifier_watcher_call(QStringLiteral("RegisterStatusNotifierItem"));
    call << item_name_;
    bus_.asyncCall(call, kItemsAnswerMs);
  }
  timer_.start(options_.delay);
}

void reregister_tray_icon(QSystemTrayIcon& icon) {
  icon.hide();
  icon.show();
}

}  // namespace corvane
