#include "corvane_integration/tray/xembed_tray.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>

#include "corvane_integration/desktop_facilities.hpp"
#include "corvane_integration/tray/badge.hpp"
#include "corvane_integration/tray/tray_qmenu.hpp"
#include "corvane_integration/tray/xembed_icon_image.hpp"
#include "cpu_at_rest.hpp"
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
// thread to start or stop a fake. Pauses nest.
class ProgramStalls {
 public:
  ProgramStalls() { stalls_.emplace(); }
  void pause() {
    if (paused_++ > 0) return;
    longest_ = std::max(longest_, stalls_->longest());
    stalls_.reset();
  }
  void resume() {
    if (--paused_ == 0) stalls_.emplace();
  }
  std::chrono::milliseconds longest() {
    pause();
    resume();
    return longest_;
  }

 private:
  std::optional<testing::EventLoopStalls> stalls_;
  std::chrono::milliseconds longest_{0};
  int paused_ = 0;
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

  // An icon of its own, outside the desktop, shown with the badge on `display`.
  std::unique_ptr<XEmbedTrayIcon> connect_icon(XEmbedTrayOptions options, const std::string& display = {}) {
    options.display = display.empty() ? display_ : display;
    runtime::Logger log;
    log.add_subscriber(runtime::Filter::at_level(runtime::Level::Debug), logged_);
    options.log = std::move(log);
    auto icon = XEmbedTrayIcon::connect({}, std::move(options));
    EXPECT_TRUE(icon.has_value()) << icon.error();
    if (!icon) return nullptr;
    std::vector<QImage> images;
    for (const QImage& glyph : tray_icon_images()) images.push_back(draw_tray_badge(glyph, kIndicatorGreen));
    (*icon)->set_icon(images);
    (*icon)->set_shown(true);
    return std::move(*icon);
  }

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
  EXPECT_EQ(count("system tray unavailable: the XEmbed tray has not docked the status-bar item"), 1);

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
  QMenu& menu = icon().menu();
  const QPoint inside = XEmbedTrayManager::kIconRect.center();
  const auto click = [&](const char* button) {
    stalls.pause();
    EXPECT_EQ(testing::run({"xdotool", "mousemove", std::to_string(inside.x()), std::to_string(inside.y()),
                            "click", button},
                           {{"DISPLAY", display_}}),
              0);
    stalls.resume();
  };
  // The menu's first show builds its window and loads the fonts: the thread's own work, which
  // sanitizers and a loaded machine stretch past the bound. It is shown and closed once before the
  // measure, which is of the clicks' handling; it must open again after the user closed it.
  stalls.pause();
  click("3");
  ASSERT_TRUE(testing::process_events_until([&] { return menu.isVisible(); }));
  EXPECT_EQ(testing::run({"xdotool", "key", "Escape"}, {{"DISPLAY", display_}}), 0);
  ASSERT_TRUE(testing::process_events_until([&] { return !menu.isVisible(); }));
  stalls.resume();

