#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>

#include "buds_audio/testing/fake_backend.hpp"
#include "buds_bluetooth/testing/fake_backend.hpp"
#include "corvane_integration/desktop_facilities.hpp"
#include "corvane_integration/tray/badge.hpp"
#include "runtime/runtime.hpp"
#include "snapshot_fixtures.hpp"
#include "test_environment.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status-bar item, the shortcuts and the notifications together with a service over the fake
// back ends, as the shell joins them: a private X server, a session bus with a status-notifier
// watcher and a notification server.
class DesktopServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = testing::SessionBus::start();
    if (!bus_) return testing::report(bus_.error());
    watcher_ = testing::DbusMock::status_notifier_watcher(bus_->address());
    if (!watcher_) return testing::report(watcher_.error());
    notifications_ =
        testing::DbusMock::start(bus_->address(), "notification_daemon", "org.freedesktop.Notifications");
    if (!notifications_) return testing::report(notifications_.error());
    if (auto x = testing::tray_application(*bus_); !x) return testing::report(x.error());

    char pattern[] = "/tmp/corvane-desktop-service-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    buds_service::ServiceConfig config;
    config.link_timeout = 200ms;
    config.link_verify_window = 100ms;
    auto start = [&]() -> asio::awaitable<buds_service::Service> {
      co_return buds_service::Service::start(*rt_, logger_, bluetooth_, audio_, std::move(config),
                                             diagnostics_);
    };
    // One pair of earbuds, paired and away: the link cannot be brought up.
    const auto id = *buds_bluetooth::discovery::DeviceId::parse("AC:80:0A:5E:3F:9B");
    bluetooth_->with([&](auto& state) {
      state.paired = {buds_bluetooth::PairedDevice{id, "Galaxy Buds3 Pro (3F9B)", false, {}}};
      state.connect_results[id.text()] = std::unexpected(buds_bluetooth::BluetoothError::device_not_found());
    });
    service_.emplace(runtime::block_on(*rt_, start()));
    ASSERT_TRUE(runtime::block_on(*rt_, service_->refresh_devices()).has_value());

    Desktop::Options options;
    options.login_command = {"/usr/bin/corvane", "--background"};
    options.autostart_dir = root_ / "autostart";
    desktop_ = std::make_unique<Desktop>(logger_, std::move(options));
  }

  void TearDown() override {
    // The tasks end before what they use.
    rt_.reset();
    desktop_.reset();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  ActionSinks sinks() {
    return desktop_->action_sinks(*service_, [] { return std::optional<bool>(false); });
  }

  std::vector<testing::NotifyCall> wait_for_notifications(std::size_t count) {
    QElapsedTimer timer;
    timer.start();
    auto calls = testing::notify_calls(QDBusConnection::sessionBus());
    while (calls.size() < count && timer.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      calls = testing::notify_calls(QDBusConnection::sessionBus());
    }
    return calls;
  }

  // Builds the item; true once a host shows it.
  bool create_tray(std::function<buds_service::Snapshot()> snapshot, TrayItem::Handlers handlers) {
    std::optional<bool> ready;
    desktop_->create_tray(std::move(snapshot), std::move(handlers), [&](bool r) { ready = r; });
    return testing::process_events_until([&] { return ready.has_value(); }) && *ready;
  }

  testing::Started<testing::SessionBus> bus_;
  testing::Started<testing::DbusMock> watcher_;
  testing::Started<testing::DbusMock> notifications_;
  fs::path root_;
  runtime::Logger logger_;
  buds_service::diagnostics::DiagnosticsBuffer diagnostics_;
  std::shared_ptr<buds_bluetooth::testing::FakeBackend> bluetooth_ =
      std::make_shared<buds_bluetooth::testing::FakeBackend>();
  std::shared_ptr<buds_audio::testing::FakeBackend> audio_ =
      std::make_shared<buds_audio::testing::FakeBackend>();
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<runtime::Runtime> rt_ = std::make_unique<runtime::Runtime>(logger_);
  std::optional<buds_service::Service> service_;
};

TEST_F(DesktopServiceTest, MenuItemAndShortcutRunTheFlowAndNotify) {
  ASSERT_TRUE(create_tray([this] { return service_->snapshot(); },
                          {{}, [&](const std::string& id) {
                             runtime::spawn(*rt_, run_tray_action(*service_, id, sinks(), logger_),
                                            "tray_action");
                           }}));
  TrayItem& tray = *desktop_->tray();
  EXPECT_EQ(tray.tooltip().toStdString(), "Corvane · Galaxy Buds3 Pro: status unknown");

  // Shown stale, so that the refresh that ends the action shows: nothing else refreshes it here.
  tray.update(testing::with(testing::connected_snapshot(), [](buds_service::Snapshot& s) {
    s.control = buds_service::ControlStatus::Closed{};
  }));
  ASSERT_EQ(testing::exported_menu_labels(tray.bus_name()).value(0),
            "Galaxy Buds2 Pro: connected (controls unavailable)");
  // Connect to Computer chosen in the panel's copy of the menu.
  ASSERT_TRUE(testing::click_exported_menu_entry(tray.bus_name(), "Connect to Computer"));
  auto calls = wait_for_notifications(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Couldn't connect");
  EXPECT_FALSE(calls[0].body.empty());
  EXPECT_TRUE(testing::process_events_until([&] {
    return testing::exported_menu_labels(tray.bus_name()).value(0).startsWith("Galaxy Buds3 Pro: ");
  }));

  // A global shortcut runs its action from the key press.
  buds_service::AppSettings settings;
  settings.shortcuts.toggle_anc = "Ctrl+Shift+N";
  EXPECT_TRUE(desktop_->apply_settings_effects(settings).empty());
  desktop_->listen_shortcuts([&](ShortcutAction action) {
    runtime::spawn(*rt_, run_shortcut_action(*service_, action, sinks(), logger_), "shortcut_action");
  });
  ASSERT_EQ(testing::run({"xdotool", "key", "ctrl+shift+n"}), 0);
  calls = wait_for_notifications(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].summary, "Corvane");
  // Escaped: this server reads markup in bodies.
  EXPECT_EQ(calls[1].body, "The earbuds&apos; controls are not connected.");
}

TEST_F(DesktopServiceTest, BadgeFollowsALinkEventAtOnceThoughTheSinksCameBeforeTheItem) {
  // The shell hands the event forwarder its sinks before it builds the status-bar item.
  const DesktopEventSinks sinks = desktop_->event_sinks(*service_);
  ASSERT_TRUE(create_tray([] { return testing::connected_snapshot(); }, {}));
  TrayItem& tray = *desktop_->tray();
  const auto badge = [&] { return QColor::fromRgba(tray.icon().back().pixel(29, 7)); };
  ASSERT_EQ(badge(), badge_colour(kIndicatorGreen));

  // The service's earbuds are away, their link unknown: orange, without waiting for a menu rebuild.
  on_service_event(buds_service::app_event::LinkChanged{buds_service::LinkState::Unknown}, sinks, logger_);
  QElapsedTimer timer;
  timer.start();
  while (badge() == badge_colour(kIndicatorGreen) && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(badge(), badge_colour(kIndicatorOrange));
  EXPECT_EQ(tray.tooltip().toStdString(), "Corvane · Galaxy Buds2 Pro: connected");
}

}  // namespace
}  // namespace corvane
