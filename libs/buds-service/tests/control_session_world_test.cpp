// The control session through the whole stack: the service over the Bluetooth bridge, the real
// shim and the stand-in stack, with simulated earbuds answering behind it.
#include <cvb/cvb_testing.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <buds_audio/core_audio_backend.hpp>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/macos/mac_backend.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <buds_core/commands.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "buds_service/service.hpp"
#include "service_fixture.hpp"
#include "service_state.hpp"
#include "simulator/install.hpp"

namespace buds_service {
namespace {

using namespace std::chrono_literals;
using buds_core::ListeningMode;
using buds_core::Setting;
using buds_core::StateField;
using testing::error_kind;
using testing::EventLog;
using Events = std::vector<AppEvent>;
namespace bt = buds_bluetooth::platform;

// Yields a kind only for ControlChanged events and nullopt for every other event, so a check such
// as control_kind(e) == ControlStatusKind::Open is simply false for unrelated events.
std::optional<ControlStatusKind> control_kind(const AppEvent& event) {
  const auto* changed = std::get_if<app_event::ControlChanged>(&event.value);
  return changed ? std::optional(changed->status.kind()) : std::nullopt;
}

// Null for any other event type; every caller tests the pointer before reading fields, device or
// capabilities.
const app_event::DeviceStateChanged* device_state(const AppEvent& event) {
  return std::get_if<app_event::DeviceStateChanged>(&event.value);
}

// Counts the ControlChanged events of one status kind. It serves both as a wait condition (an Open
// has appeared) and as an exact tally, such as the six Opening and six Failed steps of exhausted
// recovery.
std::size_t count_control(const Events& events, ControlStatusKind kind) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                [&](const AppEvent& e) { return control_kind(e) == kind; }));
}

// Same tally as count_control but over error events, matched through testing::error_kind; events
// that carry no error never match.
std::size_t count_error(const Events& events, ServiceErrorKind kind) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const AppEvent& e) { return error_kind(e) == kind; }));
}

// Log messages of the service, as a subscriber receives them.
class LogCapture final : public runtime::Subscriber {
 public:
  // Records without a message are skipped. Message and time are appended under one lock, so index
  // i of both vectors always describes the same record, which times_of depends on.
  void on_record(const runtime::Record& record) noexcept override {
    if (!record.message) return;
    std::lock_guard lock(mutex_);
    messages_.emplace_back(*record.message);
    times_.push_back(record.time);
  }
  // Returns a copy made under the lock, so a test can search it while the logging thread keeps
  // appending.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // When the messages starting with `prefix` were logged, as the logging thread stamped them.
  std::vector<std::chrono::system_clock::time_point> times_of(std::string_view prefix) const {
    // Walks both vectors in step. For messages ["opened", "control recovery attempt failed: x"]
    // and the prefix "control recovery attempt failed", only the second record's time is returned,
    // in logging order.
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::system_clock::time_point> found;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      if (messages_[i].starts_with(prefix)) found.push_back(times_[i]);
    }
    return found;
  }

 private:
  // Mutable so that the const readers can lock it; it guards both vectors together.
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::chrono::system_clock::time_point> times_;
};

// Earbuds linked to the computer from the start; the service refreshed and the earbuds selected.
class ControlSessionWorld : public ::testing::Test {
 protected:
  // Steps run in order: the subscriber first, so SetUp's own messages are captured; then the world
  // is installed and its notifications flushed; then the stack is made fast. SetUp stops unless
  // cvb_drain returns 1 within kWaitMs and the world has earbuds at address_.
  void SetUp() override {
    // The "debug" filter passes messages down to debug level into log_, which several tests search
    // for exact lines.
    logger_.add_subscriber(*runtime::Filter::parse("debug"), log_);
    auto installed = simulator::install_world(world());
    // install_world yields a value or an error; on failure, the error's message is printed and
    // SetUp ends here.
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    installed_ = std::move(*installed);
    // The world's audio devices are announced on another thread: heard by a service started
    // later, they would look like earbuds coming up.
    buds_audio::coreaudio::control::flush_notifications();
    // Paging, SDP queries and RFCOMM opens take 1 ms each instead of their defaults, and a failed
    // page gives up after 20 ms, so each connection step of a test finishes quickly.
    bt::Timing timing;
    timing.page = 1ms;
    timing.page_timeout = 20ms;
    timing.sdp_query = 1ms;
    timing.rfcomm_open = 1ms;
    bt::stack().set_timing(timing);
    ASSERT_EQ(cvb_drain(testing::kWaitMs), 1);
    // Null when the installed world has no simulated earbuds at address_; the next assertion stops
    // the test in that case.
    earbuds_ = installed_->earbuds(address_);
    ASSERT_NE(earbuds_, nullptr);
  }

