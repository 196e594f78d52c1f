// Connect to Computer and Release to Phone on the simulated world.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buds_core/setting.hpp"
#include "flow_world.hpp"
#include "service_state.hpp"

namespace buds_service {
namespace {

using buds_audio::audio_routing::RouteResult;
using buds_automation::HandoffKind;
using buds_automation::HandoffOutcome;
using buds_automation::StepId;
using buds_automation::StepState;
using ::testing::ElementsAre;
using testing::FlowWorld;
using testing::kEarbudsAddress;
using testing::StepChange;
using namespace std::chrono_literals;
namespace audio_control = buds_audio::coreaudio::control;
namespace bt = buds_bluetooth::platform;

const std::string kName = simulator::default_world().paired_devices[0].name;
const std::string kEarbudsUid = simulator::earbuds_audio_uid(kEarbudsAddress);
constexpr std::string_view kSpeakers = "BuiltInSpeakerDevice";
constexpr std::string_view kMicrophone = "BuiltInMicrophoneDevice";
constexpr std::string_view kPausedText =
    "Automatic connection is paused because the earbuds were released to your phone.";
constexpr std::string_view kManualSteps =
    "Open System Settings › Bluetooth, click (i) next to your earbuds, and choose Disconnect. Your pairing "
    "stays intact.";

StepChange change(StepId id, StepState state) { return {id, std::move(state)}; }

// An audio back end whose next few default-device queries wait until the test lets each go, so
// that a test can order an audio refresh against a flow.
class HeldAudio final : public testing::ForwardingAudio {
 public:
  using ForwardingAudio::ForwardingAudio;

  // Each call replaces the count rather than adding to it. The next `count` default-device queries
  // are held, and each is numbered 1, 2, … in the order it arrives.
  void hold(int count) {
    std::lock_guard lock(mutex_);
    holding_ = count;
  }
  // Waits until the `n`th held query has arrived.
  bool arrived(int n) const {
    // Polls up to 2000 times, one millisecond apart, so it gives up and returns false after
    // roughly two seconds. The lock is dropped before each sleep so that held queries can still
    // register their arrival.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (arrived_ >= n) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // The held queries up to the `n`th go on.
  void let_go(int n) {
    std::lock_guard lock(mutex_);
    // Raising the mark from 1 to 2 frees only the second held query; the first has already gone
    // on.
    let_go_ = n;
  }

  [[nodiscard]] asio::awaitable<std::expected<std::optional<std::string>, buds_audio::AudioError>>
  default_device(bool input) override {
    // A number of 0 means this query was not held. Only queries made while `holding_` is above
    // zero receive a number, starting at 1.
    int number = 0;
    {
      std::lock_guard lock(mutex_);
      if (holding_ > 0) {
        --holding_;
        // The arrival count and the number it hands out are the same value, so `arrived(n)`
        // becomes true exactly when the query numbered `n` has come in.
        number = ++arrived_;
      }
    }
    while (number != 0 && !gone_on(number)) co_await runtime::sleep(1ms);
    // Once it is let go, the query is answered by the wrapped back end, so the test still sees the
    // real default device.
    co_return co_await inner_->default_device(input);
  }

 private:
  // A held query goes on once the released mark has reached its number, which it checks by polling
  // with short coroutine sleeps.
  bool gone_on(int number) const {
    std::lock_guard lock(mutex_);
    return let_go_ >= number;
  }

  // Mutable so that the const `arrived` and `gone_on` can lock it. One mutex guards all three
  // counters, because the test thread and the service's coroutines touch them concurrently.
  mutable std::mutex mutex_;
  int holding_ = 0;
  int arrived_ = 0;
  int let_go_ = 0;
};

class Flows : public FlowWorld {
 protected:
  // Sets the four audio preferences through the settings update, as a window does.
  void route(Service& service, bool output, bool input) {
    // The current settings are copied first, so every other preference survives the update. The
    // restore flags simply follow the use flags.
    AppSettings settings = service.settings();
    settings.audio = {
        .use_as_output = output, .use_as_input = input, .restore_output = output, .restore_input = input};
    (void)service.update_settings(settings);
  }

  HandoffOutcome connect(Service& service, bool user = true) {
    // If the flow ends in an error, the expectation fails with its message. A placeholder outcome
    // is then returned, so the caller's own comparison also fails instead of dereferencing an
    // empty result.
    auto outcome = run(service.connect_steps(user));
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
    return outcome.value_or(HandoffOutcome::ConnectFailed{"no outcome"});
  }

