/*
 * Checks how handoff outcomes, service errors and notices become notification titles and bodies,
 * how markup is escaped, and how notify logs a notifier's failure. The FreedesktopNotifier tests
 * run on a private session bus with a mock org.freedesktop.Notifications server. Each of those
 * tests calls start_server first and returns early when it skipped or failed. The fixture's shown
 * helper pumps the Qt event loop until the notifier's done callback fires, and notify_calls reads
 * back what the mock received. TearDown drops the connection object before disconnecting that
 * connection by its name.
 */
#include "corvane_integration/notifications.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "corvane_integration/markup.hpp"
#include "runtime/console.hpp"
#include "test_environment.hpp"

namespace corvane {
namespace {

using buds_automation::HandoffOutcome;
using buds_service::BatteryPart;
using buds_service::Notice;

// Each case pairs an outcome with the exact text expected. A Connected outcome without controls
// puts its reason in the body in place of the default sentence, and an empty reason gives an empty
// body rather than the default.
TEST(NotificationTexts, Outcomes) {
  const std::pair<HandoffOutcome, NotificationText> cases[] = {
      {HandoffOutcome::Connected{true, std::nullopt},
       {"Connected", "Your earbuds are connected to this computer."}},
      {HandoffOutcome::Connected{false, std::nullopt},
       {"Audio connected", "Earbud controls are unavailable."}},
      {HandoffOutcome::Connected{false, "The earbuds did not answer in time."},
       {"Audio connected", "The earbuds did not answer in time."}},
      {HandoffOutcome::Connected{false, ""}, {"Audio connected", ""}},
      {HandoffOutcome::ConnectFailed{"Bluetooth is off."}, {"Couldn't connect", "Bluetooth is off."}},
      {HandoffOutcome::Released{}, {"Released", "Disconnected from computer. Your phone can now reconnect."}},
      {HandoffOutcome::ReleaseUnverified{"still linked"}, {"Release not confirmed", "still linked"}},
      {HandoffOutcome::ReleaseUnsupported{"Open Bluetooth settings and disconnect."},
       {"Release manually", "Open Bluetooth settings and disconnect."}},
      {HandoffOutcome::ReleaseFailed{""}, {"Couldn't release", ""}},
  };
  for (const auto& [outcome, text] : cases) EXPECT_EQ(outcome_notification(outcome), text);
}

TEST(NotificationTexts, ErrorsNoticesAndTheirSettings) {
  // The detail "gate taken" is set only to show that it stays out of the notification: the
  // expected text carries the error's message alone.
  auto busy = buds_service::ServiceError::busy();
  busy.detail = "gate taken";
  EXPECT_EQ(
      error_notification(busy),
      (NotificationText{"Corvane", "Another connection operation is still running. Try again in a moment."}));

  buds_service::AppSettings on;
  buds_service::AppSettings off;
  // Only the low-battery switch is turned off, so the two setting objects differ in that one
  // field.
  off.notifications.low_battery = false;
  const std::pair<Notice, NotificationText> shown[] = {
      {Notice::LowBattery{BatteryPart::Left, 10}, {"Left earbud battery low", "10% remaining."}},
      {Notice::LowBattery{BatteryPart::Right, 5}, {"Right earbud battery low", "5% remaining."}},
      {Notice::LowBattery{BatteryPart::Case, 12}, {"Charging case battery low", "12% remaining."}},
      {Notice::SuggestConnect{"Webex"},
       {"Webex started", "Use Connect to Computer in the menu to switch your earbuds here."}},
  };
  for (const auto& [notice, text] : shown) EXPECT_EQ(notice_notification(notice, on), text);
  // With low-battery notifications off, a low-battery notice yields no notification at all rather
  // than an empty one.
  EXPECT_EQ(notice_notification(Notice::LowBattery{BatteryPart::Case, 12}, off), std::nullopt);
  // A meeting application is suggested whatever the settings say.
  EXPECT_EQ(notice_notification(Notice::SuggestConnect{"Webex"}, off)->title, "Webex started");
  // Connection and release notices never produce a notification here, even with every setting at
  // its default.
  EXPECT_EQ(notice_notification(Notice::Connected{"Buds", true}, on), std::nullopt);
  EXPECT_EQ(notice_notification(Notice::Released{true}, on), std::nullopt);
}

TEST(NotificationTexts, MarkupEscape) {
  // All five markup characters are replaced: angle brackets, ampersand, double quote and
  // apostrophe.
  EXPECT_EQ(escape_markup(R"(<b>Tom & "Jerry's"</b>)"),
            "&lt;b&gt;Tom &amp; &quot;Jerry&apos;s&quot;&lt;/b&gt;");
  // Non-ASCII text such as the middle dot passes through unchanged.
  EXPECT_EQ(escape_markup("plain · text"), "plain · text");
}

// Keeps two views of each log record that has a message: a plain "target message name=value ..."
// line for exact comparison, and the line as format_console_line renders it. Records without a
// message are skipped.
class CountingSubscriber final : public runtime::Subscriber {
 public:
  void on_record(const runtime::Record& record) noexcept override {
    if (!record.message) return;
    std::string line = std::string(record.target) + " " + std::string(*record.message);
    for (const auto& field : record.fields) {
      line += ' ';
      line += field.name;
      line += '=';
      line += field.value;
    }
    lines.push_back(std::move(line));
    console.push_back(runtime::format_console_line(record, true));
  }
  std::vector<std::string> lines;
  // As the console shows them, colours on.
  std::vector<std::string> console;
};

// Reports its fixed error to done before show returns, so the failure path in notify runs inside
// the notify call itself.
class FailingNotifier final : public Notifier {
 public:
  explicit FailingNotifier(std::string error) : error_(std::move(error)) {}
  void show(const NotificationText&, Done done) override { done(std::unexpected(error_)); }

 private:
  std::string error_;
};

TEST(Notify, AFailureIsOneDebugLine) {
  runtime::Logger log;
  auto subscriber = std::make_shared<CountingSubscriber>();
  log.add_subscriber(*runtime::Filter::parse("debug"), subscriber);
  FailingNotifier notifier("server gone");
  notify(notifier, log, {"Corvane", "x"});
  ASSERT_EQ(subscriber->lines.size(), 1u);
  // The error text appears as one quoted field on the single line logged.
  EXPECT_EQ(subscriber->lines[0], "corvane_lib::events notification not shown error=\"server gone\"");
}

// The server's error text is its own: a line break in it would forge a log line of our own, an
// escape code would colour the console, and a long one would fill the log.
TEST(Notify, AServersErrorTextIsOneEscapedCutField) {
  runtime::Logger log;
  auto subscriber = std::make_shared<CountingSubscriber>();
  log.add_subscriber(*runtime::Filter::parse("debug"), subscriber);
  // The server text holds a line break, an ESC colour code and 300 000 extra bytes, one for each
  // of the three risks named above.
  const std::string forged = "org.example.Error: no\n2026-12-15T10:00:00.000000Z ERROR forged \x1b[31mred" +
                             std::string(300'000, 'x');
  FailingNotifier notifier(forged);
  notify(notifier, log, {"Corvane", "x"});
  ASSERT_EQ(subscriber->console.size(), 1u);
  const std::string& line = subscriber->console[0];
  // The only newline is the one that ends the record.
  EXPECT_EQ(std::ranges::count(line, '\n'), 1) << line;
  EXPECT_TRUE(line.ends_with("\n"));
  EXPECT_NE(
      line.find("error=\"org.example.Error: no\\n2026-12-15T10:00:00.000000Z ERROR forged \\u{1b}[31mred"),
      std::string::npos)
      << line;
  // Only the console's own colour codes: the level's, and the time stamp's.
  EXPECT_EQ(line.find("\x1b[31mred"), std::string::npos);
  // The 300 000 x's are cut far down: the whole line stays under 600 bytes.
  EXPECT_LT(line.size(), 600u);
  // After the cut the closing quote is followed by an ellipsis, which marks that the value was
  // shortened.
  EXPECT_TRUE(line.ends_with("xxx\"…\n")) << line.substr(line.size() - 20);
}

// A private session bus with a mock notification server.
class FreedesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::application(); }

  // If the bus or the mock fails to start, this returns after testing::report, and callers test
  // IsSkipped or HasFatalFailure before going on. Qt keeps bus connections by name for the whole
  // process, so the counter gives each test's connection a name of its own.
  void start_server(const std::string& parameters = {}) {
    bus_ = testing::SessionBus::start();
    if (!bus_) return testing::report(bus_.error());
    mock_ = testing::DbusMock::start(bus_->address(), "notification_daemon", "org.freedesktop.Notifications",
                                     parameters);
    if (!mock_) return testing::report(mock_.error());
    connection_name_ = QStringLiteral("notifier-test-%1").arg(++counter_);
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), connection_name_));
    ASSERT_TRUE(connection_->isConnected());
  }

  // The connection object is destroyed before its name is disconnected. The empty-name check
  // covers tests that never connected.
  void TearDown() override {
    connection_.reset();
    if (!connection_name_.isEmpty()) QDBusConnection::disconnectFromBus(connection_name_);
  }

  // The outcome of one notification, once the replies have come in.
  static std::expected<void, std::string> shown(Notifier& notifier, const NotificationText& text) {
    // The callback only writes into the local optional. It may run from inside processEvents, so
    // this loop polls in 10 ms slices for up to 10 s until a result arrives.
    std::optional<std::expected<void, std::string>> outcome;
    notifier.show(text, [&outcome](std::expected<void, std::string> result) { outcome = std::move(result); });
    QElapsedTimer timer;
    timer.start();
    while (!outcome && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!outcome) return std::unexpected(std::string("no outcome within 10 s"));
    return *outcome;
  }

  // The Notify calls the mock received: (summary, body) each, all from "Corvane".
  std::vector<std::pair<std::string, std::string>> notify_calls() {
    std::vector<std::pair<std::string, std::string>> calls;
    // Every recorded call is also checked for the application name, so a wrong one fails the test
    // without stopping the loop.
    for (const auto& call : testing::notify_calls(*connection_)) {
      EXPECT_EQ(call.app, "Corvane");
      calls.emplace_back(call.summary, call.body);
    }
    return calls;
  }

  testing::Started<testing::SessionBus> bus_;
  testing::Started<testing::DbusMock> mock_;
  std::unique_ptr<QDBusConnection> connection_;
  QString connection_name_;
  // Shared by all fixture instances, so connection names never repeat within one run.
  static inline std::atomic<int> counter_{0};
};