  // The service goes first, so nothing still running inside it touches the event log or the world
  // after they are gone. The stack is reset and drained before the cvb timing is put back, because
  // a test such as the refused-channel one changes that timing.
  void TearDown() override {
    service_.reset();
    events_.reset();
    installed_.reset();
    bt::stack().reset();
    (void)cvb_drain(testing::kWaitMs);
    cvb_set_timing(nullptr);
    buds_audio::coreaudio::control::reset();
  }

  // Virtual so that a fixture can alter the world; this one marks the first paired device
  // connected, which start() needs in order to find the link Connected.
  virtual simulator::World world() const {
    simulator::World world = simulator::default_world();
    world.paired_devices[0].connected = true;
    return world;
  }

  // Builds on testing::short_config. The recovery delays here are what the recovery tests'
  // expected spacing is derived from: 20, 40, 80, 160, 320 ms, then 600 ms.
  static ServiceConfig config() {
    ServiceConfig config = testing::short_config();
    // Left as soon as the earbuds answer; a busy machine may take its time over an open.
    config.control_open_timeout = 5s;
    config.write_timeout = 1s;
    // The defaults scaled down a hundredfold: 2 s and 60 s become 20 ms and 600 ms.
    config.tuning.recovery_base_delay = 20ms;
    config.tuning.recovery_max_delay = 600ms;
    return config;
  }

  // The service publishes to events_ only after subscribe, so events from start itself are not
  // seen; the settings change and the refresh come after it and can be observed.
  void start(ServiceConfig service_config = config()) {
    service_.emplace(
        Service::start(rt_, logger_, bluetooth_, audio_, std::move(service_config), diagnostics_));
    events_.emplace(service_->subscribe());
    AppSettings settings = service_->settings();
    // Only the tests open the controls.
    settings.automation.auto_open_control = false;
    (void)service_->update_settings(settings);
    // Every test builds on this: the refresh must succeed, select the first paired device and find
    // its link Connected.
    ASSERT_TRUE(run(service_->refresh_devices()).has_value());
    ASSERT_EQ(service_->snapshot().selected, address_);
    ASSERT_EQ(service_->snapshot().link, LinkState::Connected);
  }

  // Opens the controls and waits until the earbuds' first full status made them open.
  void open() {
    // open_control returning a value is not enough; the session only counts as open once an Open
    // control event arrives.
    auto opened = run(service_->open_control());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    ASSERT_TRUE(
        events_->wait_for([](const Events& e) { return count_control(e, ControlStatusKind::Open) > 0; }));
    // The rest of what the earbuds send on opening (their firmware versions) comes in too.
    for (std::size_t seen = 0; seen != events_->take().size();) {
      seen = events_->take().size();
      std::this_thread::sleep_for(50ms);
    }
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // Runs the awaitable on rt_ and blocks the test thread until it completes, then hands back its
    // result, including an unexpected error.
    return runtime::block_on(rt_, std::move(task));
  }

  bool wait(const std::function<bool(const Events&)>& pred,
            std::chrono::milliseconds limit =
                std::chrono::duration_cast<std::chrono::milliseconds>(testing::kWait)) {
    // Blocks until pred holds on the events seen so far or until limit passes; the default limit
    // is testing::kWait converted to milliseconds.
    return events_->wait_for(pred, limit);
  }

  // Recovery's task has ended (it clears its flag just after its last event).
  bool recovery_ended() {
    // The predicate ignores the events and reads recovery_scheduled under the service's lock; wait
    // re-checks it until the flag is false or kWait runs out.
    return wait([&](const Events&) {
      return !service_->inner().locked([](const ServiceState& s) { return s.recovery_scheduled; });
    });
  }

  bool has_session() {
    // Reads under the service's lock so the check is not racing the service's own threads.
    return service_->inner().locked([](const ServiceState& s) { return s.session.has_value(); });
  }

