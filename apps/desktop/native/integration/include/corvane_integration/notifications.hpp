#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "buds_automation/handoff.hpp"
#include "buds_service/error.hpp"
#include "buds_service/events.hpp"
#include "buds_service/settings.hpp"
#include "runtime/log.hpp"

namespace corvane {

// A notification is a title and a body, both plain text.
struct NotificationText {
  std::string title;
  std::string body;

  friend bool operator==(const NotificationText&, const NotificationText&) = default;
};

// The notification for a hand-off that ended with an outcome.
[[nodiscard]] NotificationText outcome_notification(const buds_automation::HandoffOutcome& outcome);

// "Corvane" with the error's message (never its detail): a menu or shortcut action that failed.
[[nodiscard]] NotificationText error_notification(const buds_service::ServiceError& error);

[[nodiscard]] NotificationText low_battery_notification(buds_service::BatteryPart part, std::uint8_t level);
[[nodiscard]] NotificationText suggest_connect_notification(std::string_view app);

// What a service notice raises: a low battery only while its setting is on, a meeting application
// always, connected and released nothing.
[[nodiscard]] std::optional<NotificationText> notice_notification(const buds_service::Notice& notice,
                                                                  const buds_service::AppSettings& settings);

// Where notifications go.
class Notifier {
 public:
  // Told the outcome of one notification, later, on any thread.
  using Done = std::function<void(std::expected<void, std::string>)>;

  virtual ~Notifier() = default;
  // Hands the notification on and returns at once: the caller never waits for the system.
  virtual void show(const NotificationText& text, Done done) = 0;
};

// Shows it; a failure, whenever it comes, is logged at DEBUG ("notification not shown: {}"), and
// the caller is not told.
void notify(Notifier& notifier, const runtime::Logger& log, const NotificationText& text);

// The freedesktop notification service on a D-Bus connection. The body is escaped when the server
// reads markup in bodies (its "body-markup" capability), so texts from the earbuds and from other
// programs show as written. `show` may be called from any thread; the calls go out from the thread
// that made the notifier, whose event loop takes the replies, each awaited at most the time-out.
// Made and destroyed on that thread.
class FreedesktopNotifier final : public Notifier {
 public:
  explicit FreedesktopNotifier(QDBusConnection bus, QString app_name = QStringLiteral("Corvane"),
                               int timeout_ms = 5000);
  ~FreedesktopNotifier() override;
  FreedesktopNotifier(const FreedesktopNotifier&) = delete;
  FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

  void show(const NotificationText& text, Done done) override;

 private:
  void start(const NotificationText& text, Done done);
  void send(const NotificationText& text, bool body_markup, Done done);
  // Runs `on_reply` with the call's reply (or its error) on the notifier's thread.
  void on_finished(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> on_reply);

  QDBusConnection bus_;
  QString app_name_;
  int timeout_ms_;
  // Lives on the notifier's thread: the calls are started there and their watchers belong to it.
  std::unique_ptr<QObject> context_;
};

}  // namespace corvane
