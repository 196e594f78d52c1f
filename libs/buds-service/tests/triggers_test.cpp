// The automation's triggers on the simulated world.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <functional>
#include <string>
#include <vector>

#include "flow_world.hpp"
#include "service_state.hpp"

namespace buds_service {
namespace {

using buds_automation::AutomationSettings;
using buds_automation::HandoffKind;
using buds_automation::HandoffOutcome;
using buds_automation::Trigger;
using testing::FlowWorld;
using testing::kEarbudsAddress;
using namespace std::chrono_literals;
namespace audio_control = buds_audio::coreaudio::control;
namespace bt = buds_bluetooth::platform;

// The default world with its first paired device already connected, so a service started on it
// reports the link as Connected after its first device refresh.
simulator::World linked_world() {
  simulator::World world = simulator::default_world();
  world.paired_devices[0].connected = true;
  return world;
}

class Triggers : public FlowWorld {
 protected:
  // Triggers are handed over one by one here; the back end's own link events stay out of it, and
  // so do the earbuds' audio device coming and going (a link the test brings up shows there too).
  Service& start_quiet(const simulator::World& world, const std::function<void(AutomationSettings&)>& change,
                       ServiceConfig config) {
    // Both mutes come after install and before start, so the service never sees a back-end or
    // audio event, even at start-up.
    install(world);
    bluetooth_->alter([](auto& knobs) { knobs.mute_events = true; });
    audio_->mute(true);
    Service& service = start(std::move(config));
    // The settings are copied, changed by the test's callback and handed back; the result of
    // update_settings is ignored, and a failed update would show only through the test's own
    // expectations.
    AppSettings settings = service.settings();
    change(settings.automation);
    (void)service.update_settings(settings);
    // The device refresh gives the snapshot the world's link state before any trigger, which is
    // why tests can assert the link right after start.
    EXPECT_TRUE(run(service.refresh_devices()).has_value());
    return service;
  }
  Service& start_quiet(const simulator::World& world,
                       const std::function<void(AutomationSettings&)>& change) {
    return start_quiet(world, change, testing::world_config(settings_path()));
  }

  // Runs the trigger's handling to completion, so everything it changed is visible to the
  // assertions that follow.
  void trigger(Service& service, Trigger trigger) { run(service.on_trigger(std::move(trigger))); }

  // The trigger and action fields of the decisions logged so far.
  std::vector<std::pair<std::string, std::string>> decisions() {
    std::vector<std::pair<std::string, std::string>> found;
    // Every decision line must come from the service at Debug level; a line without exactly two
    // fields is still checked for target and level but left out of the result.
    for (const auto& line : log_->with_message("automation decision")) {
      EXPECT_EQ(line.target, "buds_service::service");
      EXPECT_EQ(line.level, runtime::Level::Debug);
      if (line.fields.size() == 2) found.emplace_back(line.fields[0].second, line.fields[1].second);
    }
    return found;
  }