  std::size_t frames_received(std::uint8_t id) {
    // Counts the frames the simulated earbuds received with one command id, such as
    // kStatusRequest, over the whole test, including those sent while opening.
    const auto frames = earbuds_->received_frames();
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const buds_core::Frame& f) { return f.id == id; }));
  }

  // Taken from default_world, so it names the first paired device even where world() is
  // overridden; the Buds4Pro override keeps that address.
  const std::string address_ = simulator::default_world().paired_devices[0].address;
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  runtime::Logger logger_;
  diagnostics::DiagnosticsBuffer diagnostics_;
  // Declared after logger_ because it is built from it, and before both back ends, which are built
  // from rt_; members are constructed in declaration order.
  runtime::Runtime rt_{logger_};
  std::shared_ptr<bt::macos::MacBackend> bluetooth_ = std::make_shared<bt::macos::MacBackend>(rt_, logger_);
  std::shared_ptr<buds_audio::platform::macos::CoreAudioBackend> audio_ =
      std::make_shared<buds_audio::platform::macos::CoreAudioBackend>(rt_);
  std::unique_ptr<simulator::InstalledWorld> installed_;
  std::shared_ptr<simulator::SimulatedEarbuds> earbuds_;
  // Optional so that start() can build the service with a per-test config and TearDown can destroy
  // it before the world.
  std::optional<Service> service_;
  std::optional<EventLog> events_;
};

TEST_F(ControlSessionWorld, OpeningPublishesEachStepInOrder) {
  // events_ is cleared after start, so the refresh's events are dropped and the first kept event
  // belongs to the open.
  start();
  events_->clear();
  auto opened = run(service_->open_control());
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // Waits for Open and then some device state change after it, so the status that follows the open
  // is included.
  ASSERT_TRUE(wait([](const Events& events) {
    const auto open = std::find_if(events.begin(), events.end(), [](const AppEvent& e) {
      return control_kind(e) == ControlStatusKind::Open;
    });
    return open != events.end() &&
           std::any_of(open, events.end(), [](const AppEvent& e) { return device_state(e); });
  }));

  // Keeps only operation, control and device state events, so the expected order is checked among
  // them alone.
  Events relevant;
  for (const auto& event : events_->take()) {
    const auto kind = event.kind();
    if (kind == AppEventKind::OperationChanged || kind == AppEventKind::ControlChanged ||
        kind == AppEventKind::DeviceStateChanged) {
      relevant.push_back(event);
    }
  }
  // Expected seven, in order: the OpeningControl operation, Opening, the operation cleared,
  // Synchronizing, a state change marking only Synchronized, Open, and a state change whose device
  // is synchronized and whose capabilities match the Buds3Pro model.
  ASSERT_GE(relevant.size(), 7u);
  EXPECT_EQ(relevant[0], AppEvent{app_event::OperationChanged{Operation::OpeningControl}});
  EXPECT_EQ(control_kind(relevant[1]), ControlStatusKind::Opening);
  EXPECT_EQ(relevant[2], AppEvent{app_event::OperationChanged{std::nullopt}});
  EXPECT_EQ(control_kind(relevant[3]), ControlStatusKind::Synchronizing);
  ASSERT_NE(device_state(relevant[4]), nullptr);
  EXPECT_EQ(device_state(relevant[4])->fields, std::vector<StateField>{StateField::Synchronized});
  EXPECT_EQ(control_kind(relevant[5]), ControlStatusKind::Open);
  const auto* synchronized = device_state(relevant[6]);
  ASSERT_NE(synchronized, nullptr);
  ASSERT_TRUE(synchronized->device.has_value());
  EXPECT_TRUE(synchronized->device->synchronized);
  EXPECT_NE(std::find(synchronized->fields.begin(), synchronized->fields.end(), StateField::Synchronized),
            synchronized->fields.end());
  EXPECT_EQ(synchronized->capabilities, buds_core::Capabilities::for_model(buds_core::BudsModel::Buds3Pro));
  // The earbuds reported unasked: no status request went out.
  EXPECT_EQ(frames_received(buds_core::command_id::kStatusRequest), 0u);
}

TEST_F(ControlSessionWorld, AcknowledgedChangeIsConfirmedWithoutAStatusRequest) {
  // An acknowledged change should empty the pending list with no watchdog status request and no
  // NotConfirmed error.
  start();
  open();
  events_->clear();
  ASSERT_TRUE(run(service_->set_setting(Setting::listening_mode(ListeningMode::Anc))).has_value());
  // Waits for a state change with no pending change and the mode at Anc, meaning the earbuds
  // confirmed it.
  ASSERT_TRUE(wait([](const Events& events) {
    return std::any_of(events.begin(), events.end(), [](const AppEvent& e) {
      const auto* s = device_state(e);
      return s && s->device && s->device->pending.empty() &&
             s->device->settings.listeningMode == ListeningMode::Anc;
    });
  }));
  // The first event after clear() must be the one that adds the change to the pending list, with
  // Pending as its only changed field.
  const auto first = events_->take().front();
  ASSERT_NE(device_state(first), nullptr);
  EXPECT_EQ(device_state(first)->fields, std::vector<StateField>{StateField::Pending});
  ASSERT_EQ(device_state(first)->device->pending.size(), 1u);
  EXPECT_EQ(device_state(first)->device->pending[0].setting, Setting::listening_mode(ListeningMode::Anc));

  // Sleeps two confirm windows, long enough for a watchdog to have fired had the change not been
  // confirmed.
  std::this_thread::sleep_for(config().confirm_window * 2);
  EXPECT_EQ(count_error(events_->take(), ServiceErrorKind::NotConfirmed), 0u);
  EXPECT_EQ(frames_received(buds_core::command_id::kStatusRequest), 0u);
  EXPECT_EQ(earbuds_->state().settings.listeningMode, ListeningMode::Anc);
}

