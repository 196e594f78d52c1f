#include "corvane_integration/tray/tray_registration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <algorithm>
#include <iostream>
#include <optional>
#include <tuple>

#include "corvane_integration/desktop_facilities.hpp"
#include "corvane_integration/peer_text.hpp"
#include "event_loop_stalls.hpp"
#include "logged_lines.hpp"
#include "slow_watcher.hpp"
#include "snapshot_fixtures.hpp"
#include "test_environment.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SlowWatcher;

constexpr auto kRegistering = "registering the status-bar item with the status-notifier watcher";
constexpr auto kListed = "the status-notifier watcher lists the status-bar item";
constexpr auto kAskingAgain =
    "the status-notifier watcher does not list the status-bar item yet: asking again later";
constexpr auto kNotListedForLong =
    "the status-notifier watcher has not listed the status-bar item for a minute: asking again";
constexpr auto kShownLate = "system tray available: the status-bar item is shown";
// The main thread answers within this whatever the watcher does; a blocking question to a watcher
// that does not answer would stall it for seconds.
constexpr auto kLongestStall = 200ms;

// The items the watcher lists. Without running the event loop, and so only of a watcher that
// answers.
QStringList watcher_items() {
  auto get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                            "org.freedesktop.DBus.Properties", "Get");
  get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage) return {};
  return reply.arguments().at(0).value<QDBusVariant>().variant().toStringList();
}

bool watcher_name_free() {
  return testing::process_events_until([] {
    return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.kde.StatusNotifierWatcher"));
  });
}

// What a panel host shows of the item, as it reads it over D-Bus.
struct ShownItem {
  QStringList menu;
  QString tooltip;
  DbusImageList icon;
};

ShownItem shown_item(const QString& service) {
  ShownItem item;
  item.menu = testing::exported_menu_labels(service);
  item.icon = qdbus_cast<DbusImageList>(testing::item_property(service, "IconPixmap").value<QDBusArgument>());
  item.tooltip =
      qdbus_cast<DbusToolTip>(testing::item_property(service, "ToolTip").value<QDBusArgument>()).title;
  return item;
}

// The status-bar item of a Desktop on a connection of its own to a private session bus, whose
// status-notifier watcher comes, goes, hangs or answers late. Short waits throughout.
class TrayRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = testing::SessionBus::start();
    if (!bus_) return testing::report(bus_.error());
    if (auto x = testing::tray_application(*bus_); !x) return testing::report(x.error());
    item_bus_.emplace(*bus_, "tray-registration-item");
    char pattern[] = "/tmp/corvane-tray-registration-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    desktop_.reset();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  void start_mock_watcher() {
    watcher_ = testing::DbusMock::status_notifier_watcher(bus_->address());
    if (!watcher_) testing::report(watcher_.error());
  }

  // Builds the item; its readiness lands in ready_.
  void build_item(TrayRegistrationOptions registration = {},
                  std::chrono::milliseconds ready_within = std::chrono::seconds(10)) {
    runtime::Logger log;
    log.add_subscriber(runtime::Filter::at_level(runtime::Level::Debug), logged_);
    Desktop::Options options;
    options.login_command = {"/usr/bin/corvane", "--background"};
    options.autostart_dir = root_ / "autostart";
    options.bus = item_bus_->connection();
    if (registration.delay == TrayRegistrationOptions{}.delay) registration.delay = 50ms;
    if (registration.longest == TrayRegistrationOptions{}.longest) registration.longest = 400ms;
    options.tray_registration = registration;
    options.tray_ready_within = ready_within;
    desktop_ = std::make_unique<Desktop>(std::move(log), std::move(options));
    desktop_->create_tray([] { return testing::connected_snapshot(); }, {},
                          [this](bool ready) { ready_ = ready; });
    ASSERT_NE(desktop_->tray(), nullptr);
    service_ = desktop_->tray()->bus_name();
  }

  // Ends whichever watcher runs.
  void end_watchers() {
    if (watcher_) *watcher_ = testing::DbusMock();
    slow_.reset();
  }

  // A host registers with the watcher, from a connection of its own as a panel's; dbus-send's status.
  int register_host() const {
    const std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
    return testing::run({"dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                         "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost",
                         "string:org.kde.StatusNotifierHost-1"},
                        env);
  }

  long logged(std::string_view line) const { return std::ranges::count(logged_->lines(), line); }
  bool logged_starting(std::string_view head) const {
    return std::ranges::any_of(logged_->lines(),
                               [&](const std::string& line) { return line.starts_with(head); });
  }
  bool until_logged(std::string_view line, long times = 1) {
    return testing::process_events_until([&] { return logged(line) >= times; });
  }

  testing::Started<testing::SessionBus> bus_;
  std::optional<testing::BusConnection> item_bus_;
  testing::Started<testing::DbusMock> watcher_;
  std::optional<SlowWatcher> slow_;
  std::shared_ptr<testing::LoggedLines> logged_ = std::make_shared<testing::LoggedLines>();
  fs::path root_;
  std::unique_ptr<Desktop> desktop_;
  std::optional<bool> ready_;
  QString service_;
};