  HandoffOutcome release(Service& service) {
    // Mirrors `connect`, but its placeholder is a release failure.
    auto outcome = run(service.release_steps());
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
    return outcome.value_or(HandoffOutcome::ReleaseFailed{"no outcome"});
  }

  // Collects every OperationChanged event in the order it was sent. A nullopt entry marks the
  // point where the running operation was cleared.
  std::vector<std::optional<Operation>> operations() {
    std::vector<std::optional<Operation>> found;
    for (const auto& changed : events_of<app_event::OperationChanged>()) found.push_back(changed.operation);
    return found;
  }
};

// With routing on, the connect runs every step in order. The two route steps are reported only as
// Done, with no Running change before them.
TEST_F(Flows, ConnectWithRoutingOpensTheControlsAndMakesTheEarbudsTheDefault) {
  install();
  Service& service = start();
  route(service, true, true);

  EXPECT_EQ(connect(service), (HandoffOutcome::Connected{true, std::nullopt}));

  EXPECT_THAT(
      step_changes(HandoffKind::ConnectToComputer),
      ElementsAre(
          change(StepId::CheckPaired, StepState::Running{}), change(StepId::CheckPaired, StepState::Done{}),
          change(StepId::ConnectLink, StepState::Running{}), change(StepId::ConnectLink, StepState::Done{}),
          change(StepId::VerifyLink, StepState::Running{}), change(StepId::VerifyLink, StepState::Done{}),
          change(StepId::OpenControl, StepState::Running{}), change(StepId::OpenControl, StepState::Done{}),
          change(StepId::ReadStatus, StepState::Running{}), change(StepId::ReadStatus, StepState::Done{}),
          change(StepId::RouteOutput, StepState::Done{}), change(StepId::RouteInput, StepState::Done{})));
  const Snapshot snapshot = service.snapshot();
  ASSERT_TRUE(snapshot.handoff.has_value());
  EXPECT_EQ(snapshot.handoff->outcome, (HandoffOutcome::Connected{true, std::nullopt}));
  EXPECT_EQ(snapshot.link, LinkState::Connected);
  EXPECT_EQ(snapshot.control, ControlStatus::Open{});
  EXPECT_EQ(snapshot.operation, std::nullopt);
  // Exactly one operation is set for the connect, and it is cleared once the connect finishes.
  EXPECT_EQ(operations(),
            (std::vector<std::optional<Operation>>{Operation::ConnectingToComputer, std::nullopt}));
  EXPECT_THAT(notices(), ElementsAre(Notice{Notice::Connected{kName, true}}));
  EXPECT_THAT(errors(), ::testing::IsEmpty());

  // The earbuds took both defaults; the devices they replaced are remembered, in memory and on disk.
  EXPECT_EQ(audio_control::default_device_uid(false), kEarbudsUid);
  EXPECT_EQ(audio_control::default_device_uid(true), kEarbudsUid);
  // The devices that the earbuds replaced are the simulated world's built-in speaker and
  // microphone. Release later restores them from this memory.
  EXPECT_EQ(service.settings().routing_memory.previous_output, kSpeakers);
  EXPECT_EQ(service.settings().routing_memory.previous_input, kMicrophone);
  EXPECT_EQ(saved_settings().routing_memory, service.settings().routing_memory);
  EXPECT_EQ(snapshot.audio.last_route, (LastRoute{RouteResult::done(), RouteResult::done()}));
  EXPECT_TRUE(snapshot.audio.output_is_earbuds);
  EXPECT_TRUE(snapshot.audio.input_is_earbuds);
}

// Routing is never switched on here, so the fixture's default settings leave both route steps
// skipped. Only result notices are turned off.
TEST_F(Flows, ConnectWithRoutingOffLeavesTheDefaultsAndSendsNoNoticeWhenTurnedOff) {
  install();
  Service& service = start();
  AppSettings settings = service.settings();
  settings.notifications.handoff_results = false;
  (void)service.update_settings(settings);

  EXPECT_EQ(connect(service), (HandoffOutcome::Connected{true, std::nullopt}));

  const auto changes = step_changes(HandoffKind::ConnectToComputer);
  ASSERT_GE(changes.size(), 2u);
  // The two route steps are the last two changes of the connect progress, output before input.
  EXPECT_EQ(changes[changes.size() - 2],
            change(StepId::RouteOutput, StepState::Skipped{"turned off in settings"}));
  EXPECT_EQ(changes.back(), change(StepId::RouteInput, StepState::Skipped{"turned off in settings"}));
  EXPECT_EQ(service.snapshot().audio.last_route, (LastRoute{RouteResult::skipped(), RouteResult::skipped()}));
  EXPECT_EQ(audio_control::default_device_uid(false), kSpeakers);
  EXPECT_THAT(notices(), ::testing::IsEmpty());
}

// The system does not report the link, so the controls are opened first and vouch for it.
TEST_F(Flows, AnUnderReportedLinkIsProvedByTheControlsOpenedEarly) {
  install();
  // The back end reports no link. After the connect, the earbuds' audio device is removed, so the
  // audio device list cannot prove the link either; only the opened controls can.
  bluetooth_->alter([](auto& knobs) {
    knobs.reported_link = buds_bluetooth::LinkStatus::Disconnected;
    knobs.after_connect = [] { (void)audio_control::remove_device(kEarbudsUid); };
  });
  Service& service = start();

  EXPECT_EQ(connect(service), (HandoffOutcome::Connected{true, std::nullopt}));

  const auto changes = step_changes(HandoffKind::ConnectToComputer);
  ASSERT_GE(changes.size(), 8u);
  // Indices 4–7 follow the four CheckPaired and ConnectLink changes. OpenControl starts before
  // VerifyLink and finishes only after VerifyLink is done.
  EXPECT_EQ(changes[4], change(StepId::OpenControl, StepState::Running{}));
  EXPECT_EQ(changes[5], change(StepId::VerifyLink, StepState::Running{}));
  EXPECT_EQ(changes[6], change(StepId::VerifyLink, StepState::Done{}));
  EXPECT_EQ(changes[7], change(StepId::OpenControl, StepState::Done{}));
  EXPECT_EQ(service.snapshot().link, LinkState::Connected);
}

// No evidence of the link at all: the early session is closed again and nothing is reported.
TEST_F(Flows, ALinkThatNeverShowsFailsTheVerification) {
  install();
  // The earbuds refuse the control channel, so the early open of the controls can offer no
  // evidence of the link.
  bt::DeviceBehaviour refusing;
  refusing.channel = bt::ChannelResponse::refuses;
  bt::stack().set_behaviour(kEarbudsAddress, refusing);
  bluetooth_->alter([](auto& knobs) {
    knobs.reported_link = buds_bluetooth::LinkStatus::Disconnected;
    knobs.after_connect = [] { (void)audio_control::remove_device(kEarbudsUid); };
    // The stack's own connect event would tell the service of the link all the same.
    knobs.mute_events = true;
  });
  ServiceConfig config = testing::world_config(settings_path());
  // A short open timeout keeps the refused open from stretching the test; the verification still
  // waits its full window.
  config.control_open_timeout = 50ms;
  Service& service = start(std::move(config));

  const auto started = runtime::Clock::now();
  const std::string text =
      "The earbuds did not connect to this computer. They may be in the case, out of range, or connected to "
      "two "
      "other devices.";
  EXPECT_EQ(connect(service), (HandoffOutcome::ConnectFailed{text}));
  // The connect takes at least the configured verify window, which shows the flow kept looking for
  // evidence until the window ran out.
  EXPECT_GE(runtime::Clock::now() - started, service.inner().config.link_verify_window);

  const auto changes = step_changes(HandoffKind::ConnectToComputer);
  ASSERT_GE(changes.size(), 8u);
  EXPECT_EQ(changes[4], change(StepId::OpenControl, StepState::Running{}));
  EXPECT_EQ(changes[5], change(StepId::VerifyLink, StepState::Running{}));
  EXPECT_EQ(changes[6], change(StepId::VerifyLink, StepState::Failed{text}));
  // VerifyLink failed while the early OpenControl was still open, so OpenControl finishes as
  // skipped rather than failed.
  EXPECT_EQ(changes[7], change(StepId::OpenControl, StepState::Skipped{"not reached"}));
  // The warning is logged exactly once, with the device address masked and the last link state the
  // back end reported.
  const auto warned = log_->with_message("connection verification failed; no live link evidence");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "buds_service::flows");
  EXPECT_EQ(warned[0].level, runtime::Level::Warn);
  EXPECT_EQ(warned[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                  {"device", "AC:**:**:**:**:9B"}, {"link", "Disconnected"}}));
  // A link that was never proved is reported as the outcome only: no service error and no notice.
  EXPECT_THAT(errors(), ::testing::IsEmpty());
  EXPECT_THAT(notices(), ::testing::IsEmpty());
  EXPECT_EQ(service.snapshot().link, LinkState::Disconnected);
}

TEST_F(Flows, EarbudsInTheirCaseFailTheLinkAndTheConnect) {
  simulator::World world = simulator::default_world();
  // The simulated earbuds do not answer, so the link step itself fails.
  world.paired_devices[0].earbuds->answers = false;
  install(world);
  Service& service = start();

  const HandoffOutcome outcome = connect(service);

  const auto* failed = std::get_if<HandoffOutcome::ConnectFailed>(&outcome.value);
  ASSERT_NE(failed, nullptr);
  const auto changes = step_changes(HandoffKind::ConnectToComputer);
  // Nine changes: Running and Done for CheckPaired, Running and Failed for ConnectLink, then the
  // five later steps (VerifyLink, OpenControl, ReadStatus, RouteOutput, RouteInput) each ended
  // once.
  ASSERT_EQ(changes.size(), 9u);
  EXPECT_EQ(changes[3], change(StepId::ConnectLink, StepState::Failed{failed->reason}));
  // Every step the failure kept the flow from reaching ends skipped in the finished progress.
  for (std::size_t i = 4; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].state, StepState::Skipped{"not reached"}) << i;
  }
  // Unlike a missing device, a failed link is reported once as an error. The same error is kept as
  // the snapshot's last error.
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].message, failed->reason);
  EXPECT_EQ(service.snapshot().last_error, errors()[0]);
  // The failure must not leave the link stuck in Connecting.
  EXPECT_NE(service.snapshot().link, LinkState::Connecting);
  EXPECT_THAT(notices(), ::testing::IsEmpty());
  EXPECT_EQ(service.snapshot().operation, std::nullopt);
}

