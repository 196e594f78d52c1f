#include "corvane_integration/tray/tray_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "corvane_integration/desktop_facilities.hpp"
#include "event_loop_stalls.hpp"
#include "logged_lines.hpp"
#include "slow_watcher.hpp"
#include "snapshot_fixtures.hpp"
#include "test_environment.hpp"
#include "xembed_tray_manager.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kMergeLeaving = 200ms;

// The program started before the panel, as at login: a private session bus with no
// status-notifier watcher yet, the application on its own X server.
class LateTrayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = testing::SessionBus::start();
    if (!bus_) return testing::report(bus_.error());
    if (auto x = testing::tray_application(*bus_); !x) return testing::report(x.error());
    char pattern[] = "/tmp/corvane-tray-host-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    make_desktop();
  }
  void make_desktop(std::chrono::milliseconds ready_within = Desktop::Options{}.tray_ready_within) {
    desktop_.reset();
    runtime::Logger log;
    log.add_subscriber(runtime::Filter::at_level(runtime::Level::Debug), logged_);
    Desktop::Options options;
    options.login_command = {"/usr/bin/corvane", "--background"};
    options.autostart_dir = root_ / "autostart";
    options.tray_registration = {
        .delay = 50ms, .longest = 400ms, .answer = 250ms, .merge_leaving = kMergeLeaving};
    options.tray_ready_within = ready_within;
    desktop_ = std::make_unique<Desktop>(std::move(log), std::move(options));
  }
  void TearDown() override {
    desktop_.reset();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // Builds the item; whether the start counted it as ready.
  std::optional<bool> create_tray() {
    std::optional<bool> ready;
    desktop_->create_tray([] { return testing::connected_snapshot(); }, {}, [&](bool r) { ready = r; });
    EXPECT_TRUE(testing::process_events_until([&] { return ready.has_value(); }));
    return ready;
  }

  // True once the item is registered, with its menu, by the time the bound passes.
  bool registered_with_menu() {
    return testing::process_events_until([] {
      const QStringList items = testing::registered_status_notifier_items();
      return items.size() == 1 &&
             testing::exported_menu_labels(items.first()).value(0) == "Galaxy Buds2 Pro: connected";
    });
  }

  testing::Started<testing::SessionBus> bus_;
  std::shared_ptr<testing::LoggedLines> logged_ = std::make_shared<testing::LoggedLines>();
  fs::path root_;
  std::unique_ptr<Desktop> desktop_;
};

TEST_F(LateTrayHostTest, TheItemFollowsAWatcherThatStartsLaterAndStartsAgain) {
  // Nothing to wait for: no watcher owns the name.
  EXPECT_EQ(create_tray(), false);
  EXPECT_THAT(logged_->lines(),
              ::testing::Contains("system tray unavailable: no status-notifier host is running"));
  ASSERT_NE(desktop_->tray(), nullptr);
  EXPECT_FALSE(desktop_->tray()->in_xembed_tray());

  auto watcher = testing::DbusMock::status_notifier_watcher(bus_->address());
  if (!watcher) return testing::report(watcher.error());
  EXPECT_TRUE(registered_with_menu());
  EXPECT_TRUE(testing::process_events_until([&] {
    return std::ranges::count(logged_->lines(), "system tray available: the status-bar item is shown") == 1;
  }));

  // The panel restarts: the item registers with the new watcher.
  *watcher = testing::DbusMock();
  watcher = testing::DbusMock::status_notifier_watcher(bus_->address());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message;
  EXPECT_TRUE(registered_with_menu());
}

TEST_F(LateTrayHostTest, AWatcherThatNeverAnswersStallsNothingAndTheNextOneShowsTheItem) {
  EXPECT_EQ(create_tray(), false);

  auto silent = testing::SlowWatcher::start(bus_->address(), {.silent = true});
  if (!silent) return testing::report(silent.error());
  // From here: starting the watcher held the thread up, not the program.
  const testing::EventLoopStalls stalls;
  const auto asked = [&] {
    return std::ranges::count(
        logged_->lines(),
        "the status-notifier watcher does not list the status-bar item yet: asking again later");
  };
  ASSERT_TRUE(testing::process_events_until([&] { return asked() >= 3; }));
  std::cout << "longest stall with a watcher that never answers: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
  EXPECT_TRUE(silent->read_until("ignored RegisterStatusNotifierItem", 1s));

  *silent = testing::SlowWatcher();
  auto watcher = testing::DbusMock::status_notifier_watcher(bus_->address());
  if (!watcher) return testing::report(watcher.error());
  EXPECT_TRUE(registered_with_menu());
}