// How the next watcher comes.
struct NextWatcher {
  const char* name;
  int refusals;
  // It waits in line for the name and has it handed over from the watcher before without a gap.
  bool takeover;
};

TEST_F(TrayRegistrationTest, EachNewWatcherListsTheItemWithItsMenuIconAndTooltip) {
  start_mock_watcher();
  if (!watcher_) return;
  build_item();
  ASSERT_TRUE(testing::process_events_until([&] { return ready_.has_value(); }));
  EXPECT_EQ(ready_, true);
  EXPECT_EQ(logged(kRegistering), 1);
  EXPECT_EQ(logged(kAskingAgain), 0);
  ASSERT_EQ(watcher_items(), QStringList{service_});
  const ShownItem before = shown_item(service_);
  ASSERT_EQ(before.menu.value(0), "Galaxy Buds2 Pro: connected");
  ASSERT_EQ(before.tooltip, "Corvane · Galaxy Buds2 Pro: connected");
  ASSERT_FALSE(before.icon.empty());

  long listed = logged(kListed);
  for (const NextWatcher& next : {NextWatcher{"exports its object after a refusal", 1, false},
                                  NextWatcher{"exports its object after three refusals", 3, false},
                                  NextWatcher{"takes the name over", 0, true}}) {
    SCOPED_TRACE(next.name);
    testing::Started<SlowWatcher> slow;
    if (next.takeover) {
      slow = SlowWatcher::start(bus_->address(), {.refusals = next.refusals, .queue = true});
      if (!slow) return testing::report(slow.error());
      end_watchers();
      if (!slow->read_until(SlowWatcher::kOwns, 30s))
        return testing::report(slow->failure("the slow watcher was not handed its name in 30 s"));
    } else {
      end_watchers();
      ASSERT_TRUE(watcher_name_free());
      slow = SlowWatcher::start(bus_->address(), {.refusals = next.refusals});
      if (!slow) return testing::report(slow.error());
    }
    slow_ = std::move(*slow);
    ASSERT_TRUE(until_logged(kListed, listed + 1));
    listed = logged(kListed);
    if (next.refusals > 0) {
      EXPECT_TRUE(slow_->read_until("exported", 10s));
    }
    slow_->read_until("registered " + service_.toStdString(), 10s);
    EXPECT_EQ(slow_->refused_registrations(), next.refusals);
    // Under its one name: a host that stays shows the one item it had.
    EXPECT_EQ(watcher_items(), QStringList{service_});
    const ShownItem after = shown_item(service_);
    EXPECT_EQ(after.menu, before.menu);
    EXPECT_EQ(after.tooltip, before.tooltip);
    EXPECT_EQ(after.icon.size(), before.icon.size());
  }
  // Listed after asking again: told at INFO, with how many calls it took.
  EXPECT_THAT(logged_->field_of(kListed, "tries"), ::testing::ElementsAre("", "3", "5", ""));
  EXPECT_EQ(logged(kNotListedForLong), 0);
}