  click("1");
  ASSERT_TRUE(testing::process_events_until([&] { return clicks.size() == 1; }));
  EXPECT_EQ(clicks[0], XEmbedTrayManager::kIconRect);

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

bool near(QColor a, QColor b, int within = 12) {
  return std::abs(a.red() - b.red()) < within && std::abs(a.green() - b.green()) < within &&
         std::abs(a.blue() - b.blue()) < within;
}

// An X event sent to a window as another client can: any client can send any window any event.
void send_event(const std::string& display, xcb_window_t window, std::uint32_t mask, const void* event) {
  const XcbConnection other(xcb_connect(display.c_str(), nullptr));
  ASSERT_EQ(xcb_connection_has_error(other.get()), 0);
  xcb_send_event(other.get(), 0, window, mask, static_cast<const char*>(event));
  XcbReply<xcb_generic_error_t>(xcb_request_check(other.get(), xcb_no_operation_checked(other.get())));
}

// The earbuds call themselves what they like, and any X client can start the tooltip: the name is
// shown as the very characters it holds, and a file its markup names is never opened.
TEST_F(XEmbedIconTest, TheTooltipShowsMarkupInTheNameAsTextAndOpensNothing) {
  start_manager();
  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A named pipe: opening it to read waits for a writer, which the test stands in for, so that a
  // program that opens it shows here instead of hanging.
  const std::string pipe = dir.filePath("pipe").toStdString();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> opened{false};
  std::jthread writer([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        opened = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  const std::string name = "<img src=\"" + pipe + "\"> <b>Buds</b> &amp; more";
  // Earbuds the program cannot identify: their own name is the status line's.
  const auto named = testing::with(testing::connected_snapshot(), [&](auto& s) {
    s.devices[0].name = name;
    s.devices[0].model_name.reset();
  });
  ProgramStalls stalls;
  EXPECT_EQ(create_tray(named), true);
  ASSERT_TRUE(testing::process_events_until([&] { return docked(); }));

  // Qt's first tooltip of the process makes its window and loads its fonts: not the icon's time.
  const auto tooltip = []() -> QLabel* {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->inherits("QTipLabel") && widget->isVisible()) return qobject_cast<QLabel*>(widget);
    }
    return nullptr;
  };
  stalls.pause();
  QToolTip::showText(QPoint(0, 0), QStringLiteral("Corvane"));
  ASSERT_TRUE(testing::process_events_until([&] { return tooltip() != nullptr; }));
  QToolTip::hideText();
  ASSERT_TRUE(testing::process_events_until([&] { return tooltip() == nullptr; }));
  stalls.resume();

  // No pointer near it: an EnterNotify from another client.
  xcb_enter_notify_event_t enter{};
  enter.response_type = XCB_ENTER_NOTIFY;
  enter.event = icon().window();
  enter.mode = XCB_NOTIFY_MODE_NORMAL;
  enter.same_screen_focus = 1;
  send_event(display_, icon().window(), XCB_EVENT_MASK_ENTER_WINDOW, &enter);
  ASSERT_TRUE(testing::process_events_until([&] { return tooltip() != nullptr; }));
  // As the label shows it: rich text rendered, plain text as it is.
  const QString text = tooltip()->text();
  QTextDocument shown;
  if (Qt::mightBeRichText(text)) {
    shown.setHtml(text);
  } else {
    shown.setPlainText(text);
  }
  EXPECT_THAT(shown.toPlainText().toStdString(), ::testing::HasSubstr(name));
  EXPECT_FALSE(opened);
  std::cout << "longest stall showing the tooltip: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
  // Gone before the application: Qt's tooltip outliving it crashes the exit.
  QToolTip::hideText();
  EXPECT_TRUE(testing::process_events_until([&] { return tooltip() == nullptr; }));
}

// Any X client may send the root window MANAGER announcements naming the tray's selection, as many
// as it likes: they cost at most one question to the server at a time.
TEST_F(XEmbedIconTest, AFloodOfManagerAnnouncementsStallsNothing) {
  start_manager();
  EXPECT_EQ(create_tray(), true);
  ASSERT_TRUE(testing::process_events_until([&] { return docked(); }));
  constexpr int kAnnouncements = 100'000;
  ProgramStalls stalls;
  std::atomic<bool> sent{false};
  std::jthread flood([&] {
    const XcbConnection other(xcb_connect(display_.c_str(), nullptr));
    xcb_connection_t* c = other.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = screen->root;
    announce.type = intern_atom(c, "MANAGER");
    announce.data.data32[1] = intern_atom(c, "_NET_SYSTEM_TRAY_S0");
    for (int i = 0; i < kAnnouncements; ++i) {
      announce.data.data32[0] = static_cast<std::uint32_t>(i);
      xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&announce));
    }
    XcbReply<xcb_generic_error_t>(xcb_request_check(c, xcb_no_operation_checked(c)));
    sent = true;
  });
  ASSERT_TRUE(testing::process_events_until([&] { return sent.load(); }, 60s));
  // The tray restarts after the flood: the icon, which reads its events in order, docks in the new
  // one once it has read them all.
  stalls.pause();
  manager_.reset();
  start_manager();
  stalls.resume();
  ASSERT_TRUE(testing::process_events_until([&] { return docked(); }, 60s));
  EXPECT_EQ(manager_->docks(), 1);
  std::cout << "longest stall with " << kAnnouncements << " announcements: " << stalls.longest().count()
            << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