TEST_F(ControlSessionWorld, SilentEarbudsAreAskedTwiceThenTheChangeIsDropped) {
  // A 300 ms confirm window makes the watchdog's timing measurable: the NotConfirmed error may not
  // appear sooner than that after the change is sent.
  auto silent = config();
  silent.confirm_window = 300ms;
  start(silent);
  open();
  earbuds_->set_silent(true);
  events_->clear();
  const auto sent_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(service_->set_setting(Setting::anc_level(1))).has_value());
  ASSERT_TRUE(wait([](const Events& e) { return count_error(e, ServiceErrorKind::NotConfirmed) > 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 300ms);

  const Events events = events_->take();
  // Exactly three events: the change added to the pending list, the pending list emptied, and the
  // NotConfirmed error. The error is also kept as the snapshot's last_error.
  ASSERT_EQ(events.size(), 3u);
  ASSERT_NE(device_state(events[0]), nullptr);
  EXPECT_EQ(device_state(events[0])->device->pending.size(), 1u);
  ASSERT_NE(device_state(events[1]), nullptr);
  EXPECT_EQ(device_state(events[1])->fields, std::vector<StateField>{StateField::Pending});
  EXPECT_TRUE(device_state(events[1])->device->pending.empty());
  const ServiceError not_confirmed{
      ServiceErrorKind::NotConfirmed,
      "The earbuds didn't confirm the change. Their last reported setting is still shown.", std::nullopt};
  EXPECT_EQ(events[2], AppEvent{app_event::Error{not_confirmed}});
  // Opening sends no status request, as the first test checks, so these two come only from the
  // unconfirmed change.
  EXPECT_EQ(frames_received(buds_core::command_id::kStatusRequest), 2u);
  EXPECT_EQ(service_->snapshot().last_error, std::get<app_event::Error>(events[2].value).error);
}

TEST_F(ControlSessionWorld, OneChangeOfEachKindMayWait) {
  // Silent earbuds keep the first ANC level change pending. A second ANC level change is refused
  // as Busy, while an equalizer change, a different kind of setting, is accepted and pending next
  // to it.
  start();
  open();
  earbuds_->set_silent(true);
  ASSERT_TRUE(run(service_->set_setting(Setting::anc_level(1))).has_value());
  EXPECT_EQ(
      run(service_->set_setting(Setting::anc_level(2))),
      std::unexpected(ServiceError{ServiceErrorKind::Busy,
                                   "Waiting for the earbuds to confirm the previous change.", std::nullopt}));
  EXPECT_TRUE(run(service_->set_setting(Setting::equalizer(buds_core::EqualizerPreset::Soft))).has_value());
  EXPECT_EQ(service_->snapshot().device->pending.size(), 2u);
}

TEST_F(ControlSessionWorld, EarbudsApplyingAnotherModeRejectTheChange) {
  // The simulated earbuds apply Ambient whatever mode is asked for. The service reports
  // CommandRejected with the requested mode as detail, shows Ambient, drops the pending change and
  // stores Ambient as the shortcut's fallback.
  start();
  open();
  earbuds_->set_applies_instead({Setting::listening_mode(ListeningMode::Ambient)});
  events_->clear();
  ASSERT_TRUE(run(service_->set_setting(Setting::listening_mode(ListeningMode::Anc))).has_value());
  ASSERT_TRUE(wait([](const Events& e) { return count_error(e, ServiceErrorKind::CommandRejected) > 0; }));
  const Events events = events_->take();
  const auto rejected = std::find_if(events.begin(), events.end(), [](const AppEvent& e) {
    return error_kind(e) == ServiceErrorKind::CommandRejected;
  });
  EXPECT_EQ(std::get<app_event::Error>(rejected->value).error,
            (ServiceError{ServiceErrorKind::CommandRejected, "The earbuds didn't apply that change.",
                          "requested ListeningMode(Anc)"}));
  EXPECT_EQ(service_->snapshot().device->settings.listeningMode, ListeningMode::Ambient);
  EXPECT_TRUE(service_->snapshot().device->pending.empty());
  // What the earbuds chose is where the noise-control shortcut goes back to.
  EXPECT_EQ(service_->settings().anc_toggle_fallback, ListeningMode::Ambient);
}

// An acknowledgement that names another preset asks for the full status; a status that
// contradicts the change leaves it to the watchdog.
TEST_F(ControlSessionWorld, ContradictedChangeWaitsForTheWatchdog) {
  // Here the earbuds apply Clear instead of Soft. At least one status request follows, yet no
  // rejection is reported; the change ends in NotConfirmed and the state shows Clear.
  start();
  open();
  earbuds_->set_applies_instead({Setting::equalizer(buds_core::EqualizerPreset::Clear)});
  events_->clear();
  ASSERT_TRUE(run(service_->set_setting(Setting::equalizer(buds_core::EqualizerPreset::Soft))).has_value());
  ASSERT_TRUE(wait([](const Events& e) { return count_error(e, ServiceErrorKind::NotConfirmed) > 0; }));
  EXPECT_GE(frames_received(buds_core::command_id::kStatusRequest), 1u);
  EXPECT_EQ(count_error(events_->take(), ServiceErrorKind::CommandRejected), 0u);
  EXPECT_EQ(service_->snapshot().device->settings.equalizer, buds_core::EqualizerPreset::Clear);
  EXPECT_TRUE(service_->snapshot().device->pending.empty());
}

TEST_F(ControlSessionWorld, SilentEarbudsStillOpenAfterOneStatusRequest) {
  // The earbuds are made silent before the open, so no status arrives. open_control still succeeds
  // after a single status request and logs the missing status; the control stays Synchronizing and
  // the session is kept.
  start();
  earbuds_->set_silent(true);
  events_->clear();
  ASSERT_TRUE(run(service_->open_control()).has_value());
  EXPECT_EQ(frames_received(buds_core::command_id::kStatusRequest), 1u);
  EXPECT_EQ(service_->snapshot().control, ControlStatus{ControlStatus::Synchronizing{}});
  const auto messages = log_->messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "earbuds did not report their status"),
            messages.end());
  EXPECT_TRUE(has_session());
}