TEST_F(TrayRegistrationTest,
       AWatcherThatRefusesEveryRegistrationIsAskedAtGrowingIntervalsAndWarnedAboutOnce) {
  auto slow = SlowWatcher::start(bus_->address(), {.refusals = -1});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  build_item({.longest = 200ms, .warn_after = 600ms});
  ASSERT_TRUE(until_logged(kNotListedForLong));
  // It goes on asking after the warning, never giving up, and warns no more.
  const long asked = logged(kAskingAgain);
  ASSERT_TRUE(until_logged(kAskingAgain, asked + 3));
  EXPECT_EQ(logged(kNotListedForLong), 1);
  EXPECT_THAT(logged_->field_of(kNotListedForLong, "reason"),
              ::testing::ElementsAre("the status-notifier watcher refuses the status-bar item"));
  EXPECT_THAT(logged_->field_of(kNotListedForLong, "error"),
              ::testing::ElementsAre(::testing::StartsWith("\"org.freedesktop.DBus.Error.UnknownObject: ")));
  const auto waits = logged_->field_of(kAskingAgain, "wait_ms");
  ASSERT_GE(waits.size(), 5u);
  EXPECT_THAT(std::vector(waits.begin(), waits.begin() + 5),
              ::testing::ElementsAre("50", "100", "200", "200", "200"));
  EXPECT_EQ(logged(kListed), 0);
}

TEST_F(TrayRegistrationTest, AWatcherSilentAtStartListsTheItemSoonAfterItAnswers) {
  start_mock_watcher();
  if (!watcher_) return;
  // A panel busy at login: it owns its name and answers nothing.
  ASSERT_EQ(::kill(watcher_->pid(), SIGSTOP), 0);
  const testing::EventLoopStalls stalls;
  build_item({.answer = 300ms}, 600ms);
  ASSERT_TRUE(testing::process_events_until([&] { return ready_.has_value() && logged(kAskingAgain) >= 2; }));
  EXPECT_EQ(ready_, false);
  EXPECT_EQ(logged("system tray unavailable: the status-notifier watcher does not answer"), 1);
  // Asked, not registered again: one registration waits in its queue.
  EXPECT_EQ(logged(kRegistering), 1);

  ASSERT_EQ(::kill(watcher_->pid(), SIGCONT), 0);
  const auto resumed = std::chrono::steady_clock::now();
  ASSERT_TRUE(until_logged(kShownLate));
  const auto listed_after = std::chrono::steady_clock::now() - resumed;
  std::cout << "listed " << std::chrono::duration_cast<std::chrono::milliseconds>(listed_after).count()
            << " ms after the watcher answered again; longest stall " << stalls.longest().count() << " ms\n";
  EXPECT_LT(listed_after, 2s);
  EXPECT_LT(stalls.longest(), kLongestStall);
  EXPECT_EQ(logged(kListed), 1);
  EXPECT_EQ(logged(kRegistering), 1);
  EXPECT_EQ(watcher_items(), QStringList{service_});
}

TEST_F(TrayRegistrationTest, AWatcherThatTakesTheWaitingRegistrationLateIsSeenListingItAtOnce) {
  start_mock_watcher();
  if (!watcher_) return;
  ASSERT_EQ(::kill(watcher_->pid(), SIGSTOP), 0);
  // The next question would come only after a long wait.
  build_item({.delay = 20s, .answer = 200ms}, 300ms);
  ASSERT_TRUE(testing::process_events_until([&] { return ready_.has_value() && logged(kAskingAgain) == 1; }));
  EXPECT_EQ(ready_, false);
  EXPECT_THAT(logged_->field_of(kAskingAgain, "wait_ms"), ::testing::ElementsAre("20000"));

  // It takes the registration that waited in its queue and announces the item: checked at once.
  ASSERT_EQ(::kill(watcher_->pid(), SIGCONT), 0);
  const auto resumed = std::chrono::steady_clock::now();
  ASSERT_TRUE(until_logged(kShownLate));
  EXPECT_LT(std::chrono::steady_clock::now() - resumed, 5s);
  EXPECT_EQ(logged(kAskingAgain), 1);
  EXPECT_EQ(logged(kRegistering), 1);
}

