/*
 * Integration tests drive X11GlobalShortcuts and XssIdleSource against a real X server that each
 * test starts for itself. Key presses are synthesised with xdotool on that display, and the ids of
 * the accelerators that fired are collected by polling the shortcut object. Each test connects one
 * or more shortcut clients, registers parsed accelerators, presses keys, then compares the ordered
 * ids collected within a five-second window. One test holds a grab through a raw xcb connection as
 * a competing client, to check that a registration is refused as a whole and that released grabs
 * become free again.
 */
#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "corvane_integration/global_shortcuts.hpp"
#include "corvane_integration/system_sources.hpp"
#include "test_environment.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A private X server per test, so that grabs of parallel tests never meet.
class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the server cannot start, report is handed the reason and SetUp returns early with
    // server_ empty.
    server_ = testing::XServer::start();
    if (!server_) return testing::report(server_.error());
  }

  std::unique_ptr<X11GlobalShortcuts> connect() {
    // Each call opens a separate client connection to this test's display, so two calls act as two
    // programs competing for the same grabs.
    auto shortcuts = X11GlobalShortcuts::connect(server_->display().c_str());
    EXPECT_TRUE(shortcuts.has_value()) << shortcuts.error();
    // On failure the non-fatal expectation records the message and nullptr comes back, so callers
    // guard with ASSERT_TRUE before using the result.
    return shortcuts ? std::move(*shortcuts) : nullptr;
  }

  void press(const std::string& keys) {
    // DISPLAY sends xdotool's chord to this test's server only; a non-zero exit aborts the test
    // with the key string in the message.
    ASSERT_EQ(testing::run({"xdotool", "key", keys}, {{"DISPLAY", server_->display()}}), 0) << keys;
  }

  // The presses that arrive until `count` have come, or five seconds have passed.
  static std::vector<std::uint32_t> wait_for(X11GlobalShortcuts& shortcuts, std::size_t count) {
    std::vector<std::uint32_t> seen;
    // Every 5 ms it drains all pending ids, so it can return more than count if several arrive in
    // one round; fewer means presses were lost or came late.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      for (const auto id : shortcuts.take_pressed()) seen.push_back(id);
      std::this_thread::sleep_for(5ms);
    }
    return seen;
  }

  // Dereferences the parse result unconditionally, so only literals known to parse belong here.
  static Accelerator parsed(const char* text) { return *parse_accelerator(text); }

  testing::Started<testing::XServer> server_;
};

TEST_F(X11Test, ARegisteredCombinationReportsEachPress) {
  auto shortcuts = connect();
  ASSERT_TRUE(shortcuts);
  // The expected ids show that CommandOrControl is matched by a ctrl+shift+k press here.
  const auto connect_key = parsed("CommandOrControl+Shift+K");
  const auto release_key = parsed("Ctrl+Alt+R");
  ASSERT_TRUE(shortcuts->register_shortcut(connect_key).has_value());
  ASSERT_TRUE(shortcuts->register_shortcut(release_key).has_value());
  press("ctrl+shift+k");
  press("ctrl+alt+r");
  press("ctrl+shift+k");
  // Releases and other keys report nothing.
  press("ctrl+k");
  press("ctrl+alt+r");
  // Five presses, four expected ids: ctrl+k matches neither registration, and the ids follow the
  // order of the presses.
  EXPECT_THAT(wait_for(*shortcuts, 4),
              ElementsAre(connect_key.id(), release_key.id(), connect_key.id(), release_key.id()));
}

TEST_F(X11Test, WorksWithCapsLockAndNumLockOn) {
  auto shortcuts = connect();
  ASSERT_TRUE(shortcuts);
  const auto key = parsed("Ctrl+Shift+K");
  ASSERT_TRUE(shortcuts->register_shortcut(key).has_value());
  // The lock states go Caps on, then Num on as well, then Caps off, so the three chords cover Caps
  // alone, both locks, and Num alone.
  press("Caps_Lock");
  press("ctrl+shift+k");
  press("Num_Lock");
  press("ctrl+shift+k");
  press("Caps_Lock");
  press("ctrl+shift+k");
  EXPECT_THAT(wait_for(*shortcuts, 3), ElementsAre(key.id(), key.id(), key.id()));
}