// The model that offers every setting.
class ControlSessionWorldBuds4Pro : public ControlSessionWorld {
 protected:
  // Starts from the base world, so the first device stays connected at the same address, and
  // changes only the model and names.
  simulator::World world() const override {
    simulator::World world = ControlSessionWorld::world();
    world.paired_devices[0].name = "Galaxy Buds4 Pro (3F9B)";
    world.paired_devices[0].earbuds->model = buds_core::BudsModel::Buds4Pro;
    world.paired_devices[0].earbuds->name = "Galaxy Buds4 Pro (3F9B)";
    return world;
  }
};

// Every setting goes out, is confirmed by the earbuds and shows in the state.
TEST_F(ControlSessionWorldBuds4Pro, EverySettingIsChangedAndConfirmed) {
  using buds_core::TouchAction;
  start();
  // Experimental settings are shown before the open, presumably needed for some of the changes
  // below; the test depends on every one of them being accepted.
  AppSettings settings = service_->settings();
  settings.show_experimental = true;
  (void)service_->update_settings(settings);
  open();
  const std::vector<Setting> changes{
      Setting::listening_mode(ListeningMode::Anc),
      Setting::anc_level(1),
      Setting::ambient_volume(1),
      Setting::equalizer(buds_core::EqualizerPreset::BassBoost),
      Setting::touch_lock(true),
      Setting::touch_hold({TouchAction::Volume, TouchAction::NoiseControl}),
      Setting::detect_conversations(true),
      Setting::detect_conversations_duration(2),
      Setting::noise_control_one_earbud(true),
      Setting::ambient_custom({true, 1, 2, 1}),
      Setting::sidetone(true),
      Setting::ambient_during_calls(true),
      Setting::seamless_connection(false),
  };
  // The capabilities the service read from the earbuds; each change is encoded against them first.
  const auto caps = *service_->snapshot().capabilities;
  std::size_t sent = 0;
  for (const auto& change : changes) {
    SCOPED_TRACE(buds_core::debug_string(change));
    // A change this model cannot encode is skipped, but the count check after the loop then fails,
    // so every listed change must encode.
    if (!buds_core::commands::encode(change, caps, {true, std::nullopt})) continue;
    events_->clear();
    auto result = run(service_->set_setting(change));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The pending list empties whether a change was confirmed or dropped, so the events are
    // checked next for any error at all.
    ASSERT_TRUE(wait([&](const Events&) { return service_->snapshot().device->pending.empty(); }));
    for (const auto& event : events_->take())
      EXPECT_FALSE(error_kind(event).has_value()) << serialize_event(event).dump();
    ++sent;
  }
  EXPECT_EQ(sent, changes.size());
  const auto device = *service_->snapshot().device;
  EXPECT_EQ(device.settings.listeningMode, ListeningMode::Anc);
  EXPECT_EQ(device.settings.equalizer, buds_core::EqualizerPreset::BassBoost);
  EXPECT_EQ(device.settings.touchLocked, true);
  EXPECT_EQ(earbuds_->state().settings.equalizer, buds_core::EqualizerPreset::BassBoost);
  EXPECT_EQ(earbuds_->state().settings.touchHold,
            (buds_core::TouchHoldPair{TouchAction::Volume, TouchAction::NoiseControl}));
}