TEST_F(TrayRegistrationTest, AWatcherWhoseObjectComesLateListsTheItemAtStartAndAfterARestart) {
  auto slow = SlowWatcher::start(bus_->address(), {.refusals = 4});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  const testing::EventLoopStalls stalls;
  build_item({}, 5s);
  // Its refusals are not taken for "no host": the start waits for the item to be listed.
  ASSERT_TRUE(testing::process_events_until([&] { return ready_.has_value(); }));
  EXPECT_EQ(ready_, true);
  EXPECT_EQ(logged(kListed), 1);
  EXPECT_FALSE(logged_starting("system tray unavailable"));

  // After a restart, its object later still.
  end_watchers();
  ASSERT_TRUE(watcher_name_free());
  std::cout << "longest stall at start " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), kLongestStall);
  slow = SlowWatcher::start(bus_->address(), {.refusals = 7});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  // From here: starting the watcher held the thread up, not the program.
  const testing::EventLoopStalls after_restart;
  ASSERT_TRUE(until_logged(kListed, 2));
  std::cout << "longest stall after the restart " << after_restart.longest().count() << " ms\n";
  EXPECT_LT(after_restart.longest(), kLongestStall);
  EXPECT_TRUE(slow_->read_until("exported", 10s));
  EXPECT_EQ(slow_->refused_registrations(), 7);
  EXPECT_EQ(watcher_items(), QStringList{service_});
}

TEST_F(TrayRegistrationTest, AWatcherThatAnswersEveryCallLateHoldsUpNothing) {
  auto slow = SlowWatcher::start(bus_->address(), {.refusals = 0, .lag = 400ms});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  const testing::EventLoopStalls stalls;
  const auto started = std::chrono::steady_clock::now();
  build_item({.answer = 1s}, 3s);
  ASSERT_TRUE(testing::process_events_until([&] { return ready_.has_value(); }));
  // A registration and a question, each 400 ms late: listed well within the bound.
  EXPECT_EQ(ready_, true);
  std::cout << "ready after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     started)
                   .count()
            << " ms; longest stall " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), kLongestStall);
  EXPECT_EQ(logged(kAskingAgain), 0);
}

TEST_F(TrayRegistrationTest, AWatcherThatHangsAfterItsFirstAnswerListsTheItemOnceItAnswersAgain) {
  // It takes the registration, then hangs before the question whether it lists the item.
  auto slow = SlowWatcher::start(bus_->address(), {.refusals = 0, .hang_after = 1});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  const testing::EventLoopStalls stalls;
  build_item({.answer = 300ms}, 500ms);
  ASSERT_TRUE(testing::process_events_until([&] { return ready_.has_value() && logged(kAskingAgain) >= 3; }));
  EXPECT_EQ(ready_, false);
  EXPECT_LT(stalls.longest(), kLongestStall);

  slow_->release();
  ASSERT_TRUE(until_logged(kShownLate));
  std::cout << "longest stall " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), kLongestStall);
  // Questions piled up while it hung; the registration did not.
  EXPECT_EQ(logged(kRegistering), 1);
  EXPECT_EQ(watcher_items(), QStringList{service_});
}