TEST_F(Flows, ConnectWithNothingPairedFailsAtTheFirstStepWithoutAnError) {
  simulator::World world = simulator::default_world();
  world.paired_devices.clear();
  install(world);
  Service& service = start();

  const std::string no_device = ServiceError::no_device().message;
  EXPECT_EQ(connect(service), (HandoffOutcome::ConnectFailed{no_device}));
  const auto changes = step_changes(HandoffKind::ConnectToComputer);
  ASSERT_GE(changes.size(), 2u);
  // Change 0 is CheckPaired Running; change 1 is its failure, carrying the same message as the
  // outcome.
  EXPECT_EQ(changes[1], change(StepId::CheckPaired, StepState::Failed{no_device}));
  // Having nothing paired ends the connect without counting as a service error.
  EXPECT_THAT(errors(), ::testing::IsEmpty());
}

TEST_F(Flows, OnlyOneConnectionOperationRunsAtATime) {
  install();
  Service& service = start();
  // Refreshing the devices first means the connect has a paired device to page.
  ASSERT_TRUE(run(service.refresh_devices()).has_value());
  // A slow page keeps the connect flow in its link step while the others try.
  bt::Timing slow = bt::stack().timing();
  // A quarter-second page keeps the connect inside its link step long enough for the four
  // competing calls below to reach the service.
  slow.page = 250ms;
  bt::stack().set_timing(slow);

  // The connect runs on its own thread. The test waits for its ConnectingToComputer operation
  // event, so that every later call is sure to meet a running operation.
  auto connecting = std::async(std::launch::async, [&] { return run(service.connect_steps(true)); });
  ASSERT_TRUE(wait_for([](const AppEvent& event) {
    const auto* changed = std::get_if<app_event::OperationChanged>(&event.value);
    return changed != nullptr && changed->operation == Operation::ConnectingToComputer;
  }));

  const auto released = run(service.release_steps());
  const auto setting =
      run(service.set_setting(buds_core::Setting::listening_mode(buds_core::ListeningMode::Anc)));
  const auto opened = run(service.open_control());
  const auto second = run(service.connect_steps(true));
  // Each result is turned into an optional error. A call that wrongly succeeds yields nullopt,
  // which then fails the comparison with busy.
  for (const auto& result : {released.has_value() ? std::optional<ServiceError>() : released.error(),
                             setting.has_value() ? std::optional<ServiceError>() : setting.error(),
                             opened.has_value() ? std::optional<ServiceError>() : opened.error(),
                             second.has_value() ? std::optional<ServiceError>() : second.error()}) {
    EXPECT_EQ(result, ServiceError::busy());
  }

  const auto outcome = connecting.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, (HandoffOutcome::Connected{true, std::nullopt}));
  // The refused release never made a progress of its own.
  EXPECT_THAT(step_changes(HandoffKind::ReleaseToPhone), ::testing::IsEmpty());
  EXPECT_EQ(service.snapshot().handoff->kind, HandoffKind::ConnectToComputer);
}