TEST_F(ControlSessionWorld, ValueOutOfRangeIsRefused) {
  start();
  open();
  // The model's ancLevels value is passed as the level and must be refused with InvalidArgument
  // before anything is sent, so valid levels lie below it.
  const auto levels = buds_core::Capabilities::for_model(buds_core::BudsModel::Buds3Pro).ancLevels;
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ(run(service_->set_setting(Setting::anc_level(*levels))),
            std::unexpected(ServiceError{ServiceErrorKind::InvalidArgument,
                                         "That value isn't valid for your earbuds.",
                                         "value out of range for ANC level"}));
}

TEST_F(ControlSessionWorld, FailedWriteWithdrawsThePendingChange) {
  start();
  open();
  // With pieces_before_write_failure at zero for this address, the next write fails, and
  // set_setting returns that failure to the caller.
  bt::DeviceBehaviour failing;
  failing.pieces_before_write_failure = 0;
  bt::stack().set_behaviour(address_, failing);
  events_->clear();

  auto result = run(service_->set_setting(Setting::equalizer(buds_core::EqualizerPreset::BassBoost)));
  ASSERT_FALSE(result.has_value());
  std::vector<const app_event::DeviceStateChanged*> pending;
  const Events events = events_->take();
  for (const auto& event : events) {
    if (const auto* s = device_state(event)) pending.push_back(s);
  }
  // Two state changes: the change added to the pending list, then removed after the failed write,
  // each marking only Pending.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]->fields, std::vector<StateField>{StateField::Pending});
  EXPECT_EQ(pending[0]->device->pending.size(), 1u);
  EXPECT_EQ(pending[1]->fields, std::vector<StateField>{StateField::Pending});
  EXPECT_TRUE(pending[1]->device->pending.empty());
  // The session stays; the caller got the error, no event carries it.
  EXPECT_TRUE(has_session());
  // The write failure reaches only the caller; no error event repeats it and the session is kept.
  EXPECT_EQ(count_error(events, result.error().kind), 0u);
}

TEST_F(ControlSessionWorld, StatusRequestIsLoggedAsRawTraffic) {
  start();
  AppSettings settings = service_->settings();
  // Raw traffic logging is turned on before the open, so outgoing and incoming frames are written
  // to the log.
  settings.log_raw_traffic = true;
  (void)service_->update_settings(settings);
  open();
  const auto request = buds_core::commands::status_request();
  ASSERT_TRUE(run(service_->write_frame(request)).has_value());
  const auto messages = log_->messages();
  // The outgoing status request is logged as an arrow, its name and its frame bytes, and must
  // match this text exactly.
  EXPECT_NE(
      std::find(messages.begin(), messages.end(), "-> EXTENDED_STATUS_UPDATED [FD, 03, 00, 61, 87, 7C, DD]"),
      messages.end());
  // The earbuds' answer is logged with its payload.
  ASSERT_TRUE(wait([&](const Events&) {
    // The answer arrives on another thread, so the log is polled until a line starting with "<- "
    // appears.
    const auto all = log_->messages();
    return std::any_of(all.begin(), all.end(), [](const std::string& m) { return m.starts_with("<- "); });
  }));
}

