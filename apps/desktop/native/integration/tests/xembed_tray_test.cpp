#include "corvane_integration/tray/xembed_tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>

#include "corvane_integration/desktop_facilities.hpp"
#include "corvane_integration/tray/badge.hpp"
#include "corvane_integration/tray/tray_qmenu.hpp"
#include "corvane_integration/tray/xembed_icon_image.hpp"
#include "event_loop_stalls.hpp"
#include "logged_lines.hpp"
#include "slow_watcher.hpp"
#include "snapshot_fixtures.hpp"
#include "test_environment.hpp"
#include "xembed_tray_manager.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::XEmbedTrayManager;

// The longest stall of the program's event loop, leaving out the times the test itself holds the
// thread to start or stop a fake.
class ProgramStalls {
 public:
  ProgramStalls() { stalls_.emplace(); }
  void pause() {
    if (stalls_) longest_ = std::max(longest_, stalls_->longest());
    stalls_.reset();
  }
  void resume() { stalls_.emplace(); }
  std::chrono::milliseconds longest() {
    pause();
    resume();
    return longest_;
  }

 private:
  std::optional<testing::EventLoopStalls> stalls_;
  std::chrono::milliseconds longest_{0};
};

// The program on its own X server and a private session bus, with a stand-in XEmbed tray when the
// test starts one.
class XEmbedIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = testing::SessionBus::start();
    if (!bus_) return testing::report(bus_.error());
    if (auto x = testing::tray_application(*bus_); !x) return testing::report(x.error());
    display_ = std::getenv("DISPLAY");
    make_desktop();
  }

  void make_desktop(std::chrono::milliseconds ready_within = 5s) {
    runtime::Logger log;
    log.add_subscriber(runtime::Filter::at_level(runtime::Level::Debug), logged_);
    Desktop::Options options;
    // Never written: the login item is not switched here.
    options.autostart_dir = "/nonexistent/corvane-xembed-test/autostart";
    options.tray_registration = {.delay = 50ms, .longest = 400ms, .answer = 250ms};
    options.tray_ready_within = ready_within;
    desktop_.reset();
    desktop_ = std::make_unique<Desktop>(std::move(log), std::move(options));
  }

  void start_manager(XEmbedTrayManager::Options options = {}) {
    auto manager = XEmbedTrayManager::start(display_, options);
    ASSERT_TRUE(manager.has_value()) << manager.error().message;
    manager_ = std::move(*manager);
  }

  // Builds the item; whether the start counted it as ready.
  std::optional<bool> create_tray(const buds_service::Snapshot& snapshot = testing::connected_snapshot(),
                                  TrayItem::Handlers handlers = {}) {
    std::optional<bool> ready;
    desktop_->create_tray([snapshot] { return snapshot; }, std::move(handlers), [&](bool r) { ready = r; });
    EXPECT_TRUE(testing::process_events_until([&] { return ready.has_value(); }));
    return ready;
  }

  XEmbedTrayIcon& icon() { return *desktop_->tray()->xembed(); }

  // Docked and shown by the stand-in tray: the icon's own window, as it asked to be.
  bool docked() {
    const auto docked = manager_ ? manager_->icon() : std::nullopt;
    return docked && desktop_->tray()->in_xembed_tray() && docked->window == icon().window();
  }

  // The icon gone from the tray: withdrawn, and no window of its own left on the screen.
  bool withdrawn(std::uint32_t window) {
    return !desktop_->tray()->in_xembed_tray() && (!manager_ || !manager_->icon()) &&
           !testing::window_viewable(display_, window);
  }

  long count(const std::string& line) const { return std::ranges::count(logged_->lines(), line); }

  testing::Started<testing::SessionBus> bus_;
  std::string display_;
  std::shared_ptr<testing::LoggedLines> logged_ = std::make_shared<testing::LoggedLines>();
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<XEmbedTrayManager> manager_;
};

constexpr auto kXEmbedShownLate = "system tray available: the status-bar item is shown";