TEST_F(Flows, TheReleasePauseStopsAnAutomaticConnectAndAUsersConnectClearsIt) {
  install();
  // The stored pause is read at start, so the service starts released to the phone.
  write_settings(R"({"releasedToPhone": true})");
  Service& service = start();
  ASSERT_TRUE(service.snapshot().released_to_phone);

  // `false` marks an automatic connect. It is refused as busy with the pause text and never starts
  // a handoff, and the pause stays on.
  const auto automatic = run(service.connect_steps(false));
  ASSERT_FALSE(automatic.has_value());
  EXPECT_EQ(automatic.error(),
            (ServiceError{ServiceErrorKind::Busy, std::string(kPausedText), std::nullopt}));
  EXPECT_FALSE(service.snapshot().handoff.has_value());
  EXPECT_TRUE(service.snapshot().released_to_phone);

  EXPECT_EQ(connect(service, true), (HandoffOutcome::Connected{true, std::nullopt}));
  // The pause went before the first step, and stays off on disk.
  const auto& seen = events();
  // The first ReleaseChanged event must come before the first HandoffProgress event. This shows
  // the user's connect lifted the pause before its first step began.
  const auto release = std::find_if(
      seen.begin(), seen.end(), [](const AppEvent& e) { return e.kind() == AppEventKind::ReleaseChanged; });
  const auto progress = std::find_if(
      seen.begin(), seen.end(), [](const AppEvent& e) { return e.kind() == AppEventKind::HandoffProgress; });
  ASSERT_NE(release, seen.end());
  EXPECT_LT(release, progress);
  EXPECT_EQ(std::get<app_event::ReleaseChanged>(release->value),
            (app_event::ReleaseChanged{false, std::nullopt}));
  EXPECT_FALSE(service.snapshot().released_to_phone);
  // The lifted pause is written to the settings file as well as held in memory.
  EXPECT_FALSE(saved_settings().released_to_phone);
}