TEST_F(ControlSessionWorld, ChannelClosedByTheEarbudsIsReopenedAfterTheBaseDelay) {
  // A 200 ms base delay is long enough to measure: the reopen may not start sooner than that after
  // the channels are closed.
  auto slow = config();
  slow.tuning.recovery_base_delay = 200ms;
  start(slow);
  open();
  events_->clear();
  const auto lost_at = std::chrono::steady_clock::now();
  // Closes the control channels from the stack's side while the link stays up, which the service
  // treats as a lost control.
  bt::stack().close_channels(address_);

  ASSERT_TRUE(wait([](const Events& e) { return count_control(e, ControlStatusKind::Opening) > 0; }));
  const auto reopened_at = std::chrono::steady_clock::now();
  EXPECT_GE(reopened_at - lost_at, 200ms);
  ASSERT_TRUE(wait([](const Events& e) { return count_control(e, ControlStatusKind::Open) > 0; }));

  const Events events = events_->take();
  // After the loss, the first event is Closed and the second is a state change with every field
  // defaulted. ControlLost is reported once, and the attempt counter is back at zero once the
  // reopen succeeds.
  EXPECT_EQ(control_kind(events[0]), ControlStatusKind::Closed);
  ASSERT_NE(device_state(events[1]), nullptr);
  EXPECT_EQ(*device_state(events[1]), app_event::DeviceStateChanged{});
  EXPECT_EQ(count_error(events, ServiceErrorKind::ControlLost), 1u);
  const auto lost = std::find_if(events.begin(), events.end(), [](const AppEvent& e) {
    return error_kind(e) == ServiceErrorKind::ControlLost;
  });
  EXPECT_EQ(std::get<app_event::Error>(lost->value).error.message,
            "The connection to the earbuds' controls was lost. Reconnecting controls\u2026");
  EXPECT_EQ(service_->inner().locked([](const ServiceState& s) { return s.recovery.attempts; }), 0u);
}

TEST_F(ControlSessionWorld, RefusedChannelIsRetriedWithGrowingDelaysUntilExhausted) {
  // The system gives a refused channel up only after its polls: few and short here, so that each
  // attempt fails soon while the opens that must succeed keep the whole open time-out.
  cvb_timing timing = cvb_default_timing();
  // With 10 polls 5 ms apart, a refused open gives up after about 50 ms; the default timing is
  // restored in TearDown.
  timing.open_poll_interval_ms = 5;
  timing.open_poll_limit = 10;
  cvb_set_timing(&timing);
  start();
  open();
  bt::DeviceBehaviour refusing;
  refusing.channel = bt::ChannelResponse::refuses;
  bt::stack().set_behaviour(address_, refusing);
  events_->clear();

  // System clock, because it is compared with the timestamps LogCapture stores, which are
  // system_clock values.
  const auto lost_at = std::chrono::system_clock::now();
  bt::stack().close_channels(address_);
  // Recovery is exhausted once a ReleaseChanged event carries RetriesExhausted.
  const auto exhausted = [](const Events& events) {
    return std::any_of(events.begin(), events.end(), [](const AppEvent& e) {
      const auto* release = std::get_if<app_event::ReleaseChanged>(&e.value);
      return release && release->suppression == Suppression::RetriesExhausted;
    });
  };
  // Polls the event log for up to 10 s; the attempt times are checked from the log, not from when
  // events were seen.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!exhausted(events_->take()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const Events events = events_->take();
  ASSERT_TRUE(exhausted(events));
  // Six attempts, each with an Opening and a Failed step, but ControlLost is reported only once,
  // for the loss itself.
  ASSERT_EQ(count_control(events, ControlStatusKind::Opening), 6u);
  EXPECT_EQ(count_control(events, ControlStatusKind::Failed), 6u);
  EXPECT_EQ(count_error(events, ServiceErrorKind::ControlLost), 1u);

  // 2, 4, 8, 16, 32 and 60 s at the default tuning. Each attempt is timed by its failure's log
  // line, stamped where it happened: a test that sees events late on a busy machine would
  // measure the spacing short.
  const std::vector<std::chrono::milliseconds> delays{20ms, 40ms, 80ms, 160ms, 320ms, 600ms};
  const auto attempts = log_->times_of("control recovery attempt failed");
  ASSERT_EQ(attempts.size(), delays.size());
  auto previous = lost_at;
  // Each failure is measured from the previous one, and the first from the loss, so every gap must
  // be at least its delay.
  for (std::size_t i = 0; i < delays.size(); ++i) {
    EXPECT_GE(attempts[i] - previous, delays[i]) << "attempt " << i + 1;
    previous = attempts[i];
  }
  EXPECT_EQ(service_->snapshot().suppression, Suppression::RetriesExhausted);
  EXPECT_TRUE(recovery_ended());

  // The user's open gives recovery all its attempts again.
  bt::stack().set_behaviour(address_, bt::DeviceBehaviour{});
  open();
  EXPECT_EQ(service_->snapshot().suppression, std::nullopt);
}

