#include "corvane_integration/tray_registration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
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

constexpr auto kReregistering =
    "registering the status-bar item again: the status-notifier watcher does not list it";
constexpr auto kListed = "the status-notifier watcher lists the status-bar item";
constexpr auto kListedAgain = "the status-notifier watcher lists the status-bar item again";
constexpr auto kGaveUp =
    "gave up registering the status-bar item: the status-notifier watcher does not list it";
constexpr auto kGaveUpAsking = "gave up asking the status-notifier watcher for its items: it does not answer";
// Far below the half minute a blocking question of Qt's waits for a watcher that never answers.
constexpr auto kLongestStall = 2s;

// The items the watcher lists. Without running the event loop: a new registration made inside a
// nested loop that waits for a D-Bus answer can leave that wait hanging.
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

QVariant item_property(const QString& service, const char* name) {
  auto get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                            "Get");
  get << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant();
}

// Each image as its width, height and ARGB bytes.
using ItemImages = std::vector<std::tuple<int, int, QByteArray>>;

ItemImages read_item_images(const QDBusArgument& list) {
  ItemImages images;
  list.beginArray();
  while (!list.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray argb;
    list.beginStructure();
    list >> width >> height >> argb;
    list.endStructure();
    images.emplace_back(width, height, argb);
  }
  list.endArray();
  return images;
}

// What a panel host shows of the item, as it reads it over D-Bus.
struct ShownItem {
  QStringList menu;
  std::string tooltip;  // title and text
  ItemImages icon;
};

ShownItem shown_item(const QString& service) {
  ShownItem item;
  item.menu = testing::exported_menu_labels(service);
  item.icon = read_item_images(item_property(service, "IconPixmap").value<QDBusArgument>());
  const auto tooltip = item_property(service, "ToolTip").value<QDBusArgument>();
  QString icon_name;
  QString title;
  QString text;
  tooltip.beginStructure();
  tooltip >> icon_name;
  read_item_images(tooltip);
  tooltip >> title >> text;
  tooltip.endStructure();
  item.tooltip = (title + " / " + text).toStdString();
  return item;
}

// The status-bar item on a private session bus whose status-notifier watcher is replaced.
class TrayRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = testing::SessionBus::start();
    if (!bus_) return testing::report(bus_.error());
    if (auto x = testing::tray_application(*bus_); !x) return testing::report(x.error());
    watcher_ = testing::DbusMock::status_notifier_watcher(bus_->address());
    if (!watcher_) return testing::report(watcher_.error());
    char pattern[] = "/tmp/corvane-tray-registration-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    desktop_.reset();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // The item built with the first watcher, whose registration checks ask after 50 ms.
  void build_item(TrayRegistrationOptions registration) {
    runtime::Logger log;
    log.add_subscriber(runtime::Filter::at_level(runtime::Level::Debug), logged_);
    Desktop::Options options;
    options.login_command = {"/usr/bin/corvane", "--background"};
    options.autostart_dir = root_ / "autostart";
    registration.delay = 50ms;
    options.tray_registration = registration;
    desktop_ = std::make_unique<Desktop>(std::move(log), std::move(options));
    EXPECT_TRUE(desktop_->create_tray([] { return testing::connected_snapshot(); }, {}));
  }

  // The item built and registered with the first watcher, once the check that follows the build
  // has seen it listed; its service name, which is the item's own.
  QString show_item(int attempts) {
    build_item({.attempts = attempts});
    EXPECT_TRUE(testing::process_events_until([&] { return logged(kListed) + logged(kListedAgain) == 1; }));
    const QString service = watcher_items().value(0);
    EXPECT_EQ(tray_item_bus_names(), QStringList{service});
    return service;
  }

  // Ends whichever watcher runs.
  void end_watchers() {
    if (watcher_) *watcher_ = testing::DbusMock();
    slow_.reset();
  }

  long logged(std::string_view line) const { return std::ranges::count(logged_->lines(), line); }

  testing::Started<testing::SessionBus> bus_;
  testing::Started<testing::DbusMock> watcher_;
  std::optional<SlowWatcher> slow_;
  std::shared_ptr<testing::LoggedLines> logged_ = std::make_shared<testing::LoggedLines>();
  fs::path root_;
  std::unique_ptr<Desktop> desktop_;
};

// How the next watcher comes.
struct NextWatcher {
  const char* name;
  int refusals;
  // It waits in line for the name and has it handed over from the watcher before without a gap,
  // which Qt does not take for a new watcher.
  bool takeover;
};