  static void set_attempts(Service& service, std::uint32_t attempts) {
    // Writes the recovery count under the state's lock, the same way the service reaches it.
    service.inner().locked([&](ServiceState& state) { state.recovery.attempts = attempts; });
  }
};

TEST_F(Triggers, ConnectAtLaunchRunsAnAutomaticConnect) {
  // With connect_on_launch set, the AppLaunched trigger alone must bring the link from
  // Disconnected to Connected and open the controls.
  Service& service = start_quiet(simulator::default_world(), [](auto& a) { a.connect_on_launch = true; });
  ASSERT_EQ(service.snapshot().link, LinkState::Disconnected);

  trigger(service, Trigger::AppLaunched{});

  const Snapshot snapshot = service.snapshot();
  ASSERT_TRUE(snapshot.handoff.has_value());
  EXPECT_EQ(snapshot.handoff->kind, HandoffKind::ConnectToComputer);
  EXPECT_EQ(snapshot.handoff->outcome, (HandoffOutcome::Connected{true, std::nullopt}));
  EXPECT_EQ(snapshot.link, LinkState::Connected);
  EXPECT_EQ(snapshot.control, ControlStatus::Open{});
  EXPECT_THAT(decisions(), ::testing::ElementsAre(
                               std::pair<std::string, std::string>("AppLaunched", "ConnectToComputer")));
}

TEST_F(Triggers, LaunchWithoutConnectOnLaunchLeavesTheEarbudsAlone) {
  Service& service = start_quiet(simulator::default_world(), [](auto&) {});

  trigger(service, Trigger::AppLaunched{});

  EXPECT_FALSE(service.snapshot().handoff.has_value());
  EXPECT_EQ(service.snapshot().link, LinkState::Disconnected);
  EXPECT_THAT(decisions(),
              ::testing::ElementsAre(std::pair<std::string, std::string>("AppLaunched", "None")));
}

TEST_F(Triggers, AWakeResetsTheRecoveryCountSoTheControlsOpenAgain) {
  Service& service = start_quiet(linked_world(), [](auto&) {});
  ASSERT_EQ(service.snapshot().link, LinkState::Connected);
  // Six attempts are already counted, so the rules' OpenControl answer is logged but no open is
  // tried.
  set_attempts(service, 6);

  // Six attempts used up: the rules say open, the service does not try.
  trigger(service, Trigger::LinkCameUp{});
  EXPECT_EQ(service.snapshot().control, ControlStatus::Closed{});
  EXPECT_FALSE(service.rule_context().control_open);

  // The wake both answers OpenControl again and resets the count to 0, after which the controls do
  // open.
  trigger(service, Trigger::SystemWoke{});
  EXPECT_TRUE(service.rule_context().control_open);
  EXPECT_EQ(service.inner().locked([](const ServiceState& state) { return state.recovery.attempts; }), 0u);
  EXPECT_THAT(decisions(),
              ::testing::ElementsAre(std::pair<std::string, std::string>("LinkCameUp", "OpenControl"),
                                     std::pair<std::string, std::string>("SystemWoke", "OpenControl")));
  // No failure is logged: the blocked open was never attempted, so it could not fail.
  EXPECT_THAT(log_->starting_with("automatic control open failed"), ::testing::IsEmpty());
}

TEST_F(Triggers, TheUsersCloseAndTheReleasePauseKeepTheControlsClosed) {
  Service& service = start_quiet(linked_world(), [](auto&) {});
  // A suppression 30 seconds ahead still lets the rules answer OpenControl, yet the controls stay
  // closed.
  service.inner().locked([](ServiceState& state) {
    state.recovery.suppressed_until = runtime::Clock::now() + std::chrono::seconds(30);
  });
  trigger(service, Trigger::LinkCameUp{});
  EXPECT_FALSE(service.rule_context().control_open);

  // Without the suppression but with released_to_phone set, the rules themselves answer None.
  service.inner().locked([](ServiceState& state) {
    state.recovery.suppressed_until.reset();
    state.released_to_phone = true;
  });
  // The pause makes the rules answer None for the link; a wake is the same.
  trigger(service, Trigger::LinkCameUp{});
  trigger(service, Trigger::SystemWoke{});
  EXPECT_FALSE(service.rule_context().control_open);
  EXPECT_THAT(decisions(),
              ::testing::ElementsAre(std::pair<std::string, std::string>("LinkCameUp", "OpenControl"),
                                     std::pair<std::string, std::string>("LinkCameUp", "None"),
                                     std::pair<std::string, std::string>("SystemWoke", "None")));
}

TEST_F(Triggers, IdleReleasesOnlyWhenTheEarbudsAreKnownToBeUnused) {
  // The threshold is 10 minutes; the trigger sequence below checks each reason to hold back before
  // the one release.
  Service& service = start_quiet(linked_world(), [](auto& a) { a.release_when_idle_minutes = 10; });
  const std::string uid = simulator::earbuds_audio_uid(kEarbudsAddress);

  // A call is running through the earbuds.
  ASSERT_TRUE(audio_control::set_running(uid, true));
  // With the call running, the refresh marks the earbuds as in use, so Idle{15} answers None
  // although it is past the threshold.
  run(service.refresh_audio_status());
  trigger(service, Trigger::Idle{15});
  // The audio system cannot list its devices: whether the earbuds are in use is not known.
  ASSERT_TRUE(audio_control::set_running(uid, false));
  // One failure of the device listing leaves earbuds_in_use unknown (nullopt), and an unknown
  // state also answers None.
  audio_control::fail(buds_audio::coreaudio::kAudioHardwarePropertyDevices, 1);
  run(service.refresh_audio_status());
  ASSERT_EQ(service.snapshot().audio.earbuds_in_use, std::nullopt);
  trigger(service, Trigger::Idle{15});
  // Clearing the failure and refreshing again makes the earbuds known to be unused before the
  // threshold itself is tested.
  audio_control::clear_failures();
  run(service.refresh_audio_status());
  // Not idle long enough.
  trigger(service, Trigger::Idle{9});
  EXPECT_FALSE(service.snapshot().handoff.has_value());

  // 10 minutes equals the threshold and releases, while 9 did not.
  trigger(service, Trigger::Idle{10});
  const Snapshot snapshot = service.snapshot();
  ASSERT_TRUE(snapshot.handoff.has_value());
  EXPECT_EQ(snapshot.handoff->kind, HandoffKind::ReleaseToPhone);
  EXPECT_EQ(snapshot.handoff->outcome, HandoffOutcome::Released{});
  EXPECT_TRUE(snapshot.released_to_phone);
  EXPECT_THAT(
      decisions(),
      ::testing::ElementsAre(std::pair<std::string, std::string>("Idle { minutes: 15 }", "None"),
                             std::pair<std::string, std::string>("Idle { minutes: 15 }", "None"),
                             std::pair<std::string, std::string>("Idle { minutes: 9 }", "None"),
                             std::pair<std::string, std::string>("Idle { minutes: 10 }", "ReleaseToPhone")));
}

TEST_F(Triggers, AMeetingApplicationSuggestsConnectingWithTheConfiguredEntry) {
  Service& service =
      start_quiet(simulator::default_world(), [](auto& a) { a.suggest_on_meeting_apps = true; });

  // The app name is carried unchanged into both the notice and the logged decision, and a
  // suggestion starts no handoff.
  trigger(service, Trigger::MeetingAppStarted{"zoom.us"});

  EXPECT_THAT(notices(), ::testing::ElementsAre(Notice{Notice::SuggestConnect{"zoom.us"}}));
  EXPECT_THAT(decisions(), ::testing::ElementsAre(std::pair<std::string, std::string>(
                               "MeetingAppStarted(\"zoom.us\")", "SuggestConnect { app: \"zoom.us\" }")));
  EXPECT_FALSE(service.snapshot().handoff.has_value());
}

TEST_F(Triggers, ALinkOnlyModelIsNeitherLoggedNorRecovered) {
  simulator::World world = linked_world();
  // Both the name and the model are changed so that the device is a BudsPro; its controls end up
  // Unsupported rather than Failed.
  world.paired_devices[0].name = "Galaxy Buds Pro (1A2B)";
  world.paired_devices[0].earbuds->model = buds_core::BudsModel::BudsPro;
  Service& service = start_quiet(world, [](auto&) {});

  trigger(service, Trigger::LinkCameUp{});

  EXPECT_EQ(service.snapshot().control.kind(), ControlStatusKind::Unsupported);
  // An unsupported model leaves no failure line, schedules no recovery and reports no error.
  EXPECT_THAT(log_->starting_with("automatic control open failed"), ::testing::IsEmpty());
  EXPECT_FALSE(service.inner().locked([](const ServiceState& state) { return state.recovery_scheduled; }));
  EXPECT_THAT(errors(), ::testing::IsEmpty());
}

TEST_F(Triggers, AFailedAutomaticOpenIsLoggedAndRecovered) {
  // A refused channel is only given up at the open's time limit.
  ServiceConfig config = testing::world_config(settings_path());
  // The short time limit lets the refused channel end as Failed in 50 ms instead of the default
  // limit.
  config.control_open_timeout = 50ms;
  Service& service = start_quiet(
      linked_world(), [](auto&) {}, std::move(config));
  // The refusal is set after start, so the initial device refresh sees the earbuds normally and
  // only the triggered open meets it.
  bt::DeviceBehaviour refusing;
  refusing.channel = bt::ChannelResponse::refuses;
  bt::stack().set_behaviour(kEarbudsAddress, refusing);

  trigger(service, Trigger::LinkCameUp{});

  const auto failed = log_->starting_with("automatic control open failed: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "buds_service::service");
  EXPECT_EQ(failed[0].level, runtime::Level::Info);
  ASSERT_EQ(service.snapshot().control.kind(), ControlStatusKind::Failed);
  // The logged line is the fixed prefix followed by the Failed status's own error message.
  EXPECT_EQ(failed[0].message,
            "automatic control open failed: " +
                std::get<ControlStatus::Failed>(service.snapshot().control.value).error.message);
  // The recovery takes over and, with the channel still refused, runs out of attempts.
  EXPECT_TRUE(wait_for([&](const AppEvent& event) {
    const auto* release = std::get_if<app_event::ReleaseChanged>(&event.value);
    return release != nullptr && release->suppression == Suppression::RetriesExhausted;
  }));
  EXPECT_THAT(errors(), ::testing::IsEmpty());
}

// With the back end's events flowing, the link coming up opens the controls by itself.
TEST_F(Triggers, TheLinkComingUpOpensTheControls) {
  // Unlike start_quiet, nothing is muted here, so back-end link events reach the service.
  install();
  Service& service = start();
  ASSERT_TRUE(run(service.refresh_devices()).has_value());
  ASSERT_EQ(service.snapshot().control, ControlStatus::Closed{});

  // No trigger is handed over: only the simulated link change can lead to the controls opening.
  bt::stack().set_link(kEarbudsAddress, true);

  EXPECT_TRUE(wait_for([](const AppEvent& event) {
    const auto* control = std::get_if<app_event::ControlChanged>(&event.value);
    return control != nullptr && control->status == ControlStatus::Open{};
  }));
  // Opening the controls this way is not a handoff, so the snapshot records none.
  EXPECT_FALSE(service.snapshot().handoff.has_value());
}

}  // namespace
}  // namespace buds_service
