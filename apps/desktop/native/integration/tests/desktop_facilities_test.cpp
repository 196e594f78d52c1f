/*
 * Tests the Desktop facilities on a private X server. Applying settings registers global shortcuts
 * and writes or removes the autostart entry, key presses sent with xdotool come back as shortcut
 * actions, and without a session bus no tray is made. Each test gets its own temporary folder for
 * the autostart entry, which TearDown removes.
 */
#include "corvane_integration/desktop_facilities.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>

#include "test_environment.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using buds_service::ServiceError;
using buds_service::ServiceErrorKind;

// The facilities together on a private X server: settings in, error events and actions out.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::XServer::start();
    // Without a server, SetUp stops here and hands the error to testing::report.
    if (!server_) return testing::report(server_.error());
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    testing::application();
    // mkdtemp rewrites the XXXXXX in place, so the array must be writable; afterwards it holds the
    // created folder's path.
    char pattern[] = "/tmp/corvane-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // root_ stays empty when SetUp stopped before mkdtemp, and then there is nothing to remove.
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  std::unique_ptr<Desktop> make() {
    Desktop::Options options;
    options.login_command = {"/usr/bin/corvane", "--background"};
    options.autostart_dir = root_ / "autostart";
    // A connection looked up by a name that nothing opened, so the Desktop gets no usable session
    // bus; the tray test relies on this.
    options.bus = QDBusConnection(QStringLiteral("none"));
    return std::make_unique<Desktop>(runtime::Logger{}, std::move(options));
  }

  testing::Started<testing::XServer> server_;
  fs::path root_;
};

TEST_F(DesktopTest, SettingsEffectsAndShortcutPresses) {
  // Another X client grabs Ctrl+Alt+R first, so the Desktop's own grab of it is refused.
  auto rival = X11GlobalShortcuts::connect(server_->display().c_str());
  ASSERT_TRUE(rival.has_value());
  ASSERT_TRUE((*rival)->register_shortcut(*parse_accelerator("Ctrl+Alt+R")).has_value());

  auto desktop = make();
  std::vector<ShortcutAction> actions;
  desktop->listen_shortcuts([&](ShortcutAction action) { actions.push_back(action); });
  buds_service::AppSettings settings;
  settings.launch_at_login = true;
  settings.shortcuts = {"CommandOrControl+Shift+K", "Ctrl+Alt+R", "Ctrl+Shift+N"};
  const auto errors = desktop->apply_settings_effects(settings);
  // Only the taken combination fails; the other two still register, and the login entry is still
  // written.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, ServiceErrorKind::InvalidArgument);
  EXPECT_EQ(errors[0].message, "Ctrl+Alt+R couldn't be registered. Another app may be using it.");
  EXPECT_EQ(errors[0].detail, "the key combination is already grabbed by another program");
  EXPECT_TRUE(fs::exists(root_ / "autostart" / "corvane.desktop"));

  const std::map<std::string, std::string> env{{"DISPLAY", server_->display()}};
  // Pressed in this order: N, in the third slot, gives ToggleAnc; K, in the first slot, gives
  // Connect; and R goes to the rival, so two actions are expected.
  ASSERT_EQ(testing::run({"xdotool", "key", "ctrl+shift+n", "ctrl+shift+k", "ctrl+alt+r"}, env), 0);
  QElapsedTimer timer;
  timer.start();
  // Pumps the Qt loop, which delivers the X key events, until two actions arrive or five seconds
  // pass.
  while (actions.size() < 2 && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_THAT(actions, ::testing::ElementsAre(ShortcutAction::ToggleAnc, ShortcutAction::Connect));

  // New settings replace the shortcuts and switch the login item off.
  settings.launch_at_login = false;
  // Slot three now holds Ctrl+Shift+K, so K must give ToggleAnc, and N, no longer registered, must
  // give nothing.
  settings.shortcuts = {std::nullopt, std::nullopt, "Ctrl+Shift+K"};
  EXPECT_TRUE(desktop->apply_settings_effects(settings).empty());
  EXPECT_FALSE(fs::exists(root_ / "autostart" / "corvane.desktop"));
  actions.clear();
  ASSERT_EQ(testing::run({"xdotool", "key", "ctrl+shift+n", "ctrl+shift+k"}, env), 0);
  timer.restart();
  while (actions.empty() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // An extra 50 ms of events, so that a stray action from N would still arrive before the check.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_THAT(actions, ::testing::ElementsAre(ShortcutAction::ToggleAnc));
}

TEST_F(DesktopTest, WithoutASessionBusThereIsNoTrayAndTheStartKnowsAtOnce) {
  auto desktop = make();
  std::optional<bool> ready;
  // With no bus, the ready callback runs with false during create_tray itself, not later.
  desktop->create_tray([] { return buds_service::Snapshot{}; }, {}, [&](bool r) { ready = r; });
  EXPECT_EQ(ready, false);
  EXPECT_EQ(desktop->tray(), nullptr);
}

}  // namespace
}  // namespace corvane