class XEmbedIconLetGoTest : public XEmbedIconTest,
                            public ::testing::WithParamInterface<XEmbedTrayManager::Mode> {};

// A tray that keeps its selection and gives the icon back each time it gets it is asked again
// after a pause that doubles, not at once: a handful of dock requests, never a spin.
TEST_P(XEmbedIconLetGoTest, ATrayThatLetsTheIconGoIsAskedAgainAfterAGrowingPause) {
  start_manager({.mode = GetParam()});
  ProgramStalls stalls;
  const auto icon = connect_icon({.first_pause = 100ms, .longest_pause = 800ms});
  ASSERT_NE(icon, nullptr);
  // Asked at once, then 0.1, 0.2, 0.4, 0.8 and 0.8 s after each time it let go.
  const std::array<std::chrono::milliseconds, 5> pauses{100ms, 200ms, 400ms, 800ms, 800ms};
  constexpr auto kWatched = 2500ms;
  testing::process_events_until([] { return false; }, kWatched);
  const auto times = manager_->dock_times();
  std::cout << "dock requests in " << kWatched.count() << " ms, the first pause 100 ms: " << times.size()
            << "\n";
  EXPECT_GE(times.size(), 3u);
  EXPECT_LE(times.size(), pauses.size() + 1);
  for (std::size_t i = 1; i < times.size() && i <= pauses.size(); ++i) {
    // A timer may fire a little early; never much.
    EXPECT_GE(times[i] - times[i - 1], pauses[i - 1] * 9 / 10) << "before dock request " << i + 1;
  }
  // Never left on the screen as a window of its own meanwhile.
  EXPECT_FALSE(icon->docked());
  EXPECT_FALSE(icon->window() != XCB_WINDOW_NONE && testing::window_viewable(display_, icon->window()));
  std::cout << "longest stall with a tray that lets go: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

INSTANTIATE_TEST_SUITE_P(ByReparentingOrDestroying, XEmbedIconLetGoTest,
                         ::testing::Values(XEmbedTrayManager::Mode::LetsGoToRoot,
                                           XEmbedTrayManager::Mode::DestroysEmbedder),
                         [](const auto& info) {
                           return info.param == XEmbedTrayManager::Mode::LetsGoToRoot
                                      ? "ToTheRoot"
                                      : "DestroyingItsEmbedder";
                         });

// The pause is the letting-go tray's: a new manager's announcement gets the icon at once.
TEST_F(XEmbedIconTest, ANewTrayGetsTheIconAtOnceWhileTheOneThatLetItGoWaits) {
  start_manager({.mode = XEmbedTrayManager::Mode::LetsGoToRoot});
  const auto icon = connect_icon({.first_pause = 60s, .longest_pause = 60s});
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(testing::process_events_until([&] { return manager_->docks() == 1 && !icon->docked(); }));
  ProgramStalls stalls;
  stalls.pause();
  manager_.reset();
  start_manager();
  stalls.resume();
  ASSERT_TRUE(testing::process_events_until(
      [&] {
        const auto docked = manager_->icon();
        return icon->docked() && docked && docked->window == icon->window();
      },
      10s));
  std::cout << "longest stall going to a new tray: " << stalls.longest().count() << " ms\n";
  EXPECT_LT(stalls.longest(), 200ms);
}

// VNC and remote sessions often run at 15 or 16 bits a pixel, some displays at 30: the icon is
// drawn in the pixels of whatever TrueColor visual the tray's screen has.
TEST_F(XEmbedIconTest, DrawsTheBadgeOnADisplayOfAnyDepth) {
  const QPoint badge_centre = badge_rect(QSizeF(XEmbedTrayManager::kIconRect.size())).center().toPoint();
  const QColor badge = badge_colour(kIndicatorGreen);
  const QColor panel = QColor::fromRgb(XEmbedTrayManager::kPanelColour);
  for (const int depth : {15, 16, 30}) {
    SCOPED_TRACE(::testing::Message() << "depth " << depth);
    auto server = testing::XServerAtDepth::start(depth);
    ASSERT_TRUE(server.has_value()) << server.error().message;
    auto manager = XEmbedTrayManager::start(server->display());
    ASSERT_TRUE(manager.has_value()) << manager.error().message;
    ProgramStalls stalls;
    const auto icon = connect_icon({}, server->display());
    ASSERT_NE(icon, nullptr);
    QImage shown;
    EXPECT_TRUE(testing::process_events_until([&] {
      if (!icon->docked() || !(*manager)->icon()) return false;
      shown = testing::window_image(server->display(), icon->window());
      return shown.size() == XEmbedTrayManager::kIconRect.size() && near(shown.pixel(badge_centre), badge);
    })) << "badge pixel "
        << std::hex << (shown.isNull() ? 0 : shown.pixel(badge_centre));
    ASSERT_FALSE(shown.isNull());
    // The glyph and its badge over the panel: never one flat colour.
    std::set<QRgb> colours;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) colours.insert(shown.pixel(x, y));
    }
    EXPECT_GE(colours.size(), 4u);
    EXPECT_TRUE(near(shown.pixel(0, shown.height() - 1), panel))
        << std::hex << shown.pixel(0, shown.height() - 1);
    QDir().mkpath(CORVANE_TEST_ARTIFACTS);
    shown.scaled(shown.size() * 8)
        .save(QStringLiteral(CORVANE_TEST_ARTIFACTS "/xembed-icon-depth-%1.png").arg(depth));
    std::cout << "longest stall drawing at depth " << depth << ": " << stalls.longest().count() << " ms\n";
    EXPECT_LT(stalls.longest(), 200ms);
  }
}

