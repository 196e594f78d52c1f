/*
 * Turns service outcomes, errors and notices into a notification title and body, and shows them
 * through the freedesktop notification service over D-Bus. show queues the request onto the thread
 * of the context object. start then asks the server for its capabilities, and send issues Notify,
 * escaping the body only when the server offers body markup. Both D-Bus calls are asynchronous:
 * watchers parented to the context pass each reply to the next step, and on each path Done is
 * called once with the result.
 */
#include "corvane_integration/notifications.hpp"

#include <fmt/format.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>
#include <type_traits>
#include <utility>
#include <variant>

#include "corvane_integration/markup.hpp"
#include "corvane_integration/peer_text.hpp"

namespace corvane {

namespace {

using buds_automation::HandoffOutcome;

constexpr auto kService = "org.freedesktop.Notifications";
constexpr auto kPath = "/org/freedesktop/Notifications";
constexpr auto kInterface = "org.freedesktop.Notifications";

// Case, and any value not listed, falls through to "Charging case".
std::string_view part_name(buds_service::BatteryPart part) {
  switch (part) {
    case buds_service::BatteryPart::Left:
      return "Left earbud";
    case buds_service::BatteryPart::Right:
      return "Right earbud";
    case buds_service::BatteryPart::Case:
      break;
  }
  return "Charging case";
}

}  // namespace

// The static_assert in the final branch makes any outcome alternative not handled above fail to
// compile.
NotificationText outcome_notification(const HandoffOutcome& outcome) {
  return std::visit(
      [](const auto& value) -> NotificationText {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, HandoffOutcome::Connected>) {
          if (value.control) return {"Connected", "Your earbuds are connected to this computer."};
          // Connected without control means audio only; the body is the control error, or a
          // default line when there is none.
          return {"Audio connected", value.control_error.value_or("Earbud controls are unavailable.")};
        } else if constexpr (std::is_same_v<T, HandoffOutcome::ConnectFailed>) {
          return {"Couldn't connect", value.reason};
        } else if constexpr (std::is_same_v<T, HandoffOutcome::Released>) {
          return {"Released", "Disconnected from computer. Your phone can now reconnect."};
        } else if constexpr (std::is_same_v<T, HandoffOutcome::ReleaseUnverified>) {
          return {"Release not confirmed", value.detail};
        } else if constexpr (std::is_same_v<T, HandoffOutcome::ReleaseUnsupported>) {
          return {"Release manually", value.manual_steps};
        } else {
          static_assert(std::is_same_v<T, HandoffOutcome::ReleaseFailed>);
          return {"Couldn't release", value.reason};
        }
      },
      outcome.value);
}

NotificationText error_notification(const buds_service::ServiceError& error) {
  return {"Corvane", error.message};
}

NotificationText low_battery_notification(buds_service::BatteryPart part, std::uint8_t level) {
  // For example, Left at level 20 gives "Left earbud battery low" and "20% remaining."
  return {fmt::format("{} battery low", part_name(part)), fmt::format("{}% remaining.", level)};
}

NotificationText suggest_connect_notification(std::string_view app) {
  return {fmt::format("{} started", app), "Use Connect to Computer in the menu to switch your earbuds here."};
}

std::optional<NotificationText> notice_notification(const buds_service::Notice& notice,
                                                    const buds_service::AppSettings& settings) {
  using buds_service::Notice;
  if (const auto* low = std::get_if<Notice::LowBattery>(&notice.value)) {
    // Low-battery notices obey the user's setting, suggest-connect notices are always shown, and
    // any other notice kind gives nullopt.
    if (!settings.notifications.low_battery) return std::nullopt;
    return low_battery_notification(low->part, low->level);
  }
  if (const auto* suggest = std::get_if<Notice::SuggestConnect>(&notice.value)) {
    return suggest_connect_notification(suggest->app);
  }
  return std::nullopt;
}

// A failure is only logged at debug level and is never reported to the caller.
void notify(Notifier& notifier, const runtime::Logger& log, const NotificationText& text) {
  notifier.show(text, [log](const std::expected<void, std::string>& shown) {
    // The server's own words: a field, escaped and cut.
    if (!shown)
      log.debug("corvane_lib::events", "notification not shown",
                runtime::field("error", runtime::display(peer_text(shown.error()))));
  });
}

// context_ is a heap QObject created here, so it belongs to the constructing thread; the queued
// calls and the reply watchers run on that thread's event loop.
FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QString app_name, int timeout_ms)
    : bus_(std::move(bus)),
      app_name_(std::move(app_name)),
      timeout_ms_(timeout_ms),
      context_(std::make_unique<QObject>()) {}

// The watchers of calls still out go with the context, unanswered.
FreedesktopNotifier::~FreedesktopNotifier() = default;

void FreedesktopNotifier::show(const NotificationText& text, Done done) {
  // The queued lambda copies text and runs start later on the context's thread; if the context is
  // destroyed first, the call is discarded and done is never called.
  QMetaObject::invokeMethod(
      context_.get(), [this, text, done = std::move(done)]() mutable { start(text, std::move(done)); },
      Qt::QueuedConnection);
}

void FreedesktopNotifier::start(const NotificationText& text, Done done) {
  // Without a bus connection, the request fails at once and no D-Bus call is made.
  if (!bus_.isConnected()) {
    done(std::unexpected(std::string("no session bus")));
    return;
  }
  // Asked every time: a notification server may be replaced while the program runs.
  const auto capabilities =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto with_capabilities = [this, text, done = std::move(done)](const QDBusMessage& reply) mutable {
    if (reply.type() != QDBusMessage::ReplyMessage) {
      done(std::unexpected(dbus_error_text(reply)));
      return;
    }
    // Read by the signature the server sent: any other shape offers no markup.
    const bool markup = reply.signature() == QLatin1String("as") &&
                        reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    // Whether to escape is decided for each notification from this fresh capability reply.
    send(text, markup, std::move(done));
  };
  on_finished(bus_.asyncCall(capabilities, timeout_ms_), std::move(with_capabilities));
}

void FreedesktopNotifier::send(const NotificationText& text, bool body_markup, Done done) {
  // With markup on, a raw & or < in the body would be parsed as markup, so it is escaped;
  // otherwise the text is sent as is.
  const std::string body = body_markup ? escape_markup(text.body) : text.body;
  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // Arguments in Notify order: app name, replaces-id 0 (a new notification), no icon, summary,
  // body, no actions, no hints, and expire timeout -1 (the server's default).
  call << app_name_ << quint32{0} << QString() << QString::fromStdString(text.title)
       << QString::fromStdString(body) << QStringList() << QVariantMap() << qint32{-1};
  on_finished(bus_.asyncCall(call, timeout_ms_), [done = std::move(done)](const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage) {
      done({});
    } else {
      done(std::unexpected(dbus_error_text(reply)));
    }
  });
}

void FreedesktopNotifier::on_finished(const QDBusPendingCall& call,
                                      std::function<void(const QDBusMessage&)> on_reply) {
  // Parenting to the context ties each watcher's lifetime to the notifier.
  auto* watcher = new QDBusPendingCallWatcher(call, context_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, on_reply = std::move(on_reply)] {
                     // deleteLater only defers deletion to the event loop, so watcher->reply() on
                     // the next line still reads a live object.
                     watcher->deleteLater();
                     on_reply(watcher->reply());
                   });
}

}  // namespace corvane