TEST_F(XEmbedIconTest, DocksWithTheManagerThereAtStartAsTheProtocolAsks) {
  start_manager();
  ProgramStalls stalls;
  // Docked counts as ready.
  EXPECT_EQ(create_tray(), true);
  ASSERT_TRUE(testing::process_events_until([&] { return docked(); }));
  const auto docked = manager_->icon();
  // XEmbed version 0, mapped.
  EXPECT_EQ(docked->info, std::pair(0u, 1u));
  EXPECT_EQ(manager_->docks(), 1);
  EXPECT_THAT(logged_->lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("unavailable"))));
  std::cout << "longest stall docking at start: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

TEST_F(XEmbedIconTest, FollowsAManagerThatStartsLaterAndOneThatRestarts) {
  ProgramStalls stalls;
  // Nothing to show it yet.
  EXPECT_EQ(create_tray(), false);
  EXPECT_FALSE(desktop_->tray()->xembed_tray_available());

  start_manager();
  ASSERT_TRUE(testing::process_events_until([&] { return docked(); }));
  EXPECT_EQ(count(kXEmbedShownLate), 1);
  const std::uint32_t first = icon().window();

  // The tray stops: its save-set hands the icon back to the root window, where it must not stay.
  stalls.pause();
  manager_.reset();
  stalls.resume();
  EXPECT_TRUE(testing::process_events_until([&] { return withdrawn(first); }));
  EXPECT_FALSE(desktop_->tray()->xembed_tray_available());

  // And starts again: a new window docks with it.
  start_manager();
  ASSERT_TRUE(testing::process_events_until([&] { return docked(); }));
  EXPECT_NE(icon().window(), first);
  EXPECT_EQ(manager_->docks(), 1);
  EXPECT_EQ(count(kXEmbedShownLate), 1);
  std::cout << "longest stall following the tray: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

TEST_F(XEmbedIconTest, ATrayThatDoesNotAnswerStallsNothingAndGetsTheIconWhenItGoesOn) {
  make_desktop(300ms);
  start_manager({.held = true});
  ProgramStalls stalls;
  // The tray is there, so the start waits for it, up to its bound.
  EXPECT_EQ(create_tray(), false);
  EXPECT_TRUE(desktop_->tray()->xembed_tray_available());
  EXPECT_FALSE(desktop_->tray()->in_xembed_tray());
  EXPECT_EQ(count("system tray unavailable: no status-notifier host is running"), 1);

  manager_->release();
  ASSERT_TRUE(testing::process_events_until([&] { return docked(); }));
  EXPECT_EQ(count(kXEmbedShownLate), 1);
  std::cout << "longest stall with a tray that waits: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

// Whatever size the tray gives the window: the badge icon fills its shorter side, centred, over
// the ground, from the size that needs the least scaling.
TEST(XEmbedIconImage, FillsTheShorterSideCentredOverTheGround) {
  testing::application();
  std::vector<QImage> icons;
  for (const QImage& glyph : tray_icon_images()) icons.push_back(draw_tray_badge(glyph, kIndicatorGreen));
  const QColor ground_colour(0x2a, 0x5d, 0x8f);
  const QColor green = badge_colour(kIndicatorGreen);
  const std::pair<QSize, QPoint> cases[] = {
      {{24, 24}, {0, 0}}, {{40, 24}, {8, 0}}, {{22, 30}, {0, 4}}, {{48, 48}, {0, 0}}, {{16, 16}, {0, 0}}};
  for (const auto& [size, offset] : cases) {
    SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
    QImage ground(size, QImage::Format_RGB32);
    ground.fill(ground_colour);
    const QImage drawn = compose_tray_icon(ground, icons);
    ASSERT_EQ(drawn.size(), size);
    const int side = std::min(size.width(), size.height());
    const QPoint badge = offset + badge_rect(QSizeF(side, side)).center().toPoint();
    EXPECT_EQ(QColor(drawn.pixel(badge)), green);
    // Outside the square, and in its see-through corner: the ground as it was.
    EXPECT_EQ(QColor(drawn.pixel(0, size.height() - 1)), ground_colour);
    if (offset.x() > 0) {
      EXPECT_EQ(QColor(drawn.pixel(offset.x() - 1, badge.y())), ground_colour);
    }
  }
  // No room, or nothing to draw: the ground alone.
  EXPECT_TRUE(compose_tray_icon(QImage(), icons).isNull());
  QImage ground(24, 24, QImage::Format_RGB32);
  ground.fill(ground_colour);
  EXPECT_EQ(compose_tray_icon(ground, {}), ground);
}

// The docked icon's pixels, as the tray shows them: with a 32-bit visual, the icon with its own
// transparency; without, the icon drawn over the tray's background.
TEST_F(XEmbedIconTest, DrawsTheBadgeIconWithAndWithoutATransparentVisual) {
  ProgramStalls stalls;
  EXPECT_EQ(create_tray(), false);
  const QColor badge = badge_colour(tray_indicator(testing::connected_snapshot()));
  const QPoint badge_centre = badge_rect(QSizeF(XEmbedTrayManager::kIconRect.size())).center().toPoint();
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
  };
  for (const bool argb : {false, true}) {
    SCOPED_TRACE(argb ? "32-bit visual" : "the tray's background");
    stalls.pause();
    manager_.reset();
    start_manager({.argb = argb});
    stalls.resume();
    ASSERT_TRUE(testing::process_events_until([&] { return docked(); }));
    QImage shown;
    EXPECT_TRUE(testing::process_events_until([&] {
      shown = testing::window_image(display_, icon().window());
      return shown.size() == XEmbedTrayManager::kIconRect.size() &&
             near(QColor::fromRgba(shown.pixel(badge_centre)), badge);
    })) << "badge pixel "
        << std::hex << shown.pixel(badge_centre);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.hasAlphaChannel(), argb);
    // Bottom left lies outside the glyph: see-through, or the tray's own colour.
    const QRgb corner = shown.pixel(0, shown.height() - 1);
    if (argb) {
      EXPECT_EQ(qAlpha(corner), 0);
    } else {
      EXPECT_EQ(corner & 0xffffff, XEmbedTrayManager::kPanelColour);
    }
    QDir().mkpath(CORVANE_TEST_ARTIFACTS);
    shown.scaled(shown.size() * 8)
        .save(QStringLiteral(CORVANE_TEST_ARTIFACTS "/xembed-icon-%1.png").arg(argb ? "argb" : "over-tray"));
  }
  // A new badge is drawn in the tray as it comes.
  const auto unselected = testing::with(testing::connected_snapshot(), [](auto& s) { s.selected.reset(); });
  desktop_->tray()->update(unselected);
  EXPECT_TRUE(testing::process_events_until([&] {
    const QImage shown = testing::window_image(display_, icon().window());
    return !shown.isNull() &&
           near(QColor::fromRgba(shown.pixel(badge_centre)), badge_colour(tray_indicator(unselected)));
  }));
  std::cout << "longest stall drawing: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

// The tray sizes the window, up to 65535 pixels a side: the icon is drawn in the middle of it at a
// bounded size, so a tray's resize costs the program no more than a usual one.
TEST_F(XEmbedIconTest, AHugeWindowFromTheTrayCostsNoMoreThanAUsualOne) {
  start_manager({.argb = true});
  EXPECT_EQ(create_tray(), true);
  ASSERT_TRUE(testing::process_events_until(
      [&] { return docked() && icon().size() == XEmbedTrayManager::kIconRect.size(); }));
  ProgramStalls stalls;
  // The X server's own time for the resize holds up the test, not the program.
  stalls.pause();
  {
    // As the tray would, from a connection of its own.
    const XcbConnection tray(xcb_connect(display_.c_str(), nullptr));
    ASSERT_EQ(xcb_connection_has_error(tray.get()), 0);
    const std::array<std::uint32_t, 2> side{12'000, 12'000};
    xcb_configure_window(tray.get(), icon().window(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         side.data());
    xcb_flush(tray.get());
    XcbReply<xcb_generic_error_t>(xcb_request_check(tray.get(), xcb_no_operation_checked(tray.get())));
  }
  stalls.resume();
  // The size is read and drawn for in one turn of the event loop.
  ASSERT_TRUE(testing::process_events_until([&] { return icon().size() == QSize(12'000, 12'000); }));
  EXPECT_TRUE(docked());
  std::cout << "longest stall with a window 12 000 pixels a side: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

// A call on the watcher, as a panel's host makes it.
void call_watcher(const char* member, const QVariantList& arguments = {}) {
  auto call = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                             "org.kde.StatusNotifierWatcher", member);
  call.setArguments(arguments);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << member << ": " << reply.errorMessage().toStdString();
}

TEST_F(XEmbedIconTest, StaysBesideAWatcherWithoutAHostAndLeavesWhileAHostShowsTheItem) {
  start_manager();
  ProgramStalls stalls;
  EXPECT_EQ(create_tray(), true);
  ASSERT_TRUE(testing::process_events_until([&] { return docked(); }));
  const std::uint32_t first = icon().window();

  stalls.pause();
  auto watcher = testing::DbusMock::status_notifier_watcher(bus_->address(), /*host=*/false);
  if (!watcher) return testing::report(watcher.error());
  stalls.resume();
  // Listed, by a watcher that no host shows: the XEmbed tray is still the only place to see it.
  ASSERT_TRUE(testing::process_events_until(
      [&] { return count("the status-notifier watcher lists the status-bar item") == 1; }));
  EXPECT_TRUE(docked());
  EXPECT_EQ(icon().window(), first);

  // A host comes: one icon, the host's.
  call_watcher("RegisterStatusNotifierHost", {QStringLiteral("org.kde.StatusNotifierHost-1")});
  EXPECT_TRUE(testing::process_events_until([&] { return withdrawn(first); }));

  // It leaves: back in the XEmbed tray.
  call_watcher("UnregisterStatusNotifierHost");
  EXPECT_TRUE(testing::process_events_until([&] { return docked(); }));
  EXPECT_EQ(manager_->docks(), 2);

  // Another host comes, and goes as its connection leaves the bus, with a watcher that only
  // forgets it and says nothing: the leaving is reason enough to ask.
  std::optional<testing::BusConnection> host;
  host.emplace(*bus_, "status-notifier-host");
  call_watcher("RegisterStatusNotifierHost", {host->connection().baseService()});
  const std::uint32_t second = icon().window();
  EXPECT_TRUE(testing::process_events_until([&] { return withdrawn(second); }));
  call_watcher("ForgetStatusNotifierHost");
  host.reset();
  EXPECT_TRUE(testing::process_events_until([&] { return docked(); }));
  EXPECT_EQ(manager_->docks(), 3);
  std::cout << "longest stall beside the watcher: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

TEST_F(XEmbedIconTest, AWatcherThatRestartsAtOnceIsOnlyAskedWhatTheItemNeeds) {
  start_manager();
  ProgramStalls stalls;
  EXPECT_EQ(create_tray(), true);
  const QString item = desktop_->tray()->bus_name();
  const std::string registered = "registered " + item.toStdString();

  stalls.pause();
  auto watcher = testing::SlowWatcher::start(bus_->address(), {.refusals = 0});
  if (!watcher) return testing::report(watcher.error());
  stalls.resume();
  const auto registrations = [&] { return std::ranges::count(watcher->printed(), registered); };
  const auto read_until = [&](const std::function<bool()>& done) {
    return testing::process_events_until([&] {
      // What it printed meanwhile; a read shorter than a millisecond never looks.
      watcher->read_until("", 5ms);
      return done();
    });
  };
  ASSERT_TRUE(read_until([&] { return registrations() == 1 && !desktop_->tray()->in_xembed_tray(); }))
      << ::testing::PrintToString(watcher->printed()) << ::testing::PrintToString(logged_->lines());

  // It gives up its name and takes it back: the program sees the name go and come, registers
  // again, and the icon comes and goes in the XEmbed tray meanwhile.
  watcher->restart();
  ASSERT_TRUE(read_until([&] {
    return std::ranges::count(watcher->printed(), "restarted") == 1 && registrations() == 2 &&
           desktop_->tray()->in_xembed_tray() == false &&
           count("the status-notifier watcher lists the status-bar item") >= 2;
  }));
  for (const std::string& line : watcher->printed()) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("Introspect")));
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(" Get ")));
  }
  EXPECT_THAT(
      watcher->printed(),
      ::testing::Contains("call org.freedesktop.DBus.Properties GetAll org.kde.StatusNotifierWatcher"));

  // Gone for good: the XEmbed tray has the icon again.
  stalls.pause();
  *watcher = testing::SlowWatcher();
  stalls.resume();
  EXPECT_TRUE(testing::process_events_until([&] { return docked(); }));
  std::cout << "longest stall with a restarting watcher: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