TEST_F(Flows, ReleaseGivesTheDefaultsBackDropsTheLinkAndKeepsThePauseAcrossARestart) {
  install();
  Service& service = start();
  route(service, true, true);
  ASSERT_EQ(connect(service), (HandoffOutcome::Connected{true, std::nullopt}));
  ASSERT_EQ(audio_control::default_device_uid(false), kEarbudsUid);

  EXPECT_EQ(release(service), HandoffOutcome::Released{});

  // No SuppressReconnect, restore or CloseControl step reports Running. Only the disconnect and
  // its verification show Running before Done.
  EXPECT_THAT(step_changes(HandoffKind::ReleaseToPhone),
              ElementsAre(change(StepId::SuppressReconnect, StepState::Done{}),
                          change(StepId::RestoreOutput, StepState::Done{}),
                          change(StepId::RestoreInput, StepState::Done{}),
                          change(StepId::CloseControl, StepState::Done{}),
                          change(StepId::DisconnectLink, StepState::Running{}),
                          change(StepId::DisconnectLink, StepState::Done{}),
                          change(StepId::VerifyRelease, StepState::Running{}),
                          change(StepId::VerifyRelease, StepState::Done{})));
  EXPECT_EQ(audio_control::default_device_uid(false), kSpeakers);
  EXPECT_EQ(audio_control::default_device_uid(true), kMicrophone);
  // Once the defaults are given back, the routing memory is emptied.
  EXPECT_EQ(service.settings().routing_memory, buds_audio::audio_routing::RoutingMemory{});
  // The simulated stack has no channel left open to the earbuds.
  EXPECT_EQ(bt::stack().live_channel_count(kEarbudsAddress), 0u);
  // The flow takes the link down and then finds it gone. (The stored state may move on: the
  // back end's connect event of a moment ago can still be on its way to the service.)
  std::vector<LinkState> links;
  for (const auto& changed : events_of<app_event::LinkChanged>()) links.push_back(changed.link);
  // Only the order is checked: Disconnecting appears, and a Disconnected follows it. Other link
  // changes may be interleaved.
  EXPECT_THAT(links, ::testing::IsSupersetOf({LinkState::Disconnecting, LinkState::Disconnected}));
  const auto disconnecting = std::find(links.begin(), links.end(), LinkState::Disconnecting);
  EXPECT_NE(std::find(disconnecting, links.end(), LinkState::Disconnected), links.end());
  const Snapshot snapshot = service.snapshot();
  EXPECT_EQ(snapshot.control, ControlStatus::Closed{});
  EXPECT_TRUE(snapshot.released_to_phone);
  // The pause is in force as the active suppression, not only as a stored flag.
  EXPECT_EQ(snapshot.suppression, Suppression::ReleasedToPhone);
  // Closing the controls on purpose is no loss of them.
  EXPECT_THAT(errors(), ::testing::IsEmpty());
  // `true` is carried by a fully verified release; the unverified release below sends `false`.
  EXPECT_EQ(notices().back(), Notice{Notice::Released{true}});
  const auto info = log_->with_message("released to phone; pairing kept");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].target, "buds_service::flows");
  EXPECT_TRUE(saved_settings().released_to_phone);

  // A new start of the service reads the pause back: automation stays off.
  Service& restarted = start();
  // A second start reads the same settings file, so the pause survives the restart.
  EXPECT_TRUE(restarted.snapshot().released_to_phone);
  EXPECT_EQ(restarted.snapshot().suppression, Suppression::ReleasedToPhone);
  const auto automatic = run(restarted.connect_steps(false));
  ASSERT_FALSE(automatic.has_value());
  EXPECT_EQ(automatic.error().message, kPausedText);
}