// The first notification has no special characters and the second has markup in both fields. The
// result shows that only the body is escaped.
TEST_F(FreedesktopNotifierTest, PostsTitleAndBodyWithMarkupEscaped) {
  start_server();
  if (IsSkipped() || HasFatalFailure()) return;
  FreedesktopNotifier notifier(*connection_);
  ASSERT_TRUE(shown(notifier, {"Connected", "Your earbuds are connected to this computer."}).has_value());
  ASSERT_TRUE(shown(notifier, {"<i>Zoom</i> started", "Tom & Jerry's <b>buds</b>"}).has_value());
  const auto calls = notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  using Call = std::pair<std::string, std::string>;
  EXPECT_EQ(calls[0], Call("Connected", "Your earbuds are connected to this computer."));
  // The summary is plain text by the protocol; the body is markup for this server.
  EXPECT_EQ(calls[1], Call("<i>Zoom</i> started", "Tom &amp; Jerry&apos;s &lt;b&gt;buds&lt;/b&gt;"));
}

TEST_F(FreedesktopNotifierTest, PlainBodiesForAServerWithoutMarkup) {
  // The mock advertises only the "body" capability, without "body-markup", so the notifier sends
  // the body as written.
  start_server(R"({"capabilities": "body"})");
  if (IsSkipped() || HasFatalFailure()) return;
  FreedesktopNotifier notifier(*connection_);
  ASSERT_TRUE(shown(notifier, {"Corvane", "a & b <c>"}).has_value());
  const auto calls = notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, "a & b <c>");
}