TEST_F(TrayRegistrationTest, EachNewWatcherListsTheItemWithItsMenuIconAndTooltip) {
  const QString service = show_item(10);
  ASSERT_FALSE(service.isEmpty());
  const ShownItem before = shown_item(service);
  ASSERT_EQ(before.menu.value(0), "Galaxy Buds2 Pro: connected");
  ASSERT_THAT(before.tooltip, ::testing::HasSubstr("Corvane · Galaxy Buds2 Pro: connected"));
  ASSERT_FALSE(before.icon.empty());

  long rounds = logged(kListedAgain);
  for (const NextWatcher& next : {NextWatcher{"refuses Qt's own registration", 1, false},
                                  NextWatcher{"refuses two new registrations as well", 3, false},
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
    // Until the item sees itself listed and stops registering anew.
    EXPECT_TRUE(testing::process_events_until([&] { return logged(kListedAgain) == rounds + 1; }));
    ++rounds;
    if (next.refusals > 0) {
      EXPECT_TRUE(slow_->read_until("exported", 10s));
    }
    EXPECT_EQ(slow_->refused_registrations(), next.refusals);
    const QStringList items = watcher_items();
    ASSERT_EQ(items.size(), 1);
    // Registered again under its name: a host that stays shows the one item it had.
    EXPECT_EQ(items.first(), service);
    const ShownItem after = shown_item(items.first());
    EXPECT_EQ(after.menu, before.menu);
    EXPECT_EQ(after.tooltip, before.tooltip);
    EXPECT_TRUE(after.icon == before.icon);
  }
  EXPECT_EQ(logged(kGaveUp), 0);
}

TEST_F(TrayRegistrationTest, GivesUpAfterTheBoundOnAWatcherThatRefusesEveryRegistration) {
  ASSERT_FALSE(show_item(2).isEmpty());
  end_watchers();
  ASSERT_TRUE(watcher_name_free());
  auto slow = SlowWatcher::start(bus_->address(), {.refusals = -1});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  ASSERT_TRUE(testing::process_events_until([&] { return logged(kGaveUp) == 1; }));
  EXPECT_EQ(logged(kReregistering), 2);
  // Qt's own registration and the two new ones, all refused before the last question.
  slow_->read_until("", 500ms);
  EXPECT_EQ(slow_->refused_registrations(), 3);
}

TEST_F(TrayRegistrationTest, AWatcherThatDoesNotAnswerStallsNothingAndListsTheItemOnceItAnswers) {
  // The first watcher hands its name to one that hangs before the check that follows the build has
  // asked: the event loop does not run in between, so the item has never been seen listed. Qt does
  // not register with a watcher that takes the name over.
  build_item({.attempts = 3, .answer = 500ms});
  const QStringList names = tray_item_bus_names();
  ASSERT_EQ(names.size(), 1);
  auto held = SlowWatcher::start(bus_->address(), {.refusals = 0, .queue = true, .hold = true});
  if (!held) return testing::report(held.error());
  end_watchers();
  if (!held->read_until(SlowWatcher::kOwns, 30s))
    return testing::report(held->failure("the held watcher was not handed its name in 30 s"));
  slow_ = std::move(*held);

  const testing::EventLoopStalls stalls;
  // Asked again after each question left unanswered, and nothing registered meanwhile.
  ASSERT_TRUE(testing::process_events_until([&] { return logged(kGaveUpAsking) == 1; }));
  EXPECT_EQ(logged(kReregistering), 0);
  std::cout << "longest stall with a watcher that does not answer: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), kLongestStall);

  // It comes back and takes the questions and the one registration left for it, in order.
  slow_->release();
  ASSERT_TRUE(slow_->read_until("registered " + names.first().toStdString(), 10s));
  EXPECT_THAT(slow_->printed(), ::testing::Contains(::testing::StartsWith("registered ")).Times(1));
  EXPECT_EQ(watcher_items(), names);

  // A watcher after it, which refuses Qt's own registration: the item is registered again under
  // the name it had.
  end_watchers();
  ASSERT_TRUE(watcher_name_free());
  auto slow = SlowWatcher::start(bus_->address(), {.refusals = 1});
  if (!slow) return testing::report(slow.error());
  slow_ = std::move(*slow);
  EXPECT_TRUE(testing::process_events_until([&] { return logged(kListedAgain) == 1; }));
  EXPECT_EQ(watcher_items(), names);
  EXPECT_EQ(tray_item_bus_names(), names);
}

TEST_F(TrayRegistrationTest, WithoutAnItemOnTheBusNothingIsRegistered) {
  runtime::Logger log;
  log.add_subscriber(runtime::Filter::at_level(runtime::Level::Info), logged_);
  TrayRegistration registration(QDBusConnection::sessionBus(), log, {.delay = 50ms, .attempts = 2});
  registration.check();
  ASSERT_TRUE(testing::process_events_until([&] {
    return std::ranges::any_of(logged_->lines(), [](const std::string& line) {
      return line.starts_with("the status-bar item is not on the bus");
    });
  }));
  EXPECT_EQ(logged(kReregistering), 0);
  EXPECT_TRUE(watcher_items().isEmpty());
}

}  // namespace
}  // namespace corvane