TEST_F(TrayRegistrationTest, AWatcherThatTakesTheNameOverAndHangsGetsOneRegistrationOnceItAnswers) {
  start_mock_watcher();
  if (!watcher_) return;
  build_item({.answer = 300ms});
  ASSERT_TRUE(until_logged(kListed));
  auto held = SlowWatcher::start(bus_->address(), {.refusals = 0, .queue = true, .hold = true});
  if (!held) return testing::report(held.error());
  end_watchers();
  if (!held->read_until(SlowWatcher::kOwns, 30s))
    return testing::report(held->failure("the held watcher was not handed its name in 30 s"));
  slow_ = std::move(*held);

  const testing::EventLoopStalls stalls;
  const long asked = logged(kAskingAgain);
  ASSERT_TRUE(until_logged(kAskingAgain, asked + 3));
  std::cout << "longest stall with a watcher that does not answer: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), kLongestStall);
  EXPECT_EQ(logged(kRegistering), 2);

  // It comes back and takes the one registration sent to it, and the questions, in order.
  slow_->release();
  ASSERT_TRUE(until_logged(kListed, 2));
  ASSERT_TRUE(slow_->read_until("registered " + service_.toStdString(), 10s));
  EXPECT_THAT(slow_->printed(), ::testing::Contains(::testing::StartsWith("registered ")).Times(1));
  EXPECT_EQ(watcher_items(), QStringList{service_});
  EXPECT_EQ(logged(kRegistering), 2);
}

// A watcher's answers are outside input: one of another shape is a refusal, asked again later.
TEST_F(TrayRegistrationTest, AWatchersAnswersOfAnotherShapeAreRefusalsAndItIsAskedAgain) {
  auto slow = SlowWatcher::start(bus_->address(), {.refusals = 0, .misshapen = 3});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  const testing::EventLoopStalls stalls;
  build_item();
  ASSERT_TRUE(until_logged(kListed));
  EXPECT_EQ(ready_, true);
  EXPECT_TRUE(slow_->read_until("misshapen a{sv}", 10s));
  EXPECT_THAT(slow_->printed(),
              ::testing::IsSupersetOf({"misshapen ai", "misshapen a{ss}", "misshapen a{sv}"}));
  // The first two by their signature; the third is an a{sv} whose values are of the wrong types,
  // which count as absent: the item is not listed.
  EXPECT_THAT(logged_->field_of(kAskingAgain, "reason"),
              ::testing::ElementsAre("the status-notifier watcher answers its properties in another shape",
                                     "the status-notifier watcher answers its properties in another shape",
                                     "the status-notifier watcher does not list the status-bar item"));
  EXPECT_THAT(logged_->field_of(kAskingAgain, "error"),
              ::testing::ElementsAre("\"ai\"", "\"a{ss}\"", "\"\""));
  EXPECT_EQ(watcher_items(), QStringList{service_});
  EXPECT_LT(stalls.longest(), kLongestStall);
}

// Only the bus says that a watcher is gone: an error the watcher sends under the bus's own error
// name is its refusal, and the item is listed once it answers.
TEST_F(TrayRegistrationTest, AWatchersOwnServiceUnknownErrorIsARefusal) {
  auto slow = SlowWatcher::start(bus_->address(), {.refusals = 2,
                                                   .error = "org.freedesktop.DBus.Error.ServiceUnknown",
                                                   .error_text = "the item's name is unknown to me"});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  build_item();
  ASSERT_TRUE(until_logged(kListed));
  EXPECT_EQ(ready_, true);
  EXPECT_TRUE(slow_->read_until("registered " + service_.toStdString(), 10s));
  EXPECT_EQ(slow_->refused_registrations(), 2);
  EXPECT_THAT(logged_->field_of(kAskingAgain, "reason"),
              ::testing::Each("the status-notifier watcher refuses the status-bar item"));
  EXPECT_FALSE(logged_starting("system tray unavailable"));
  EXPECT_EQ(watcher_items(), QStringList{service_});
}