TEST_F(LateTrayHostTest, AnXEmbedTrayShowsTheItemWhileNoWatcherOwnsTheName) {
  auto tray = testing::XEmbedTrayManager::start(std::getenv("DISPLAY"));
  ASSERT_TRUE(tray.has_value()) << tray.error().message;
  EXPECT_EQ(create_tray(), true);
  ASSERT_NE(desktop_->tray(), nullptr);
  EXPECT_TRUE(desktop_->tray()->in_xembed_tray());

  // A watcher with a host comes: the item is its, and the XEmbed icon goes.
  auto watcher = testing::DbusMock::status_notifier_watcher(bus_->address());
  if (!watcher) return testing::report(watcher.error());
  EXPECT_TRUE(registered_with_menu());
  EXPECT_TRUE(testing::process_events_until([&] { return !desktop_->tray()->in_xembed_tray(); }));

  // It goes: back in the XEmbed tray.
  *watcher = testing::DbusMock();
  EXPECT_TRUE(testing::process_events_until([&] { return desktop_->tray()->in_xembed_tray(); }));
}

// Connections that come and leave the bus by the thousand, as short-lived bus clients do, while
// the item waits beside an XEmbed tray on a host that shows it: the checks they ask for are merged,
// at most one per interval while the churn lasts, and the last comes after it.
TEST_F(LateTrayHostTest, ConnectionsLeavingTheBusCostAtMostOneQuestionAnInterval) {
  auto tray = testing::XEmbedTrayManager::start(std::getenv("DISPLAY"));
  ASSERT_TRUE(tray.has_value()) << tray.error().message;
  auto watcher = testing::SlowWatcher::start(bus_->address(), {.refusals = 0});
  if (!watcher) return testing::report(watcher.error());
  EXPECT_EQ(create_tray(), true);
  ASSERT_TRUE(registered_with_menu());
  ASSERT_TRUE(testing::process_events_until([&] { return !desktop_->tray()->in_xembed_tray(); }));
  constexpr std::string_view kGetAll =
      "call org.freedesktop.DBus.Properties GetAll org.kde.StatusNotifierWatcher";
  const auto questions = [&] {
    watcher->read_until("", 5ms);
    return std::ranges::count(watcher->printed(), kGetAll);
  };
  const auto before = questions();

  constexpr int kLeaving = 2000;
  auto churn =
      testing::Child::start({"/usr/bin/python3", "-c",
                             "import sys, dbus.bus\n"
                             "for _ in range(int(sys.argv[2])): dbus.bus.BusConnection(sys.argv[1]).close()\n"
                             "print('done', flush=True)\n",
                             bus_->address(), std::to_string(kLeaving)},
                            {}, true);
  if (!churn) return testing::report(churn.error());
  const auto started = std::chrono::steady_clock::now();
  bool done = false;
  ASSERT_TRUE(testing::process_events_until(
      [&] {
        (void)questions();
        if (!done) done = churn->read_line(5ms) == "done";
        return done;
      },
      20s))
      << churn->output();
  const auto lasted = std::chrono::steady_clock::now() - started;
  // What the watcher took before the churn ended and has not printed yet.
  (void)watcher->read_until("", 500ms);
  const auto asked = questions() - before;
  const auto intervals = lasted / kMergeLeaving;
  std::cout << kLeaving << " connections left in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count() << " ms: " << asked
            << " questions to the watcher\n";
  EXPECT_GE(asked, 1);
  EXPECT_LE(asked, intervals + 3);
  EXPECT_FALSE(desktop_->tray()->in_xembed_tray());
}

// An XEmbed tray that owns its selection but does not answer, as one frozen at login, and no
// watcher: the start's warning names the tray that did not take the item.
TEST_F(LateTrayHostTest, TheWarningNamesTheXEmbedTrayThatDoesNotDockTheItem) {
  auto tray = testing::XEmbedTrayManager::start(std::getenv("DISPLAY"), {.held = true});
  ASSERT_TRUE(tray.has_value()) << tray.error().message;
  make_desktop(300ms);
  EXPECT_EQ(create_tray(), false);
  EXPECT_TRUE(desktop_->tray()->xembed_tray_available());
  EXPECT_THAT(
      logged_->lines(),
      ::testing::Contains("system tray unavailable: the XEmbed tray has not docked the status-bar item"));
  EXPECT_THAT(logged_->lines(),
              ::testing::Not(::testing::Contains(::testing::HasSubstr("no status-notifier host"))));

  // It comes round: the item is shown, and the start hears so.
  (*tray)->release();
  EXPECT_TRUE(testing::process_events_until([&] { return desktop_->tray()->in_xembed_tray(); }));
  EXPECT_TRUE(testing::process_events_until([&] {
    return std::ranges::count(logged_->lines(), "system tray available: the status-bar item is shown") == 1;
  }));
}

}  // namespace
}  // namespace corvane