TEST_F(X11Test, ACombinationHeldByAnotherProgramCannotBeRegistered) {
  auto rival = connect();
  auto shortcuts = connect();
  ASSERT_TRUE(rival && shortcuts);
  const auto taken = parsed("Ctrl+Alt+R");
  ASSERT_TRUE(rival->register_shortcut(taken).has_value());
  const auto refused = shortcuts->register_shortcut(taken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the key combination is already grabbed by another program");
  // Other combinations still work, and the rival keeps its own.
  const auto other = parsed("Ctrl+Alt+C");
  ASSERT_TRUE(shortcuts->register_shortcut(other).has_value());
  // Each chord is pressed once; each client should see only the chord it grabbed, so the ids split
  // between the two queues.
  press("ctrl+alt+r");
  press("ctrl+alt+c");
  EXPECT_THAT(wait_for(*shortcuts, 1), ElementsAre(other.id()));
  EXPECT_THAT(wait_for(*rival, 1), ElementsAre(taken.id()));
  // Once the rival lets go, the combination can be had.
  ASSERT_TRUE(rival->unregister_all().has_value());
  EXPECT_TRUE(shortcuts->register_shortcut(taken).has_value());
}

TEST_F(X11Test, ARefusalPartWayThroughTheLockVariantsKeepsNoneOfThem) {
  // A rival that holds the combination only with Caps Lock on: the plain grab succeeds, the next
  // one is refused.
  xcb_connection_t* rival = xcb_connect(server_->display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(rival), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(rival)).data->root;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(rival);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_r);
  ASSERT_NE(codes, nullptr);
  const xcb_keycode_t code = codes[0];
  std::free(codes);  // NOLINT: xcb allocates with malloc
  xcb_key_symbols_free(symbols);
  // The mask is Ctrl, Mod1 and Lock, so the rival takes only the Caps Lock variant of Ctrl+Alt+R,
  // leaving the plain one free.
  const auto cookie =
      xcb_grab_key_checked(rival, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK, code,
                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  // The checked request with xcb_request_check waits for the server's verdict, so the grab is in
  // place before the shortcut client tries.
  xcb_generic_error_t* error = xcb_request_check(rival, cookie);
  EXPECT_EQ(error, nullptr);
  std::free(error);  // NOLINT

  auto shortcuts = connect();
  ASSERT_TRUE(shortcuts);
  const auto key = parsed("Ctrl+Alt+R");
  // Registration fails as a whole even though the grab without Caps Lock was free to take.
  EXPECT_FALSE(shortcuts->register_shortcut(key).has_value());
  xcb_disconnect(rival);

  // With the rival gone, another program can have every variant.
  auto other = connect();
  ASSERT_TRUE(other);
  // Success here shows that the refused attempt left no partial grabs behind on the server.
  EXPECT_TRUE(other->register_shortcut(key).has_value());
}

TEST_F(X11Test, UnregisteredCombinationsStopWorking) {
  auto shortcuts = connect();
  ASSERT_TRUE(shortcuts);
  const auto old_key = parsed("Ctrl+Shift+K");
  const auto new_key = parsed("Ctrl+Shift+L");
  ASSERT_TRUE(shortcuts->register_shortcut(old_key).has_value());
  ASSERT_TRUE(shortcuts->unregister_all().has_value());
  ASSERT_TRUE(shortcuts->register_shortcut(new_key).has_value());
  // The old chord, pressed after unregister_all, must yield nothing; only the new chord's id is
  // expected.
  press("ctrl+shift+k");
  press("ctrl+shift+l");
  EXPECT_THAT(wait_for(*shortcuts, 1), ElementsAre(new_key.id()));
  // A second program can now have the old one.
  auto other = connect();
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->register_shortcut(old_key).has_value());
}

TEST_F(X11Test, PressesReachTheHandlerThroughTheEventLoop) {
  // A Qt application object must exist so that processEvents below can deliver presses to the
  // listen handler.
  testing::application();
  auto shortcuts = connect();
  ASSERT_TRUE(shortcuts);
  std::vector<std::uint32_t> handled;
  shortcuts->listen([&](std::uint32_t id) { handled.push_back(id); });
  const auto key = parsed("Ctrl+Shift+K");
  ASSERT_TRUE(shortcuts->register_shortcut(key).has_value());
  press("ctrl+shift+k");
  press("ctrl+shift+k");
  QElapsedTimer timer;
  timer.start();
  // Pumps Qt events in 20 ms slices for at most five seconds, stopping as soon as both presses
  // have been handled.
  while (handled.size() < 2 && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_THAT(handled, ElementsAre(key.id(), key.id()));
}

TEST_F(X11Test, IdleTimeFromTheScreenSaverExtension) {
  auto idle = XssIdleSource::open(server_->display().c_str());
  ASSERT_TRUE(idle.has_value()) << idle.error();
  // After 200 ms with no input the idle time should be at least 0.15 s, which leaves a margin for
  // timer granularity.
  std::this_thread::sleep_for(200ms);
  const auto before = (*idle)->idle_seconds();
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(*before, 0.15);
  ASSERT_EQ(testing::run({"xdotool", "mousemove", "10", "10"}, {{"DISPLAY", server_->display()}}), 0);
  const auto after = (*idle)->idle_seconds();
  ASSERT_TRUE(after.has_value());
  // A pointer move counts as activity, so the idle time must fall below the earlier reading.
  EXPECT_LT(*after, *before);
}

TEST(X11Connect, NoDisplayIsAnError) {
  // No server runs at a display number this high, so both entry points must report failure.
  EXPECT_FALSE(X11GlobalShortcuts::connect(":999999").has_value());
  EXPECT_FALSE(XssIdleSource::open(":999999").has_value());
}

}  // namespace
}  // namespace corvane