// What a watcher says reaches the log as one escaped, cut field, never inside our message.
TEST_F(TrayRegistrationTest, AWatchersErrorTextIsOneEscapedCutField) {
  const std::string forged =
      "no\n2026-12-15T10:00:00.000000Z ERROR forged \x1b[31mred" + std::string(100'000, 'x');
  auto slow = SlowWatcher::start(bus_->address(),
                                 {.refusals = -1, .error = "org.example.Error.Forged", .error_text = forged});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  build_item({}, 300ms);
  ASSERT_TRUE(testing::process_events_until([&] { return ready_.has_value(); }));
  EXPECT_EQ(ready_, false);
  EXPECT_EQ(logged("system tray unavailable: the status-notifier watcher refuses the status-bar item"), 1);
  for (const auto& line :
       {kAskingAgain, "system tray unavailable: the status-notifier watcher refuses the status-bar item"}) {
    const auto errors = logged_->field_of(line, "error");
    ASSERT_FALSE(errors.empty()) << line;
    const std::string& error = errors.front();
    EXPECT_TRUE(error.starts_with(
        "\"org.example.Error.Forged: no\\n2026-12-15T10:00:00.000000Z ERROR forged \\u{1b}[31mred"))
        << error;
    EXPECT_EQ(error.find_first_of("\n\x1b"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with("xxx\"…")) << error;
    EXPECT_LT(error.size(), 400u);
  }
}

// Watcher and host start together: the first registration finds no object yet and waits for its
// retry. The host's arrival sends the registration that is due at once, never after a longer wait.
TEST_F(TrayRegistrationTest, AHostsArrivalSendsTheRegistrationThatIsDue) {
  auto slow = SlowWatcher::start(bus_->address(), {.refusals = 1});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  build_item({.delay = 20s, .longest = 40s});
  ASSERT_TRUE(slow_->read_until("exported", 10s));
  ASSERT_TRUE(until_logged(kAskingAgain));
  EXPECT_THAT(logged_->field_of(kAskingAgain, "wait_ms"), ::testing::ElementsAre("20000"));

  ASSERT_EQ(register_host(), 0);
  // Long before the retry's 20 s.
  ASSERT_TRUE(until_logged(kListed));
  EXPECT_EQ(logged(kRegistering), 2);
  EXPECT_EQ(logged(kAskingAgain), 1);
  EXPECT_EQ(watcher_items(), QStringList{service_});
}

// A peer's words can neither reorder the line they are logged on nor break it: the bidirectional
// controls and the line and paragraph separators are escaped like the control characters.
TEST(PeerText, EscapesFormatAndSeparatorCharacters) {
  EXPECT_EQ(peer_text("ok\u202e\u2066gnp.exe\u2069\u200f\u2028\u2029\x1b[0m"),
            R"("ok\u{202e}\u{2066}gnp.exe\u{2069}\u{200f}\u{2028}\u{2029}\u{1b}[0m")");
  EXPECT_EQ(peer_text("Caf\u00e9 \u05e9\u05dc\u05d5\u05dd"), "\"Caf\u00e9 \u05e9\u05dc\u05d5\u05dd\"");
}

TEST_F(TrayRegistrationTest, AHostsRegistrationIsACheckThatRegistersNothingWhileTheItemIsListed) {
  watcher_ = testing::DbusMock::status_notifier_watcher(bus_->address(), false);
  if (!watcher_) return testing::report(watcher_.error());
  build_item();
  // A watcher without a host: nothing shows the item, and the start need not wait to know it.
  ASSERT_TRUE(testing::process_events_until([&] { return ready_.has_value(); }));
  EXPECT_EQ(ready_, false);
  EXPECT_TRUE(logged_starting("system tray unavailable: no status-notifier host is running"));
  EXPECT_EQ(watcher_items(), QStringList{service_});

  ASSERT_EQ(register_host(), 0);
  ASSERT_TRUE(until_logged(kShownLate));
  EXPECT_EQ(logged(kRegistering), 1);
  EXPECT_EQ(watcher_items(), QStringList{service_});
}

}  // namespace
}  // namespace corvane
