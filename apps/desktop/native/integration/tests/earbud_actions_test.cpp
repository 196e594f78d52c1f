/*
 * Tests run_tray_action, run_shortcut_action and notify_outcome against a service built on fake
 * back ends with nothing paired, so each action fails inside the service. The fixture's sinks
 * record notifications, report a main-window visibility the test sets, and count tray refreshes.
 * run blocks on the runtime until the task ends, so each check sees the action's full effect. The
 * tests check which failures become notifications, that only a hidden or unknown main window lets
 * an outcome show, and that tray actions rebuild the menu once each while shortcut actions do not.
 */
#include "corvane_integration/earbud_actions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "buds_audio/testing/fake_backend.hpp"
#include "buds_bluetooth/testing/fake_backend.hpp"
#include "recording_notifier.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using buds_automation::HandoffOutcome;
using testing::RecordingNotifier;

// A service over the fake back ends with no earbuds paired: every action fails in the service.
class EarbudActionsTest : public ::testing::Test {
 protected:
  EarbudActionsTest() {
    // Short timeouts keep every failing flow quick.
    buds_service::ServiceConfig config;
    config.link_timeout = 200ms;
    config.link_verify_window = 100ms;
    config.control_open_timeout = 200ms;
    config.status_wait = 50ms;
    config.confirm_window = 100ms;
    config.write_timeout = 100ms;
    config.release_verify_window = 100ms;
    auto start = [&]() -> asio::awaitable<buds_service::Service> {
      // config is moved into the service only when block_on runs this coroutine.
      co_return buds_service::Service::start(rt_, logger_, bluetooth_, audio_, std::move(config),
                                             diagnostics_);
    };
    // block_on drives start on rt_ to completion, so the service exists before any test body runs.
    service_.emplace(runtime::block_on(rt_, start()));
    sinks_.notifier = notifier_;
    // Reads main_visible_ on each call, so a test can flip it between actions.
    sinks_.main_window_visible = [this] { return main_visible_; };
    sinks_.refresh_tray = [this] { ++refreshes_; };
  }

  // Each action runs to its end before the next statement, so counts can be checked right after
  // it.
  void run(asio::awaitable<void> task) { runtime::block_on(rt_, std::move(task)); }

  runtime::Logger logger_;
  buds_service::diagnostics::DiagnosticsBuffer diagnostics_;
  std::shared_ptr<buds_bluetooth::testing::FakeBackend> bluetooth_ =
      std::make_shared<buds_bluetooth::testing::FakeBackend>();
  std::shared_ptr<buds_audio::testing::FakeBackend> audio_ =
      std::make_shared<buds_audio::testing::FakeBackend>();
  // Declared after what the service uses and before service_, so service_ is destroyed first and
  // rt_ outlives it.
  runtime::Runtime rt_{logger_};
  std::optional<buds_service::Service> service_;
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  ActionSinks sinks_;
  std::optional<bool> main_visible_ = false;
  std::atomic<int> refreshes_{0};
};

TEST_F(EarbudActionsTest, ARefusedSettingIsANotificationAndTheMenuIsRebuilt) {
  // Setting ANC needs the controls, which are not connected, so the refusal becomes one generic
  // notification titled Corvane.
  run(run_tray_action(*service_, "mode:anc", sinks_, logger_));
  const auto shown = notifier_->taken();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (NotificationText{"Corvane", "The earbuds' controls are not connected."}));
  EXPECT_EQ(refreshes_, 1);
}

TEST_F(EarbudActionsTest, AnUnknownNameDoesNothingButRebuild) {
  // Neither name is an action here; each still rebuilds the tray once.
  run(run_tray_action(*service_, "eq:loud", sinks_, logger_));
  run(run_tray_action(*service_, "status", sinks_, logger_));
  EXPECT_TRUE(notifier_->taken().empty());
  EXPECT_EQ(refreshes_, 2);
}

TEST_F(EarbudActionsTest, AnOutcomeIsShownOnlyWhileTheMainWindowIsHidden) {
  main_visible_ = true;
  run(run_tray_action(*service_, "connect", sinks_, logger_));
  EXPECT_TRUE(notifier_->taken().empty());
  // An unknown visibility counts as hidden, so the outcome is posted.
  main_visible_ = std::nullopt;  // cannot tell: shown
  run(run_tray_action(*service_, "connect", sinks_, logger_));
  const auto shown = notifier_->taken();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(
      shown[0],
      (NotificationText{"Couldn't connect",
                        "No Galaxy Buds selected. Pair your earbuds in Bluetooth settings, then refresh."}));
  // Both connect attempts rebuild the tray, whether or not they notified.
  EXPECT_EQ(refreshes_, 2);
}

TEST_F(EarbudActionsTest, ShortcutToggleWithoutControls) {
  run(run_shortcut_action(*service_, ShortcutAction::ToggleAnc, sinks_, logger_));
  const auto shown = notifier_->taken();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (NotificationText{"Corvane", "The earbuds' controls are not connected."}));
  // The shortcuts leave the menu to the service's events.
  EXPECT_EQ(refreshes_, 0);
}

TEST(NotifyOutcome, MainWindowDecides) {
  auto notifier = std::make_shared<RecordingNotifier>();
  std::optional<bool> visible = true;
  // Fields in order: notifier, visibility, then an empty refresh sink.
  ActionSinks sinks{notifier, [&] { return visible; }, {}};
  // The window is visible, so the Released outcome is not posted.
  notify_outcome(HandoffOutcome::Released{}, sinks, {});
  EXPECT_TRUE(notifier->taken().empty());
  visible = false;
  notify_outcome(HandoffOutcome::Released{}, sinks, {});
  EXPECT_THAT(notifier->taken(),
              ::testing::ElementsAre(
                  NotificationText{"Released", "Disconnected from computer. Your phone can now reconnect."}));
}

}  // namespace
}  // namespace corvane