TEST_F(Flows, AudioDeviceThatComesBackLeavesTheReleaseUnverified) {
  install();
  Service& service = start();
  ASSERT_EQ(connect(service), (HandoffOutcome::Connected{true, std::nullopt}));
  // The link drops, and the system lists the earbuds' audio device again all the same.
  bluetooth_->alter([](auto& knobs) {
    // Re-adding the earbuds' audio device right after the disconnect makes the release's final
    // check still find them.
    knobs.after_disconnect = [] {
      (void)audio_control::add_device(audio_control::bluetooth_audio_device(kEarbudsAddress, kName));
    };
  });

  const std::string detail = "The earbuds still appear as an audio device on this computer.";
  // The release ends unverified rather than failed. Its last step is a warning, and the pause is
  // kept anyway.
  EXPECT_EQ(release(service), (HandoffOutcome::ReleaseUnverified{detail}));
  const auto changes = step_changes(HandoffKind::ReleaseToPhone);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), change(StepId::VerifyRelease, StepState::Warning{detail}));
  EXPECT_EQ(notices().back(), Notice{Notice::Released{false}});
  EXPECT_TRUE(service.snapshot().released_to_phone);
}

TEST_F(Flows, ABackEndThatCannotDisconnectGivesTheManualSteps) {
  install();
  Service& service = start();
  ASSERT_EQ(connect(service), (HandoffOutcome::Connected{true, std::nullopt}));
  auto capabilities = mac_->capabilities();
  // The capabilities are copied from the simulated platform with only the disconnect turned off,
  // so every other capability keeps its simulated value.
  capabilities.can_disconnect_link = false;
  bluetooth_->alter([&](auto& knobs) { knobs.capabilities = capabilities; });
  const std::size_t notices_before = notices().size();

  EXPECT_EQ(release(service), (HandoffOutcome::ReleaseUnsupported{std::string(kManualSteps)}));

  const auto changes = step_changes(HandoffKind::ReleaseToPhone);
  // The restore steps are skipped because this test never turned routing on. The controls still
  // close before the unavailable disconnect fails.
  EXPECT_THAT(changes,
              ElementsAre(change(StepId::SuppressReconnect, StepState::Done{}),
                          change(StepId::RestoreOutput, StepState::Skipped{"turned off in settings"}),
                          change(StepId::RestoreInput, StepState::Skipped{"turned off in settings"}),
                          change(StepId::CloseControl, StepState::Done{}),
                          change(StepId::DisconnectLink, StepState::Failed{"not available on this system"}),
                          change(StepId::VerifyRelease, StepState::Skipped{"not reached"})));
  EXPECT_EQ(service.snapshot().control, ControlStatus::Closed{});
  EXPECT_TRUE(service.snapshot().released_to_phone);
  // Only the count is compared, so this release added no notice of its own; the connect's earlier
  // notice is excluded.
  EXPECT_EQ(notices().size(), notices_before);
  EXPECT_THAT(errors(), ::testing::IsEmpty());
}