// No mock is started, so nothing owns the notifications name and the call fails with
// ServiceUnknown. connection_name_ is set so that TearDown disconnects this connection too.
TEST_F(FreedesktopNotifierTest, NoServerIsAnError) {
  bus_ = testing::SessionBus::start();
  if (!bus_) return testing::report(bus_.error());
  connection_name_ = "notifier-test-none";
  connection_ = std::make_unique<QDBusConnection>(
      QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), connection_name_));
  FreedesktopNotifier notifier(*connection_);
  const auto outcome = shown(notifier, {"Corvane", "x"});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos)
      << outcome.error();
}

// A server that never answers holds nobody up: notify returns before the outcome is known, and
// the time-out, when it comes, is one DEBUG line.
TEST_F(FreedesktopNotifierTest, AStoppedServerCostsTheCallerNothing) {
  start_server();
  if (IsSkipped() || HasFatalFailure()) return;
  // SIGSTOP freezes the mock, so it receives the calls but never answers them.
  ASSERT_EQ(::kill(mock_->pid(), SIGSTOP), 0);
  runtime::Logger log;
  auto subscriber = std::make_shared<CountingSubscriber>();
  log.add_subscriber(*runtime::Filter::parse("debug"), subscriber);
  FreedesktopNotifier notifier(*connection_, QStringLiteral("Corvane"), 300);
  notify(notifier, log, {"Left earbud battery low", "10% remaining."});
  notify(notifier, log, {"Right earbud battery low", "9% remaining."});
  // Nothing is logged right after both notify calls, which shows that notify does not wait for the
  // server.
  EXPECT_TRUE(subscriber->lines.empty());
  QElapsedTimer timer;
  timer.start();
  // Each unanswered call should end as its own NoReply line, so the loop waits for two lines or 10
  // s.
  while (subscriber->lines.size() < 2 && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_EQ(subscriber->lines.size(), 2u);
  for (const std::string& line : subscriber->lines) {
    EXPECT_TRUE(line.starts_with(
        "corvane_lib::events notification not shown error=\"org.freedesktop.DBus.Error.NoReply"))
        << line;
  }
  ::kill(mock_->pid(), SIGCONT);
}

}  // namespace
}  // namespace corvane