QAction* menu_action(const QMenu& menu, const char* id) {
  for (QAction* action : menu.actions()) {
    if (action->property(kMenuIdProperty).toString() == id) return action;
  }
  return nullptr;
}

TEST_F(XEmbedIconTest, ALeftClickOpensThePanelAtTheIconARightClickTheMenuWithRadioMarks) {
  start_manager();
  std::vector<QRect> clicks;
  std::vector<std::string> chosen;
  ProgramStalls stalls;
  EXPECT_EQ(create_tray(testing::with_controls(), {[&](QRect at) { clicks.push_back(at); },
                                                   [&](const std::string& id) { chosen.push_back(id); }}),
            true);
  ASSERT_TRUE(testing::process_events_until([&] { return docked(); }));
  const QPoint inside = XEmbedTrayManager::kIconRect.center();
  const auto click = [&](const char* button) {
    stalls.pause();
    EXPECT_EQ(testing::run({"xdotool", "mousemove", std::to_string(inside.x()), std::to_string(inside.y()),
                            "click", button},
                           {{"DISPLAY", display_}}),
              0);
    stalls.resume();
  };

  click("1");
  ASSERT_TRUE(testing::process_events_until([&] { return clicks.size() == 1; }));
  EXPECT_EQ(clicks[0], XEmbedTrayManager::kIconRect);

  QMenu& menu = icon().menu();
  click("3");
  ASSERT_TRUE(testing::process_events_until([&] { return menu.isVisible(); }));
  EXPECT_EQ(menu.pos(), inside);
  EXPECT_EQ(clicks.size(), 1u);
  menu.hide();

  // The modes: radio items, whose mark the model moves, not the click.
  QMenu* modes = menu_action(menu, "modes")->menu();
  ASSERT_NE(modes, nullptr);
  QAction* anc = menu_action(*modes, "mode:anc");
  QAction* ambient = menu_action(*modes, "mode:ambient");
  ASSERT_TRUE(anc && ambient);
  anc->trigger();
  EXPECT_TRUE(anc->isChecked());
  ambient->trigger();
  EXPECT_TRUE(anc->isChecked());
  EXPECT_FALSE(ambient->isChecked());
  EXPECT_THAT(chosen, ::testing::ElementsAre("mode:anc", "mode:ambient"));
  desktop_->tray()->update(testing::with(testing::with_controls(), [](buds_service::Snapshot& s) {
    s.device->settings.listeningMode = buds_core::ListeningMode::Ambient;
  }));
  EXPECT_TRUE(ambient->isChecked());
  EXPECT_FALSE(anc->isChecked());
  std::cout << "longest stall with clicks: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

}  // namespace
}  // namespace corvane