// A refusal of the platform is no fault of the service: the user gets the manual steps. Any other
// failure is reported, and the pause stays on either way.
TEST_F(Flows, AFailedDisconnectEndsTheReleaseAndKeepsThePause) {
  // One case per kind of disconnect failure. It holds the detail expected on the DisconnectLink
  // step, the outcome of the release, and whether a service error is added.
  struct Case {
    buds_bluetooth::BluetoothError failure;
    std::string step_detail;
    HandoffOutcome outcome;
    bool reported;
  };
  // The busy text is what the service turns the back end's busy error into. It serves both as the
  // step detail and as the failure's reason.
  const std::string busy =
      ServiceError::from(buds_bluetooth::BluetoothError::device_busy("in a call")).message;
  const std::vector<Case> cases{
      {buds_bluetooth::BluetoothError::unsupported("no baseband close"), "no baseband close",
       HandoffOutcome::ReleaseUnsupported{std::string(kManualSteps)}, false},
      {buds_bluetooth::BluetoothError::device_busy("in a call"), busy, HandoffOutcome::ReleaseFailed{busy},
       true},
  };
  install();
  Service& service = start();
  // Both cases share one service. Each case first connects again, so each release starts from a
  // live link.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step_detail);
    ASSERT_EQ(connect(service), (HandoffOutcome::Connected{true, std::nullopt}));
    bluetooth_->alter([&](auto& knobs) { knobs.disconnect_failure = c.failure; });
    const std::size_t errors_before = errors().size();
    const std::size_t notices_before = notices().size();

    EXPECT_EQ(release(service), c.outcome);

    const auto changes = step_changes(HandoffKind::ReleaseToPhone);
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[changes.size() - 2], change(StepId::DisconnectLink, StepState::Failed{c.step_detail}));
    EXPECT_EQ(changes.back(), change(StepId::VerifyRelease, StepState::Skipped{"not reached"}));
    // Only the busy failure adds an error. The refused disconnect is answered by the manual steps
    // alone.
    EXPECT_EQ(errors().size(), errors_before + (c.reported ? 1 : 0));
    EXPECT_EQ(notices().size(), notices_before);
    EXPECT_TRUE(service.snapshot().released_to_phone);
    // The link is still up, and the service says so again.
    EXPECT_EQ(service.snapshot().link, LinkState::Connected);
    // The injected failure is cleared at the end of each case, so it does not carry past the loop.
    bluetooth_->alter([](auto& knobs) { knobs.disconnect_failure.reset(); });
  }
}

// Nothing remembered and a remembered device that has gone are different things: the first is
// "nothing to restore", the second the router's own result.
TEST_F(Flows, ARememberedDeviceThatHasGoneIsNotNothingToRestore) {
  simulator::World world = simulator::default_world();
  // An extra output-only device is made the default output. The connect then remembers it in place
  // of the speakers.
  world.audio_devices.push_back({.uid = "UsbHeadset",
                                 .name = "USB Headset",
                                 .transport = simulator::AudioTransportKind::Usb,
                                 .outputs = 1});
  world.default_output = "UsbHeadset";
  install(world);
  Service& service = start();
  // Output is routed but input is not, while both restores are on. This leaves no input remembered
  // to restore.
  AppSettings settings = service.settings();
  settings.audio = {
      .use_as_output = true, .use_as_input = false, .restore_output = true, .restore_input = true};
  (void)service.update_settings(settings);
  ASSERT_EQ(connect(service), (HandoffOutcome::Connected{true, std::nullopt}));
  ASSERT_EQ(service.settings().routing_memory.previous_output, "UsbHeadset");
  ASSERT_FALSE(service.settings().routing_memory.previous_input.has_value());
  // The remembered output disappears before the release.
  ASSERT_TRUE(audio_control::remove_device("UsbHeadset"));

  EXPECT_EQ(release(service), HandoffOutcome::Released{});

  const auto changes = step_changes(HandoffKind::ReleaseToPhone);
  ASSERT_GE(changes.size(), 3u);
  // A remembered device that is gone makes RestoreOutput end with the router's not-found warning.
  // RestoreInput, with nothing remembered, is skipped.
  EXPECT_EQ(changes[1], change(StepId::RestoreOutput, StepState::Warning{"audio device not found"}));
  EXPECT_EQ(changes[2], change(StepId::RestoreInput, StepState::Skipped{"nothing to restore"}));
  // Both parts of the last route read not_found.
  EXPECT_EQ(service.snapshot().audio.last_route,
            (LastRoute{RouteResult::not_found(), RouteResult::not_found()}));
  // The router forgets a device that has gone.
  EXPECT_EQ(service.settings().routing_memory, buds_audio::audio_routing::RoutingMemory{});
}