TEST_F(ControlSessionWorld, UserClosingTheControlsDuringADelayStopsRecovery) {
  // A 300 ms base delay keeps recovery waiting while the user closes; the 5 s suppression window
  // outlasts the rest of the test.
  auto slow = config();
  slow.tuning.recovery_base_delay = 300ms;
  slow.tuning.suppression_window = 5s;
  start(slow);
  open();
  events_->clear();
  bt::stack().close_channels(address_);
  ASSERT_TRUE(wait([](const Events& e) { return count_error(e, ServiceErrorKind::ControlLost) > 0; }));
  // The close comes after ControlLost has been reported and within the 300 ms delay, before
  // recovery's first attempt.
  run(service_->close_control_by_user());

  const app_event::ReleaseChanged manual{false, Suppression::ManualDisconnect};
  // Waits for exactly two ManualDisconnect release events, then 100 ms more, so a late reopen
  // would still show up as an Opening.
  ASSERT_TRUE(wait(
      [&](const Events& events) { return std::count(events.begin(), events.end(), AppEvent{manual}) == 2; }));
  std::this_thread::sleep_for(100ms);
  const Events events = events_->take();
  EXPECT_EQ(count_control(events, ControlStatusKind::Opening), 0u);
  EXPECT_FALSE(has_session());
  EXPECT_TRUE(recovery_ended());
}

TEST_F(ControlSessionWorld, LossTogetherWithTheLinkReportsNothing) {
  start();
  open();
  events_->clear();
  // On this back end an audio device of the earbuds counts as a link. The world drops the link
  // first and its audio device a moment later; the loss is judged in between, so the device goes
  // first here, as it must for the link to be down by every sign the service reads.
  ASSERT_TRUE(buds_audio::coreaudio::control::remove_device(simulator::earbuds_audio_uid(address_)));
  // The audio device goes first, then the Bluetooth link, so every sign the service reads shows
  // the link down when the loss is judged.
  bt::stack().set_link(address_, false);
  ASSERT_TRUE(wait([](const Events& e) { return count_control(e, ControlStatusKind::Closed) > 0; }));
  ASSERT_TRUE(wait([](const Events& events) {
    return std::find(events.begin(), events.end(),
                     AppEvent{app_event::LinkChanged{LinkState::Disconnected}}) != events.end();
  }));
  // Another 100 ms lets any late error or reopen arrive before no error and no Opening are
  // asserted.
  std::this_thread::sleep_for(100ms);
  const Events events = events_->take();
  for (const auto& e : events) EXPECT_FALSE(error_kind(e).has_value()) << serialize_event(e).dump();
  EXPECT_EQ(count_control(events, ControlStatusKind::Opening), 0u);
  EXPECT_TRUE(recovery_ended());
}

// Reader, setting changes with their watchdogs, status requests and a close, all on one session
// at once; run under ThreadSanitizer as well.
TEST_F(ControlSessionWorld, SessionWorkRacesAClose) {
  auto config_fast = config();
  // A 30 ms confirm window keeps the watchdogs short, so the 60 ms sleep later outlasts every one
  // of them.
  config_fast.confirm_window = 30ms;
  start(config_fast);
  // Each of three rounds reopens and then closes while the work is still running.
  for (int round = 0; round < 3; ++round) {
    open();
    std::vector<std::future<void>> work;
    // Alternates the ambient volume between 0 and 1 ten times; Busy or other errors are ignored,
    // as only the race is under test.
    work.push_back(std::async(std::launch::async, [&] {
      for (std::uint8_t i = 0; i < 10; ++i) {
        (void)run(service_->set_setting(Setting::ambient_volume(static_cast<std::uint8_t>(i % 2))));
      }
    }));
    work.push_back(std::async(std::launch::async, [&] {
      const auto request = buds_core::commands::status_request();
      for (int i = 0; i < 10; ++i) (void)run(service_->write_frame(request));
    }));
    work.push_back(std::async(std::launch::async, [&] {
      // Changes the battery levels from 50 to 59, so the earbuds push unasked status while the
      // session closes.
      for (std::uint8_t level = 50; level < 60; ++level) earbuds_->set_battery({level, level, level});
    }));
    std::this_thread::sleep_for(5ms);
    // Closes about 5 ms in, while the three tasks are still running; get() then waits for them and
    // rethrows an exception from any of them.
    run(service_->close_control());
    for (auto& w : work) w.get();
    std::this_thread::sleep_for(60ms);  // past every watchdog
    // After the service's own close and every watchdog, there is no session, the control status
    // and device are at their defaults, and no ControlLost was reported.
    EXPECT_FALSE(has_session());
    EXPECT_EQ(service_->snapshot().control, ControlStatus{});
    EXPECT_EQ(service_->snapshot().device, std::nullopt);
    EXPECT_EQ(count_error(events_->take(), ServiceErrorKind::ControlLost), 0u);
    events_->clear();
  }
}

}  // namespace
}  // namespace buds_service