// The icon's X connection ends, killed by another client or with its server: said once at WARN,
// taken up again after a pause, and the icon docks in the tray that is there then.
TEST_F(XEmbedIconTest, ALostConnectionIsSaidOnceAndTheIconDocksAgainInTheNextTray) {
  const auto lost = [&] {
    return std::ranges::count_if(logged_->lines(), [](const std::string& line) {
      return line.starts_with("the XEmbed tray's X connection was lost");
    });
  };
  {
    SCOPED_TRACE("killed by another client");
    start_manager();
    const auto icon = connect_icon({.first_pause = 50ms, .longest_pause = 400ms});
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(testing::process_events_until([&] { return icon->docked(); }));
    ProgramStalls stalls;
    {
      const XcbConnection other(xcb_connect(display_.c_str(), nullptr));
      xcb_kill_client(other.get(), icon->window());
      XcbReply<xcb_generic_error_t>(xcb_request_check(other.get(), xcb_no_operation_checked(other.get())));
    }
    EXPECT_TRUE(testing::process_events_until([&] { return lost() == 1; }));
    EXPECT_TRUE(testing::process_events_until([&] {
      const auto docked = manager_->icon();
      return icon->docked() && docked && docked->window == icon->window();
    }));
    EXPECT_EQ(manager_->docks(), 2);
    EXPECT_EQ(lost(), 1);
    EXPECT_LT(stalls.longest(), 200ms);
    manager_.reset();
  }
  {
    SCOPED_TRACE("killed, with the server taking no new client for a while");
    auto server = testing::XServerAtDepth::start(24);
    ASSERT_TRUE(server.has_value()) << server.error().message;
    const std::string display = server->display();
    auto manager = XEmbedTrayManager::start(display);
    ASSERT_TRUE(manager.has_value()) << manager.error().message;
    const auto icon = connect_icon({.first_pause = 50ms, .longest_pause = 200ms}, display);
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(testing::process_events_until([&] { return icon->docked(); }));
    const XcbConnection gate(xcb_connect(display.c_str(), nullptr));
    ASSERT_EQ(xcb_connection_has_error(gate.get()), 0);
    ProgramStalls stalls;
    testing::admit_new_clients(gate.get(), false);
    xcb_kill_client(gate.get(), icon->window());
    xcb_flush(gate.get());
    EXPECT_TRUE(testing::process_events_until([&] { return lost() == 2 && !icon->connected(); }));
    // It tries again and again meanwhile, and says nothing more than that at DEBUG.
    EXPECT_TRUE(testing::process_events_until([&] {
      return std::ranges::count(logged_->lines(),
                                "cannot connect to the X display yet; trying again in 200 ms") >= 2;
    }));
    // The tray restarts meanwhile: the icon docks in the new one.
    stalls.pause();
    manager->reset();
    testing::admit_new_clients(gate.get(), true);
    manager = XEmbedTrayManager::start(display);
    ASSERT_TRUE(manager.has_value()) << manager.error().message;
    stalls.resume();
    EXPECT_TRUE(testing::process_events_until([&] {
      const auto docked = (*manager)->icon();
      return icon->docked() && docked && docked->window == icon->window();
    }));
    EXPECT_EQ(lost(), 2);
    std::cout << "longest stall with a lost connection: " << stalls.longest().count() << " ms\n";
    EXPECT_LT(stalls.longest(), 200ms);
  }
}