// An audio refresh that looked at the devices before the release and stores what it saw after
// the release found the link gone must not bring the link back.
TEST_F(Flows, AnAudioRefreshOlderThanTheReleaseLeavesTheLinkDown) {
  install();
  // The held wrapper forwards to the world's audio back end and replaces it before the service
  // starts, so all of the service's default-device queries pass through it.
  auto held = std::make_shared<HeldAudio>(audio_);
  audio_override_ = held;
  // Only the audio watcher tells the service of the link here.
  bluetooth_->alter([](auto& knobs) { knobs.mute_events = true; });
  Service& service = start();
  ASSERT_EQ(connect(service), (HandoffOutcome::Connected{true, std::nullopt}));
  // The connect's audio changes are announced: the held refresh below is the watcher's, and it
  // holds the watcher, so no later one can take the release's hold.
  audio_control::flush_notifications();

  // The watcher's refresh sees the earbuds' audio device, then waits in its first default query.
  held->hold(2);
  // Adding a device sets off a watcher refresh. That refresh lists the earbuds' audio device while
  // the link is still up, then becomes held query 1.
  audio_control::DeviceSpec spare;
  spare.uid = "Spare";
  spare.name = "Spare";
  ASSERT_TRUE(audio_control::add_device(spare).has_value());
  ASSERT_TRUE(held->arrived(1));
  // The release runs on its own thread, because its final audio refresh will block as held query
  // 2.
  auto releasing = std::async(std::launch::async, [&] { return run(service.release_steps()); });
  // The release's own refresh at its end: the link is down by then.
  ASSERT_TRUE(held->arrived(2));
  // The release has found the link gone before its own refresh reports back.
  EXPECT_EQ(service.snapshot().link, LinkState::Disconnected);
  // Freeing query 1 lets the stale watcher refresh finish with a device list taken before the
  // release.
  held->let_go(1);
  // The watcher handles one change at a time: once it starts a refresh for a change made now, the
  // older refresh has stored what it saw and the watcher has judged the link by it.
  const auto refreshes_started = [&] {
    // The counter is read under the service state's lock.
    return service.inner().locked([](const ServiceState& s) { return s.audio_refreshes_started; });
  };
  const auto started = refreshes_started();
  audio_control::DeviceSpec probe;
  probe.uid = "Probe";
  probe.name = "Probe";
  // A further device change starts a new watcher refresh. Because the watcher handles one change
  // at a time, an increase in the counter shows the stale refresh is fully handled.
  ASSERT_TRUE(audio_control::add_device(probe).has_value());
  ASSERT_TRUE(events_->wait_for([&](const auto&) { return refreshes_started() > started; }));
  // Only after the stale refresh has been judged does the release's own refresh go on and the
  // release finish.
  held->let_go(2);
  const auto outcome = releasing.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, HandoffOutcome::Released{});

  // Even though the stale refresh saw the earbuds, the link stays down and the stored audio state
  // no longer counts them as present.
  EXPECT_EQ(service.snapshot().link, LinkState::Disconnected);
  EXPECT_FALSE(service.snapshot().audio.earbuds_present);
}

TEST_F(Flows, ReleaseWithNothingSelectedTouchesNothing) {
  simulator::World world = simulator::default_world();
  world.paired_devices.clear();
  install(world);
  Service& service = start();

  const std::string no_device = ServiceError::no_device().message;
  // With no paired device, the release fails with the same no-device text as the connect.
  EXPECT_EQ(release(service), (HandoffOutcome::ReleaseFailed{no_device}));
  const auto changes = step_changes(HandoffKind::ReleaseToPhone);
  // All six release steps appear once, each as skipped and none as Running, so nothing was
  // touched.
  ASSERT_EQ(changes.size(), 6u);
  for (const auto& changed : changes) EXPECT_EQ(changed.state, StepState::Skipped{"not reached"});
  // The pause is never set, because SuppressReconnect was not reached.
  EXPECT_FALSE(service.snapshot().released_to_phone);
  EXPECT_THAT(notices(), ::testing::IsEmpty());
  EXPECT_THAT(errors(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace buds_service
