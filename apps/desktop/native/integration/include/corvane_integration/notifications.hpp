#pragma once

#include <QDBusConnection>
#include <QString>
#include <cstdint>
#include <expected>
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
  virtual ~Notifier() = default;
  [[nodiscard]] virtual std::expected<void, std::string> show(const NotificationText& text) = 0;
};

// Shows it, and logs a failure at DEBUG ("notification not shown: {}") for the caller, who is not
// told.
void notify(Notifier& notifier, const runtime::Logger& log, const NotificationText& text);

// "&", "<", ">", quotes and apostrophes as entities: the body markup of notification servers.
[[nodiscard]] std::string escape_notification_markup(std::string_view text);

// The freedesktop notification service on a D-Bus connection. The body is escaped when the server
// reads markup in bodies (its "body-markup" capability), so texts from the earbuds and from other
// programs show as written. Any thread; each call waits for the server's reply, at most the
// time-out.
class FreedesktopNotifier final : public Notifier {
 public:
  explicit FreedesktopNotifier(QDBusConnection bus, QString app_name = QStringLiteral("Corvane"),
                               int timeout_ms = 5000);

  [[nodiscard]] std::expected<void, std::string> show(const NotificationText& text) override;

 private:
  [[nodiscard]] std::expected<bool, std::string> body_markup();

  QDBusConnection bus_;
  QString app_name_;
  int timeout_ms_;
};

}  // namespace corvane