// Where the icon can rest: nothing runs there. A badge changed meanwhile waits for the event that
// lets it be drawn.
struct RestingState {
  const char* name;
  // The XEmbed tray there, if any.
  std::optional<XEmbedTrayManager::Mode> tray;
  // A status-notifier watcher with a host.
  bool host = false;
};

void PrintTo(const RestingState& state, std::ostream* out) { *out << state.name; }

class XEmbedIconAtRestTest : public XEmbedIconTest, public ::testing::WithParamInterface<RestingState> {};

TEST_P(XEmbedIconAtRestTest, UsesNoCpu) {
  const RestingState& state = GetParam();
  // Where nothing shows the item, the start says so soon.
  make_desktop(500ms);
  if (state.tray) start_manager({.mode = *state.tray});
  testing::Started<testing::DbusMock> watcher;
  if (state.host) {
    watcher = testing::DbusMock::status_notifier_watcher(bus_->address());
    if (!watcher) return testing::report(watcher.error());
  }
  const auto ready = create_tray();
  // Settled: the icon where this state leaves it.
  using Mode = XEmbedTrayManager::Mode;
  ASSERT_TRUE(testing::process_events_until([&] {
    if (state.host) return ready == true && !desktop_->tray()->in_xembed_tray();
    if (!state.tray) return ready == false;
    switch (*state.tray) {
      case Mode::Embeds:
        return docked();
      case Mode::NeverEmbeds:
        return manager_->requests() == 1;
      case Mode::Hides:
        return desktop_->tray()->in_xembed_tray() && icon().size() == XEmbedTrayManager::kHiddenSize;
      default:
        return false;
    }
  }));
  desktop_->tray()->update(testing::with(testing::connected_snapshot(), [](auto& s) { s.selected.reset(); }));
  testing::process_events_until([] { return false; }, 300ms);
  const double share = testing::cpu_share_while_idle(2s);
  std::cout << "CPU at rest, " << state.name << ": " << share * 100 << " % of a core\n";
  // Far from rest and far below a busy loop, so that a loaded machine never fails it.
  EXPECT_LT(share, 0.10);
  // Asked once, and never again meanwhile.
  if (state.tray && *state.tray != Mode::Embeds) {
    EXPECT_EQ(manager_->requests(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    InEachPlace, XEmbedIconAtRestTest,
    ::testing::Values(RestingState{"NoTray", std::nullopt, false},
                      RestingState{"StatusNotifierHost", std::nullopt, true},
                      RestingState{"DockedAndShown", XEmbedTrayManager::Mode::Embeds, false},
                      RestingState{"TrayThatNeverEmbeds", XEmbedTrayManager::Mode::NeverEmbeds, false},
                      RestingState{"TrayThatHidesIt", XEmbedTrayManager::Mode::Hides, false},
                      RestingState{"PanelOfBothKinds", XEmbedTrayManager::Mode::Embeds, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each TrueColor layout the icon may meet, as the server reads the pixels: the first pixel's bytes
// and the length of a line as written, and the image read back as it was drawn.
TEST(XEmbedIconImage, WritesAndReadsThePixelsOfEveryTrueColorLayout) {
  testing::application();
  struct Case {
    const char* name;
    XPixelFormat format;
    QRgb first;
    std::vector<std::uint8_t> bytes;
    std::uint32_t line;
  };
  const Case cases[] = {
      {"depth 16, 5-6-5", {0xf800, 0x07e0, 0x001f, 0, 16, 16, 32, false}, qRgb(255, 0, 0), {0x00, 0xf8}, 8},
      {"depth 15, 5-5-5", {0x7c00, 0x03e0, 0x001f, 0, 15, 16, 32, false}, qRgb(0, 255, 0), {0xe0, 0x03}, 8},
      {"depth 16, most significant byte first",
       {0xf800, 0x07e0, 0x001f, 0, 16, 16, 32, true},
       qRgb(255, 0, 0),
       {0xf8, 0x00},
       8},
      {"depth 24 in 32 bits",
       {0xff0000, 0xff00, 0xff, 0, 24, 32, 32, false},
       qRgb(0, 0, 255),
       {0xff, 0, 0, 0},
       12},
      {"depth 24 in 24 bits, most significant first",
       {0xff0000, 0xff00, 0xff, 0, 24, 24, 32, true},
       qRgb(255, 0, 0),
       {0xff, 0, 0},
       12},
      {"depth 30, 10-10-10",
       {0x3ff00000, 0xffc00, 0x3ff, 0, 30, 32, 32, false},
       qRgb(255, 255, 255),
       {0xff, 0xff, 0xff, 0x3f},
       12},
      {"depth 32 with alpha",
       {0xff0000, 0xff00, 0xff, 0xff000000, 32, 32, 32, false},
       qRgba(255, 0, 0, 128),
       {0x00, 0x00, 0x80, 0x80},
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(0x2a, 0x5d, 0x8f, 255));
    image.setPixel(0, 0, c.first);
    image.setPixel(2, 1, qRgba(200, 100, 50, 255));
    const auto pixels = to_x_pixels(image, c.format);
    EXPECT_EQ(x_bytes_per_line(c.format, 3), c.line);
    ASSERT_EQ(pixels.size(), c.line * 2);
    EXPECT_EQ(std::vector(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(c.bytes.size())),
              c.bytes);
    const QImage read = from_x_pixels(pixels, image.size(), c.format);
    ASSERT_EQ(read.size(), image.size());
    const QImage drawn = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (const QPoint at : {QPoint(0, 0), QPoint(1, 0), QPoint(2, 1)}) {
      EXPECT_TRUE(near(read.pixel(at), drawn.pixel(at), 9))
          << at.x() << "," << at.y() << ": " << std::hex << read.pixel(at) << " for " << drawn.pixel(at);
    }
    // Short of what the size needs: nothing read.
    EXPECT_TRUE(from_x_pixels(std::span(pixels).first(pixels.size() - 1), image.size(), c.format).isNull());
  }
}

}  // namespace
}  // namespace corvane
