/*
 * Unit tests of the service over the fake Bluetooth and audio back ends, grouped by area:
 * start-up, small state updates, low-battery notices, device summaries, device refresh, live link
 * state, audio status, settings, selection, background tasks and the diagnostics report. Most
 * fixtures script the fakes through with(), start the service through ServiceFixture, drive it
 * with run() or by sending back-end events, and judge it by snapshot(), the event log, the fakes'
 * counters and the files in a TempDir. Race tests hold one call at a chosen point, such as a
 * delayed listing, a paused log record or a held known-devices save, so that a second call can
 * overtake it.
 */
#include "buds_service/service.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paired_device.hpp"
#include "service_fixture.hpp"

namespace buds_service {
namespace {

using namespace std::chrono_literals;
using buds_audio::AudioDevice;
using buds_audio::AudioError;
using buds_audio::audio_routing::RouteResult;
using buds_bluetooth::AdapterState;
using buds_bluetooth::BluetoothError;
using buds_bluetooth::LinkStatus;
using buds_bluetooth::PairedDevice;
using buds_bluetooth::discovery::DeviceId;
using testing::EventLog;
using testing::paired;
using testing::ServiceFixture;

// The three earbud addresses share their first four octets and differ only in the last two, so
// buds() gives each a distinct name suffix.
constexpr const char* kBudsA = "AC:80:0A:5E:3F:9B";
constexpr const char* kBudsB = "AC:80:0A:5E:11:22";
constexpr const char* kBudsC = "AC:80:0A:5E:33:44";
// The address of a paired device whose name does not mark it as earbuds. Refresh leaves it out of
// the device list, and selecting it is refused as not found.
constexpr const char* kKeyboard = "00:11:22:33:44:55";

// Paired earbuds named after the last two octets of the address. For "AC:80:0A:5E:3F:9B",
// substr(12, 2) is "3F" and substr(15, 2) is "9B", so the name ends in "(3F9B)", as Summaries
// expects.
PairedDevice buds(const std::string& id, bool connected = false) {
  return paired(id, "Galaxy Buds3 Pro (" + id.substr(12, 2) + id.substr(15, 2) + ")", connected);
}

// One direction of the earbuds' audio. The uid is the address plus ":input" or ":output", and only
// that direction's flag is set, so the output and the input of the same earbuds can be listed as
// two devices that both carry the address.
AudioDevice earbuds_audio(const std::string& id, bool running = false, bool input = false) {
  AudioDevice device;
  device.uid = id + (input ? ":input" : ":output");
  device.name = "Galaxy Buds3 Pro";
  device.address = id;
  device.has_output = !input;
  device.has_input = input;
  device.running = running;
  device.transport = buds_audio::AudioTransport::Bluetooth;
  return device;
}

// A built-in output with no address, used as a default device that is never the earbuds.
AudioDevice speakers() {
  AudioDevice device;
  device.uid = "BuiltInSpeakerDevice";
  device.name = "MacBook Pro Speakers";
  device.has_output = true;
  device.transport = buds_audio::AudioTransport::BuiltIn;
  return device;
}

// Reads the payload of an event as T. std::get throws std::bad_variant_access when the event holds
// another kind, and that fails the test.
template <class T>
const T& payload(const AppEvent& event) {
  return std::get<T>(event.value);
}

// A folder of its own per test, removed afterwards.
class TempDir {
 public:
  // The name joins the process id and a per-process counter, so parallel test processes never
  // share a folder, and neither do several TempDirs in one test. A leftover folder of the same
  // name is removed first.
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("buds_service_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // Removes the folder and everything the service wrote beneath it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path settings() const { return path_ / "settings.json"; }
  [[nodiscard]] std::filesystem::path known() const { return path_ / "known-devices.json"; }

 private:
  // A function-local static: it starts at zero on first use and keeps counting across every
  // TempDir in the process.
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

// Reads the whole file as text. A file that cannot be opened yields an empty text rather than an
// error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file's text. The parent folder must already exist, and a failure to open is silent.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// ---- start-up ------------------------------------------------------------------------------

class ServiceStart : public ServiceFixture {
 protected:
  // A folder for tests that hand the service a settings store; the ServiceFixture default config
  // does not use it.
  TempDir dir_;
};

// A fresh service holds only defaults until something asks it to refresh.
TEST_F(ServiceStart, StartsWithDefaultsAndSendsNothing) {
  start();
  const Snapshot snapshot = service().snapshot();
  EXPECT_EQ(snapshot.adapter, AdapterState::unknown());
  EXPECT_TRUE(snapshot.devices.empty());
  EXPECT_EQ(snapshot.selected, std::nullopt);
  EXPECT_EQ(snapshot.link, LinkState::Unknown);
  EXPECT_EQ(snapshot.control, ControlStatus{});
  EXPECT_EQ(snapshot.settings, AppSettings::defaults());
  EXPECT_EQ(snapshot.suppression, std::nullopt);
  EXPECT_EQ(snapshot.platform.os, "macos");
  EXPECT_EQ(snapshot.platform.bluetooth_backend, "fake-bluetooth");
  EXPECT_EQ(snapshot.platform.audio_backend, "fake");
  EXPECT_EQ(
      snapshot.platform.manual_release_steps,
      "Open System Settings \u203a Bluetooth, click (i) next to your earbuds, and choose Disconnect. Your "
      "pairing stays intact.");
  // Gives any start-up work time to publish before the check that none did.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(events().take().empty());
  // Neither the adapter was asked nor the paired list read, so start-up does no Bluetooth work on
  // its own.
  EXPECT_EQ(bluetooth_->with([](auto& s) { return s.adapter_queries + s.listings; }), 0);
  // Default settings are not written out just because the service started.
  EXPECT_FALSE(std::filesystem::exists(dir_.settings()));
}

// The settings file's preferredDevice is the user's text: only an address becomes the selection.
TEST_F(ServiceStart, PreferredDeviceIsReadAsADeviceId) {
  struct Case {
    const char* preferred;
    std::optional<std::string> selected;
  };
  // Lower-case and dash-separated addresses both normalise to kBudsA. Free text and a five-octet
  // address select nothing.
  const Case cases[] = {
      {"ac:80:0a:5e:3f:9b", std::string(kBudsA)},
      {"AC-80-0A-5E-3F-9B", std::string(kBudsA)},
      {"not an address", std::nullopt},
      {"AC:80:0A:5E:3F", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    TempDir dir;
    AppSettings settings;
    settings.preferred_device = c.preferred;
    write_file(dir.settings(), settings_file_text(settings));
    // Each case builds its own run time, fakes and service, because the preference is read from
    // the file when the service starts.
    runtime::Runtime rt{logger_};
    auto bluetooth = std::make_shared<buds_bluetooth::testing::FakeBackend>();
    auto audio = std::make_shared<buds_audio::testing::FakeBackend>();
    auto started = Service::start(rt, logger_, bluetooth, audio,
                                  testing::short_config(SettingsStore(dir.settings())), diagnostics_);
    EXPECT_EQ(started.snapshot().selected, c.selected);
    EXPECT_EQ(started.settings().preferred_device, c.selected);
    // A text that is no address never reaches the back end.
    runtime::block_on(rt, started.live_link_state());
    const auto queries = bluetooth->with([](auto& s) { return s.link_queries; });
    if (c.selected) {
      EXPECT_EQ(queries, std::vector<std::string>{*c.selected});
    } else {
      EXPECT_TRUE(queries.empty());
    }
  }
}

// The release pause is read from settings.json and the earbuds' identification from
// known-devices.json, both at start.
TEST_F(ServiceStart, ReadsTheReleasePauseAndTheKnownEarbuds) {
  AppSettings settings;
  settings.released_to_phone = true;
  write_file(dir_.settings(), settings_file_text(settings));
  // Known as Buds2 Pro, though its name tells nothing.
  write_file(dir_.known(), known_devices::file_text({KnownDevice{
                               kBudsA,
                               buds_core::Identification{buds_core::BudsModel::Buds2Pro,
                                                         buds_core::IdentificationSource::StatusDeviceId},
                               {}}}));
  // The name "My earphones" identifies no model, so the model seen after the refresh can only come
  // from the known list.
  bluetooth_->with([](auto& s) { s.paired = {paired(kBudsA, "My earphones")}; });
  start(testing::short_config(SettingsStore(dir_.settings())));

  Snapshot snapshot = service().snapshot();
  EXPECT_TRUE(snapshot.released_to_phone);
  // A saved release to the phone puts the service into ReleasedToPhone suppression from the start.
  EXPECT_EQ(snapshot.suppression, Suppression::ReleasedToPhone);

  ASSERT_TRUE(run(service().refresh_devices()).has_value());
  snapshot = service().snapshot();
  ASSERT_EQ(snapshot.devices.size(), 1u);
  EXPECT_EQ(snapshot.devices[0].model, buds_core::BudsModel::Buds2Pro);
  // The source is the one stored in the file, StatusDeviceId, not one worked out from the name.
  EXPECT_EQ(snapshot.devices[0].identified_by, buds_core::IdentificationSource::StatusDeviceId);
  EXPECT_EQ(snapshot.devices[0].tier, buds_core::Tier::Secondary);
}

// A receiver sees only events published after it subscribed.
TEST_F(ServiceStart, SubscribersSeeOnlyLaterEvents) {
  start();
  service().set_link(LinkState::Connected);
  // Subscribed between the two link changes, so this log must see the second change and not the
  // first.
  auto late = EventLog(service().subscribe());
  service().set_link(LinkState::Disconnected);
  ASSERT_TRUE(events().wait_kind(AppEventKind::LinkChanged, 2));
  ASSERT_TRUE(late.wait_kind(AppEventKind::LinkChanged));
  const auto seen = late.of_kind(AppEventKind::LinkChanged);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(payload<app_event::LinkChanged>(seen[0]).link, LinkState::Disconnected);
}

// ---- small state updates -------------------------------------------------------------------

class ServiceUpdates : public ServiceFixture {};

// Link events are sent only when the link changes; control and operation events are sent on every
// call.
TEST_F(ServiceUpdates, LinkOnChangeControlAndOperationAlways) {
  start();
  // Unknown is the value the service starts with, so this call sends nothing.
  service().set_link(LinkState::Unknown);  // already stored: nothing
  service().set_link(LinkState::Connected);
  service().set_link(LinkState::Connected);
  service().set_control(ControlStatus{});  // closed while closed: still sent
  service().set_control(ControlStatus{});
  service().set_operation(std::nullopt);
  service().set_operation(std::nullopt);
  // One LinkChanged for the single real change, then two events each for control and operation, in
  // call order.
  EXPECT_EQ(events().kinds(),
            (std::vector<AppEventKind>{AppEventKind::LinkChanged, AppEventKind::ControlChanged,
                                       AppEventKind::ControlChanged, AppEventKind::OperationChanged,
                                       AppEventKind::OperationChanged}));
}

// Each reported error is published, and the snapshot keeps only the latest one.
TEST_F(ServiceUpdates, ReportErrorKeepsTheLastError) {
  start();
  service().report_error(ServiceError::busy());
  service().report_error(ServiceError::no_device());
  EXPECT_EQ(service().snapshot().last_error, ServiceError::no_device());
  const auto errors = events().of_kind(AppEventKind::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(payload<app_event::Error>(errors[1]).error, ServiceError::no_device());
}

// Works out the suppression from the release flag, the hold time and the recovery attempts.
TEST_F(ServiceUpdates, ReleaseStateSuppressionTable) {
  start();
  struct Case {
    const char* name;
    bool released;
    // A negative offset places the hold in the past, as in "hold passed".
    std::optional<runtime::Clock::duration> until;  // from now
    std::uint32_t attempts;
    std::optional<Suppression> expected;
  };
  // The cases show the order. Released wins first, then a hold still ahead, then six attempts.
  // With five attempts or a hold that has passed, nothing is suppressed.
  const Case cases[] = {
      {"nothing", false, std::nullopt, 0, std::nullopt},
      {"released wins over everything", true, 10s, 6, Suppression::ReleasedToPhone},
      {"hold ahead", false, 10s, 6, Suppression::ManualDisconnect},
      {"hold passed", false, -1s, 0, std::nullopt},
      {"six attempts", false, std::nullopt, 6, Suppression::RetriesExhausted},
      {"five attempts", false, std::nullopt, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_state([&](ServiceState& state) {
      state.released_to_phone = c.released;
      state.recovery.suppressed_until =
          c.until ? std::optional(runtime::Clock::now() + *c.until) : std::nullopt;
      state.recovery.attempts = c.attempts;
    });
    events().clear();
    // Sends exactly one ReleaseChanged per call, even when nothing changed, which is why each case
    // expects one event.
    service().emit_release_state();
    const auto sent = events().of_kind(AppEventKind::ReleaseChanged);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(payload<app_event::ReleaseChanged>(sent[0]),
              (app_event::ReleaseChanged{c.released, c.expected}));
    EXPECT_EQ(service().snapshot().suppression, c.expected);
  }
}

// Control is live only for the session's device, with an open channel that has synchronized, while
// the adapter is on.
TEST_F(ServiceUpdates, LiveControlStatusAndRuleContext) {
  start();
  with_state([](ServiceState& state) {
    state.adapter = AdapterState::powered_on();
    // The session belongs to kBudsA; has_live_control_status is asked about both kBudsA and kBudsB
    // below.
    state.session =
        Session{kBudsA, std::nullopt, nullptr, 1, std::nullopt, false, buds_core::BudsModel::Buds3Pro};
    state.device.emplace(buds_core::BudsModel::Buds3Pro);
    state.control = ControlStatus::Synchronizing{};
    state.audio.earbuds_in_use = false;
  });
  // The channel is open, but no first status yet.
  EXPECT_FALSE(service().has_live_control_status(kBudsA));
  // A Synchronizing channel already counts as open for the rules, although it is not yet live.
  auto context = service().rule_context();
  EXPECT_TRUE(context.control_open);
  EXPECT_FALSE(context.link_connected);
  EXPECT_EQ(context.earbuds_in_use, false);

  with_state([](ServiceState& state) {
    state.control = ControlStatus::Open{};
    state.device->synchronized = true;
    state.link = LinkState::Connected;
    state.operation = Operation::ConnectingToComputer;
    state.released_to_phone = true;
  });
  // Open, synchronized and for the same address: live for kBudsA only.
  EXPECT_TRUE(service().has_live_control_status(kBudsA));
  EXPECT_FALSE(service().has_live_control_status(kBudsB));
  EXPECT_EQ(service().rule_context(), (buds_automation::RuleContext{true, true, true, true, false}));

  with_state([](ServiceState& state) { state.adapter = AdapterState::powered_off(); });
  // Turning the adapter off makes even an open, synchronized channel count as not live.
  EXPECT_FALSE(service().has_live_control_status(kBudsA));
}

// Handoff steps and outcomes are published only while a handoff is in progress.
TEST_F(ServiceUpdates, StepAndFinishOnlyWithAProgress) {
  using buds_automation::HandoffKind;
  using buds_automation::HandoffOutcome;
  using buds_automation::StepId;
  start();
  // With no handoff in progress, step does nothing and finish hands its outcome back unchanged,
  // with no event.
  service().step(StepId::CheckPaired, buds_automation::StepState::Done{});
  const HandoffOutcome released = HandoffOutcome::Released{};
  EXPECT_EQ(service().finish(released), released);
  EXPECT_TRUE(events().take().empty());

  with_state([](ServiceState& state) { state.handoff.emplace(HandoffKind::ConnectToComputer); });
  service().step(StepId::CheckPaired, buds_automation::StepState::Done{});
  service().finish(HandoffOutcome::ConnectFailed{"no"});
  // One HandoffProgress event for the step and one for the finish.
  const auto sent = events().of_kind(AppEventKind::HandoffProgress);
  ASSERT_EQ(sent.size(), 2u);
  const auto& last = payload<app_event::HandoffProgress>(sent[1]).progress;
  EXPECT_EQ(last.steps[0].state, buds_automation::StepState::Done{});
  // The step after CheckPaired never ran, so finish marks it Skipped with the kNotReached reason.
  EXPECT_EQ(last.steps[1].state,
            buds_automation::StepState::Skipped{std::string(buds_automation::kNotReached)});
  ASSERT_TRUE(last.outcome);
}

// Maps each routing result to the step state shown to the user.
TEST(RouteState, EachResult) {
  using buds_automation::StepState;
  const std::pair<RouteResult, StepState> cases[] = {
      {RouteResult::skipped(), StepState::Skipped{"turned off in settings"}},
      {RouteResult::done(), StepState::Done{}},
      {RouteResult::already_set(), StepState::Skipped{"already selected"}},
      {RouteResult::left_user_choice(), StepState::Skipped{"you picked a different device; left unchanged"}},
      {RouteResult::not_found(), StepState::Warning{"audio device not found"}},
      {RouteResult::unsupported("no way"), StepState::Warning{"no way"}},
      {RouteResult::failed("status -50"), StepState::Warning{"status -50"}},
  };
  // Skips and warnings carry the user-facing reason. For unsupported and failed results, that
  // reason is the result's own text.
  for (const auto& [result, state] : cases) EXPECT_EQ(route_state(result), state);
}

// ---- low battery -----------------------------------------------------------------------------

class LowBattery : public ::testing::Test {
 protected:
  // A device must be present, or low_battery_notices returns nothing at all.
  LowBattery() { state_.device.emplace(buds_core::BudsModel::Buds3Pro); }

  // Sets the left bud's level and charging flag and then computes the notices. state_ keeps the
  // warned flags from one call to the next.
  std::vector<Notice> left(std::uint8_t level, bool charging = false) {
    state_.device->battery.left = level;
    state_.device->battery.charging = buds_core::Charging{charging, false, false};
    return low_battery_notices(state_);
  }

  ServiceState state_;
};

// The trace: 15 warns because it is at the threshold. 14 and 20 stay quiet because the warning is
// still armed off. 21 is above 20 and clears the flag, so 12 warns again.
TEST_F(LowBattery, ThresholdAndReArm) {
  // Threshold 15 (the default), re-armed above 20.
  const std::vector<Notice> one_left_15{Notice::LowBattery{BatteryPart::Left, 15}};
  const std::vector<Notice> one_left_12{Notice::LowBattery{BatteryPart::Left, 12}};
  EXPECT_EQ(left(15), one_left_15);
  EXPECT_TRUE(left(14).empty());
  EXPECT_TRUE(left(20).empty());
  EXPECT_TRUE(state_.low_battery_warned.left);
  EXPECT_TRUE(left(21).empty());
  EXPECT_FALSE(state_.low_battery_warned.left);
  EXPECT_EQ(left(12), one_left_12);
  // Charging clears the flag without a notice; the next low level warns again.
  EXPECT_TRUE(left(12, true).empty());
  EXPECT_FALSE(state_.low_battery_warned.left);
  EXPECT_EQ(left(12), one_left_12);
}

// Parts are checked left, right, then the case. The case counts only while its reading is current.
TEST_F(LowBattery, PartsInOrderAndTheCaseOnlyWhenCurrent) {
  auto& battery = state_.device->battery;
  battery.left = 10;
  battery.right = 9;
  battery.case_ = 5;
  battery.caseIsCurrent = false;
  EXPECT_EQ(low_battery_notices(state_), (std::vector<Notice>{Notice::LowBattery{BatteryPart::Left, 10},
                                                              Notice::LowBattery{BatteryPart::Right, 9}}));
  // A case that was skipped because its reading is stale is not marked as warned, so it warns once
  // the reading is current.
  EXPECT_FALSE(state_.low_battery_warned.case_);
  battery.caseIsCurrent = true;
  // Left and right are still marked as warned from the call before, so only the case appears now.
  EXPECT_EQ(low_battery_notices(state_), (std::vector<Notice>{Notice::LowBattery{BatteryPart::Case, 5}}));
}

// With notifications off, no warning is sent and no flag is set. With no device, the result is
// empty.
TEST_F(LowBattery, OffOrWithoutDeviceNothingChanges) {
  state_.settings.notifications.low_battery = false;
  EXPECT_TRUE(left(5).empty());
  EXPECT_FALSE(state_.low_battery_warned.left);
  state_.settings.notifications.low_battery = true;
  state_.device.reset();
  EXPECT_TRUE(low_battery_notices(state_).empty());
}

// ---- summaries -------------------------------------------------------------------------------

TEST(Summaries, ModelFromTheDeviceThenTheKnownList) {
  ServiceState state;
  // kBudsA's name identifies it and it is connected. kBudsB and kBudsC share a name that
  // identifies nothing.
  state.devices = {buds(kBudsA, true), paired(kBudsB, "Earphones"), paired(kBudsC, "Earphones")};
  state.known_devices = {KnownDevice{
      kBudsB,
      buds_core::Identification{buds_core::BudsModel::Buds, buds_core::IdentificationSource::Name},
      {}}};
  // The preferred flag, the last field, is set only on kBudsB's summary.
  state.settings.preferred_device = kBudsB;
  const auto result = summaries(state);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], (DeviceSummary{kBudsA, "Galaxy Buds3 Pro (3F9B)", buds_core::BudsModel::Buds3Pro,
                                      "Galaxy Buds3 Pro", buds_core::IdentificationSource::Name,
                                      buds_core::Tier::Secondary, true, false}));
  EXPECT_EQ(result[1],
            (DeviceSummary{kBudsB, "Earphones", buds_core::BudsModel::Buds, "Galaxy Buds",
                           buds_core::IdentificationSource::Name, buds_core::Tier::LinkOnly, false, true}));
  // kBudsC is neither in the known list nor recognisable by name, so every identification field is
  // empty.
  EXPECT_EQ(result[2], (DeviceSummary{kBudsC, "Earphones", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, false, false}));
}

// ---- device refresh --------------------------------------------------------------------------

class Refresh : public ServiceFixture {
 protected:
  // Runs a device refresh to completion on the fixture's run time.
  std::expected<void, ServiceError> refresh() { return run(service().refresh_devices()); }

  std::optional<std::string> selected() { return service().snapshot().selected; }

  // The first listing answers late with kBudsA, every later one at once with kBudsB.
  void first_listing_late() {
    bluetooth_->with([](auto& s) {
      s.before_listing = [](auto& state, int listing) {
        if (listing == 1) {
          state.paired = {buds(kBudsA)};
          state.paired_delay = 150ms;
        } else {
          state.paired = {buds(kBudsB)};
          state.paired_delay = 0ms;
        }
      };
    });
  }

  // A refresh that starts while the first one waits for its late listing, and ends before it.
  void refresh_past_the_late_one() {
    // The slow refresh runs on its own thread, so this thread can start a second one while the
    // first is still inside its delayed listing.
    std::thread slow([&] { EXPECT_TRUE(run(service().refresh_devices()).has_value()); });
    // A count of one listing means the slow refresh has reached its delayed answer.
    EXPECT_TRUE(events().wait_for(
        [&](const auto&) { return bluetooth_->with([](auto& s) { return s.listings; }) == 1; }));
    // This refresh lists kBudsB with no delay and finishes before the slow one gets its answer.
    EXPECT_TRUE(refresh().has_value());
    slow.join();
  }

  TempDir dir_;
};

// A refresh with the adapter not on fails with an error that fits the adapter state and leaves the
// device list and selection as they were. Only a powered-off adapter also marks the link
// disconnected.
TEST_F(Refresh, AdapterNotOnLeavesTheListAlone) {
  struct Case {
    AdapterState adapter;
    ServiceErrorKind kind;
    std::optional<std::string> detail;
    LinkState link;
  };
  const Case cases[] = {
      {AdapterState::powered_off(), ServiceErrorKind::BluetoothDisabled, "Bluetooth is turned off",
       LinkState::Disconnected},
      {AdapterState::unauthorized(), ServiceErrorKind::PermissionDenied, "Bluetooth permission denied",
       LinkState::Connected},
      {AdapterState::unavailable("no radio"), ServiceErrorKind::AdapterUnavailable,
       "no Bluetooth adapter available: no radio", LinkState::Connected},
      {AdapterState::unknown(), ServiceErrorKind::AdapterUnavailable,
       "no Bluetooth adapter available: adapter state not known yet", LinkState::Connected},
  };
  bluetooth_->with([](auto& s) { s.paired = {buds(kBudsA)}; });
  start();
  ASSERT_TRUE(refresh().has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_name(c.adapter.kind()));
    // Each case starts from Connected, so the effect on the link can be seen.
    service().set_link(LinkState::Connected);
    bluetooth_->with([&](auto& s) {
      s.adapter = c.adapter;
      // The paired list is emptied, so a refresh that did list would show up as a shrunk device
      // list.
      s.paired.clear();
    });
    events().clear();
    auto result = refresh();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().detail, c.detail);
    EXPECT_EQ(service().snapshot().link, c.link);
    EXPECT_EQ(service().snapshot().devices.size(), 1u);
    EXPECT_EQ(selected(), std::string(kBudsA));
    // The adapter's new state is published once even though the refresh fails.
    EXPECT_EQ(events().of_kind(AppEventKind::AdapterChanged).size(), 1u);
    // The same state again sends no adapterChanged.
    events().clear();
    (void)refresh();
    EXPECT_TRUE(events().of_kind(AppEventKind::AdapterChanged).empty());
    bluetooth_->with([](auto& s) {
      s.adapter = AdapterState::powered_on();
      s.paired = {buds(kBudsA)};
    });
    ASSERT_TRUE(refresh().has_value());
  }
  // One listing in the first refresh and one in each case's recovery refresh. The four failing
  // refreshes never list.
  EXPECT_EQ(bluetooth_->with([](auto& s) { return s.listings; }), 1 + 4);
}

// A failed listing is returned as the error converted from the Bluetooth one.
TEST_F(Refresh, FailedListingChangesNothingElse) {
  bluetooth_->with([](auto& s) { s.paired_error = BluetoothError::platform("gone"); });
  start();
  auto result = refresh();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ServiceError::from(BluetoothError::platform("gone")));
  // Only the adapter state, read before the listing, is published.
  EXPECT_EQ(events().kinds(), std::vector<AppEventKind>{AppEventKind::AdapterChanged});
}

// The first refresh publishes the adapter, the earbud list, the link and the audio status, in that
// order.
TEST_F(Refresh, FirstRefreshEventsInOrder) {
  bluetooth_->with([](auto& s) {
    s.paired = {paired(kKeyboard, "Magic Keyboard"), buds(kBudsA)};
    s.links[kBudsA] = LinkStatus::Connected;
  });
  audio_->with([](auto& s) { s.devices = {speakers(), earbuds_audio(kBudsA)}; });
  start();
  ASSERT_TRUE(refresh().has_value());
  // The keyboard is left out, so the list holds kBudsA alone and kBudsA becomes the selection.
  EXPECT_EQ(events().kinds(),
            (std::vector<AppEventKind>{AppEventKind::AdapterChanged, AppEventKind::DevicesChanged,
                                       AppEventKind::LinkChanged, AppEventKind::AudioChanged}));
  const auto devices = payload<app_event::DevicesChanged>(events().of_kind(AppEventKind::DevicesChanged)[0]);
  ASSERT_EQ(devices.devices.size(), 1u);
  EXPECT_EQ(devices.devices[0].id, kBudsA);
  EXPECT_EQ(devices.selected, std::string(kBudsA));

  // Nothing changed: devicesChanged alone.
  events().clear();
  ASSERT_TRUE(refresh().has_value());
  // On a repeat refresh only the device list is sent, because the adapter, link and audio did not
  // change.
  EXPECT_EQ(events().kinds(), std::vector<AppEventKind>{AppEventKind::DevicesChanged});
}

// With no earbuds paired, nothing is selected, the link falls back to Unknown, and the audio back
// end is not asked.
TEST_F(Refresh, NoEarbudsSelectsNothingAndSkipsTheAudio) {
  bluetooth_->with([](auto& s) { s.paired = {paired(kKeyboard, "Magic Keyboard")}; });
  start();
  service().set_link(LinkState::Connected);
  events().clear();
  ASSERT_TRUE(refresh().has_value());
  const auto devices = events().of_kind(AppEventKind::DevicesChanged);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(payload<app_event::DevicesChanged>(devices[0]), (app_event::DevicesChanged{{}, std::nullopt}));
  EXPECT_EQ(service().snapshot().link, LinkState::Unknown);
  // The audio status is not refreshed when there are no earbuds to look for.
  EXPECT_EQ(audio_->with([](auto& s) { return s.listings; }), 0);
}

// The selection order: keep the current earbuds while they are paired, else the preferred ones if
// paired, else the first connected, else the first. With none paired, nothing is selected.
TEST_F(Refresh, SelectionRules) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> preferred;
    std::vector<PairedDevice> list;
    std::optional<std::string> expected;
  };
  // For example, in "preferred when the current went", kBudsC is no longer listed and kBudsA is
  // preferred and paired, so kBudsA wins over the connected kBudsB.
  const std::vector<Case> cases = {
      {"current kept", kBudsC, kBudsA, {buds(kBudsA), buds(kBudsB, true), buds(kBudsC)}, kBudsC},
      {"preferred when the current went", kBudsC, kBudsA, {buds(kBudsA), buds(kBudsB, true)}, kBudsA},
      {"first connected",
       std::nullopt,
       std::nullopt,
       {buds(kBudsA), buds(kBudsB, true), buds(kBudsC, true)},
       kBudsB},
      {"preferred not paired: first connected",
       std::nullopt,
       kBudsC,
       {buds(kBudsA), buds(kBudsB, true)},
       kBudsB},
      {"first", kBudsC, std::nullopt, {buds(kBudsA), buds(kBudsB)}, kBudsA},
      {"none left", kBudsA, kBudsA, {}, std::nullopt},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_state([&](ServiceState& state) {
      state.selected = c.before;
      state.settings.preferred_device = c.preferred;
    });
    bluetooth_->with([&](auto& s) { s.paired = c.list; });
    events().clear();
    ASSERT_TRUE(refresh().has_value());
    EXPECT_EQ(selected(), c.expected);
    const auto sent = events().of_kind(AppEventKind::DevicesChanged);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(payload<app_event::DevicesChanged>(sent[0]).selected, c.expected);
    // The choice is not written back as the preference.
    EXPECT_EQ(service().settings().preferred_device, c.preferred);
  }
}

// The known-earbuds file is written only when the merged list changes.
TEST_F(Refresh, KnownEarbudsWrittenOnlyWhenTheyChange) {
  bluetooth_->with([](auto& s) { s.paired = {buds(kBudsA), paired(kKeyboard, "Magic Keyboard")}; });
  start(testing::short_config(SettingsStore(dir_.settings())));
  ASSERT_TRUE(refresh().has_value());
  ASSERT_TRUE(std::filesystem::exists(dir_.known()));
  const auto written = known_devices::from_text(read_file(dir_.known()));
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ((*written)[0].id, kBudsA);

  // The file is deleted, so any rewrite by the next refresh would bring it back.
  std::filesystem::remove(dir_.known());
  ASSERT_TRUE(refresh().has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_.known()));

  // Unpaired earbuds are forgotten: the file changes again.
  bluetooth_->with([](auto& s) { s.paired = {paired(kKeyboard, "Magic Keyboard")}; });
  ASSERT_TRUE(refresh().has_value());
  EXPECT_EQ(known_devices::from_text(read_file(dir_.known())), std::vector<KnownDevice>{});
}

TEST_F(Refresh, AFailedKnownSaveDoesNotFailTheRefresh) {
  // The folder is a file: nothing can be written beneath it.
  write_file(dir_.path() / "blocked", "");
  bluetooth_->with([](auto& s) { s.paired = {buds(kBudsA)}; });
  start(testing::short_config(SettingsStore(dir_.path() / "blocked" / "settings.json")));
  ASSERT_TRUE(refresh().has_value());
  ASSERT_EQ(service().snapshot().devices.size(), 1u);
  // The known list is kept in memory even though the save failed.
  EXPECT_EQ(with_state([](const ServiceState& s) { return s.known_devices.size(); }), 1u);
}

// An older listing that answers last must not replace the newer one.
TEST_F(Refresh, AnOlderResultNeverLandsAfterANewerOne) {
  first_listing_late();
  start();
  refresh_past_the_late_one();
  const auto snapshot = service().snapshot();
  ASSERT_EQ(snapshot.devices.size(), 1u);
  // The newer listing's kBudsB is what stays, although the older listing of kBudsA finished last.
  EXPECT_EQ(snapshot.devices[0].id, kBudsB);
  EXPECT_EQ(snapshot.selected, std::string(kBudsB));
  const auto sent = events().of_kind(AppEventKind::DevicesChanged);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(payload<app_event::DevicesChanged>(sent[0]).selected, std::string(kBudsB));
}

// The older listing must not be merged into the known earbuds after the newer one either: the
// known list and its file would hold earbuds that are gone and miss the ones now paired.
TEST_F(Refresh, AnOlderListingIsNotRememberedAfterANewerOne) {
  // The known file is checked against the state, so the older listing must not reach either one.
  first_listing_late();
  start(testing::short_config(SettingsStore(dir_.settings())));
  refresh_past_the_late_one();
  const auto known = with_state([](const ServiceState& s) { return s.known_devices; });
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].id, kBudsB);
  EXPECT_EQ(known_devices::from_text(read_file(dir_.known())), known);
}

// A save of the remembered earbuds waits for the disk; held there, at its failure's warning, it
// keeps no other caller from the state.
TEST_F(Refresh, AKnownSaveHeldAtItsWarningLetsASnapshotAnswer) {
  // Holds whichever thread logs the failed save's warning until release().
  auto hold = std::make_shared<testing::PauseAtRecord>("could not save known earbuds");
  // Attached at Warn so that it sees the warning.
  logger_.add_subscriber(runtime::Filter::at_level(runtime::Level::Warn), hold);
  // The folder is a file: nothing can be written beneath it.
  write_file(dir_.path() / "blocked", "");
  bluetooth_->with([](auto& s) { s.paired = {buds(kBudsA)}; });
  start(testing::short_config(SettingsStore(dir_.path() / "blocked" / "settings.json")));

  // The refresh runs on another thread so that this thread is free to wait for the warning.
  auto refreshing = std::async(std::launch::async, [&] { return refresh(); });
  const bool reached = hold->wait_reached();
  // The snapshot is asked for from a third thread. If the refresh held the state lock during its
  // warning, this call would block.
  auto snapshot = std::async(std::launch::async, [&] { return service().snapshot(); });
  // The result is taken before release(), so it shows whether the snapshot answered while the
  // refresh was held.
  const bool answered = snapshot.wait_for(testing::kWait) == std::future_status::ready;
  // Released before any assertion, so that a failing check cannot leave the refresh blocked and
  // the test hanging at its end.
  hold->release();

  ASSERT_TRUE(reached);
  EXPECT_TRUE(answered);
  EXPECT_EQ(snapshot.get().adapter, AdapterState::powered_on());
  // The warning is logged under the service's target and carries the OS error number.
  EXPECT_THAT(hold->held(), ::testing::MatchesRegex("buds_service::service: could not save known earbuds: "
                                                    ".+ \\(os error [0-9]+\\)"));
  ASSERT_TRUE(refreshing.get().has_value());
  EXPECT_EQ(with_state([](const ServiceState& s) { return s.known_devices.size(); }), 1u);
}

// Takes the known earbuds file's turn and keeps it until released, at the latest when it goes:
// every save of that file waits meanwhile.
class KnownFileHold {
 public:
  // The save's callback runs while the save holds the file's turn. It signals taken_, then blocks
  // until let_go_ is set. The constructor waits for taken_, so once it returns, other saves of the
  // file have to wait.
  explicit KnownFileHold(SettingsStore store) {
    saving_ = std::async(std::launch::async, [this, store = std::move(store)] {
      return store.save_current_known_devices([this] {
        taken_.set_value();
        let_go_.get_future().wait();
        // An empty list is what this save writes once let go, so a later save must overwrite it
        // for a test to see its own list.
        return std::vector<KnownDevice>{};
      });
    });
    taken_.get_future().wait();
  }
  KnownFileHold(const KnownFileHold&) = delete;
  KnownFileHold& operator=(const KnownFileHold&) = delete;
  // Releases the hold before waiting for the save, so leaving the scope never deadlocks.
  ~KnownFileHold() {
    release();
    saving_.wait();
  }

  void release() {
    // call_once because setting a std::promise twice throws std::future_error, and both the test
    // and the destructor release.
    std::call_once(released_, [this] { let_go_.set_value(); });
  }

 private:
  std::promise<void> taken_;
  std::promise<void> let_go_;
  std::once_flag released_;
  std::future<std::expected<void, IoError>> saving_;
};

// Two refreshes race: the first has merged its listing and waits for its save's turn while the
// second merges a newer one. The file ends with the newer list, whichever save writes last.
TEST_F(Refresh, RacingKnownSavesLeaveTheNewerList) {
  const SettingsStore store(dir_.settings());
  start(testing::short_config(store));
  // Reads the state only while its lock is free: one kept taken fails the wait, not the test run.
  const auto remembered = [&](const char* id) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kWait;
    do {
      {
        const std::unique_lock lock(inner().mutex, std::try_to_lock);
        const auto& known = inner().state.known_devices;
        // Reads the list only while holding the lock, and counts it only as exactly one entry with
        // the given address.
        if (lock && known.size() == 1 && known[0].id == id) return true;
      }
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  };

  // The futures are declared before the hold, so the hold is destroyed first and releases the
  // saves. Otherwise the futures' destructors would wait forever for refreshes blocked behind it.
  std::future<std::expected<void, ServiceError>> first;
  std::future<std::expected<void, ServiceError>> second;
  KnownFileHold hold(store);
  bluetooth_->with([](auto& s) { s.paired = {buds(kBudsA)}; });
  first = std::async(std::launch::async, [&] { return refresh(); });
  // The first refresh has merged kBudsA and now waits behind the hold to save.
  ASSERT_TRUE(remembered(kBudsA));
  bluetooth_->with([](auto& s) { s.paired = {buds(kBudsB)}; });
  second = std::async(std::launch::async, [&] { return refresh(); });
  // The second refresh has merged its newer kBudsB while the first is still waiting.
  ASSERT_TRUE(remembered(kBudsB));
  // Both saves can now run, in either order. The file must still end with kBudsB.
  hold.release();
  ASSERT_TRUE(first.get().has_value());
  ASSERT_TRUE(second.get().has_value());

  const auto written = known_devices::from_text(read_file(dir_.known()));
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ((*written)[0].id, kBudsB);
}

// ---- live link state -------------------------------------------------------------------------

class LiveLink : public ServiceFixture {
 protected:
  // Every case starts with kBudsA paired and selected through a real refresh.
  void SetUp() override {
    bluetooth_->with([](auto& s) { s.paired = {buds(kBudsA)}; });
    start();
    ASSERT_TRUE(run(service().refresh_devices()).has_value());
  }

  // Sets or clears a live, synchronized control session for kBudsA, which live_link_state can take
  // as proof of a link.
  void live_control(bool on) {
    with_state([on](ServiceState& state) {
      if (!on) {
        state.session.reset();
        state.device.reset();
        state.control = ControlStatus{};
        return;
      }
      state.session =
          Session{kBudsA, std::nullopt, nullptr, 1, std::nullopt, false, buds_core::BudsModel::Buds3Pro};
      state.device.emplace(buds_core::BudsModel::Buds3Pro);
      state.device->synchronized = true;
      state.control = ControlStatus::Open{};
    });
  }
};

// A reliable back end's answer stands, unless the query failed and the earbuds' audio device is
// present. An unreliable "disconnected" is overridden by live controls or by the audio device. A
// failed query with neither gives Unknown.
TEST_F(LiveLink, Table) {
  using Answer = std::expected<LinkStatus, BluetoothError>;
  struct Case {
    const char* name;
    Answer answer;
    bool reliable;
    bool control;
    bool audio;
    std::optional<AudioError> audio_error;
    LinkState expected;
  };
  const Answer failed = std::unexpected(BluetoothError::timeout());
  const std::vector<Case> cases = {
      {"connected", LinkStatus::Connected, false, false, false, std::nullopt, LinkState::Connected},
      {"reliable disconnected, audio present", LinkStatus::Disconnected, true, true, true, std::nullopt,
       LinkState::Disconnected},
      {"unreliable disconnected, live controls", LinkStatus::Disconnected, false, true, false, std::nullopt,
       LinkState::Connected},
      {"unreliable disconnected, audio present", LinkStatus::Disconnected, false, false, true, std::nullopt,
       LinkState::Connected},
      {"unreliable disconnected, neither", LinkStatus::Disconnected, false, false, false, std::nullopt,
       LinkState::Disconnected},
      {"unreliable unknown, neither", LinkStatus::Unknown, false, false, false, std::nullopt,
       LinkState::Unknown},
      {"failed query, neither", failed, false, false, false, std::nullopt, LinkState::Unknown},
      {"failed query, audio fails", failed, false, false, true, AudioError::no_sound_server("x"),
       LinkState::Unknown},
      {"reliable unknown, live controls not asked", LinkStatus::Unknown, true, true, false, std::nullopt,
       LinkState::Unknown},
      {"reliable failed, audio present", failed, true, false, true, std::nullopt, LinkState::Connected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bluetooth_->with([&](auto& s) {
      // Each case sets both the answer and whether the back end calls its link status reliable.
      s.links[kBudsA] = c.answer;
      s.capabilities.link_status_reliable = c.reliable;
    });
    audio_->with([&](auto& s) {
      s.devices = c.audio ? std::vector<AudioDevice>{earbuds_audio(kBudsA)} : std::vector<AudioDevice>{};
      s.devices_error = c.audio_error;
      // The listing count is reset so each case starts from zero.
      s.listings = 0;
    });
    live_control(c.control);
    // Set every case, because live controls count only while the adapter is on.
    with_state([](ServiceState& state) { state.adapter = AdapterState::powered_on(); });
    EXPECT_EQ(run(service().live_link_state()), c.expected);
  }
}

// Live controls settle the link on their own, without a question to the audio system.
TEST_F(LiveLink, LiveControlsAnswerWithoutAnAudioQuestion) {
  bluetooth_->with([](auto& s) { s.links[kBudsA] = LinkStatus::Disconnected; });
  live_control(true);
  audio_->with([](auto& s) { s.listings = 0; });
  EXPECT_EQ(run(service().live_link_state()), LinkState::Connected);
  // Zero listings shows the audio system was never asked.
  EXPECT_EQ(audio_->with([](auto& s) { return s.listings; }), 0);
}

// Nothing selected means nothing to ask about, so the back end gets no query.
TEST_F(LiveLink, NothingSelectedIsUnknown) {
  with_state([](ServiceState& state) { state.selected.reset(); });
  bluetooth_->with([](auto& s) { s.link_queries.clear(); });
  EXPECT_EQ(run(service().live_link_state()), LinkState::Unknown);
  EXPECT_TRUE(bluetooth_->with([](auto& s) { return s.link_queries; }).empty());
}

// ---- audio status ----------------------------------------------------------------------------

class Audio : public ServiceFixture {
 protected:
  // kBudsA is selected and the refresh events are cleared, so each test sees only its own audio
  // events.
  void SetUp() override {
    bluetooth_->with([](auto& s) { s.paired = {buds(kBudsA)}; });
    start();
    ASSERT_TRUE(run(service().refresh_devices()).has_value());
    events().clear();
  }
  void refresh() { run(service().refresh_audio_status()); }
  AudioStatus status() { return service().snapshot().audio; }
};

// The earbuds' output is idle and their input is running. The default output is the speakers and
// the default input is the earbuds.
TEST_F(Audio, PresenceUseAndDefaults) {
  audio_->with([](auto& s) {
    s.devices = {speakers(), earbuds_audio(kBudsA, false, false), earbuds_audio(kBudsA, true, true)};
    s.default_output = "BuiltInSpeakerDevice";
    s.default_input = std::string(kBudsA) + ":input";
  });
  refresh();
  const AudioStatus expected{true, false, true, true, std::nullopt, std::nullopt};
  EXPECT_EQ(status(), expected);
  const auto sent = events().of_kind(AppEventKind::AudioChanged);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(payload<app_event::AudioChanged>(sent[0]).status, expected);
  // The same again: nothing sent.
  refresh();
  EXPECT_EQ(events().of_kind(AppEventKind::AudioChanged).size(), 1u);
}

// A failed device listing becomes the status error. Repeating the same failure sends no second
// event.
TEST_F(Audio, TwoEqualFailuresSendOneEvent) {
  audio_->with([](auto& s) {
    s.devices_error = AudioError::no_sound_server("down");
    s.default_queries = 0;
  });
  refresh();
  refresh();
  const auto sent = events().of_kind(AppEventKind::AudioChanged);
  ASSERT_EQ(sent.size(), 1u);
  const AudioStatus& sent_status = payload<app_event::AudioChanged>(sent[0]).status;
  EXPECT_EQ(sent_status.error, AudioError::no_sound_server("down").message());
  EXPECT_EQ(sent_status.earbuds_in_use, std::nullopt);
  // The default devices are not asked for once listing the devices has failed.
  EXPECT_EQ(audio_->with([](auto& s) { return s.default_queries; }), 0);
}

// A failing question about the default device counts as "not the earbuds", not as a failed
// refresh.
TEST_F(Audio, FailedDefaultQuestionsCountAsNotTheEarbuds) {
  audio_->with([](auto& s) {
    s.devices = {earbuds_audio(kBudsA)};
    s.default_output = std::string(kBudsA) + ":output";
    s.default_error = AudioError::no_sound_server("x");
  });
  refresh();
  EXPECT_EQ(status(), (AudioStatus{true, false, false, false, std::nullopt, std::nullopt}));
}

// With nothing selected, the audio refresh returns before listing and sends nothing.
TEST_F(Audio, NothingSelectedDoesNothing) {
  with_state([](ServiceState& state) { state.selected.reset(); });
  audio_->with([](auto& s) { s.listings = 0; });
  refresh();
  EXPECT_EQ(audio_->with([](auto& s) { return s.listings; }), 0);
  EXPECT_TRUE(events().take().empty());
}

// A flow stores its route while a refresh is asking the audio system: the route stays.
TEST_F(Audio, ARouteStoredDuringARefreshIsKept) {
  const LastRoute route{RouteResult::done(), RouteResult::skipped()};
  audio_->with([&](auto& s) {
    s.devices = {earbuds_audio(kBudsA)};
    // The callback runs during the refresh's own listing and stores a route, so the refresh has to
    // leave last_route as it now is instead of writing back what it read earlier.
    s.before_listing = [this, route](auto&, int) {
      this->with_state([&](ServiceState& state) { state.audio.last_route = route; });
    };
  });
  refresh();
  EXPECT_EQ(status().last_route, route);
  const auto sent = events().of_kind(AppEventKind::AudioChanged);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(payload<app_event::AudioChanged>(sent[0]).status.last_route, route);
}

// The first listing answers after 150 ms with no earbuds and the second answers at once with them.
// Only the newer result is stored and sent.
TEST_F(Audio, AnOlderResultNeverLandsAfterANewerOne) {
  audio_->with([](auto& s) {
    s.listings = 0;
    s.before_listing = [](auto& state, int listing) {
      if (listing == 1) {
        state.devices = {};
        state.listing_delay = 150ms;
      } else {
        state.devices = {earbuds_audio(kBudsA)};
        state.listing_delay = 0ms;
      }
    };
  });
  std::thread slow([&] { refresh(); });
  EXPECT_TRUE(
      events().wait_for([&](const auto&) { return audio_->with([](auto& s) { return s.listings; }) == 1; }));
  refresh();
  slow.join();
  EXPECT_TRUE(status().earbuds_present);
  // One AudioChanged, from the newer refresh. The older result arriving later sends nothing.
  EXPECT_EQ(events().of_kind(AppEventKind::AudioChanged).size(), 1u);
}

// ---- settings --------------------------------------------------------------------------------

class Settings : public ServiceFixture {
 protected:
  // Reads the settings back from disk through a fresh store.
  AppSettings on_disk() {
    auto read = SettingsStore(dir_.settings()).load();
    return read;
  }
  TempDir dir_;
};

// Settings the service owns keep their stored values whatever a window sends: released_to_phone,
// the routing memory, the ANC fallback and the preferred device. Settings the user owns, such as
// theme, are taken from the update.
TEST_F(Settings, UpdateKeepsTheServiceOwnedValues) {
  start(testing::short_config(SettingsStore(dir_.settings())));
  with_state([](ServiceState& state) {
    state.settings.released_to_phone = false;
    state.settings.anc_toggle_fallback = buds_core::ListeningMode::Off;
    state.settings.preferred_device = kBudsA;
  });
  AppSettings incoming;
  incoming.released_to_phone = true;
  incoming.routing_memory.previous_output = "Speakers";
  incoming.anc_toggle_fallback = buds_core::ListeningMode::Ambient;
  incoming.preferred_device = kBudsB;
  incoming.theme = Theme::Dark;
  incoming.notifications.low_battery_threshold = 99;  // sanitised to 50

  // The stored result is returned, and it is also what the service keeps in memory, writes to disk
  // and publishes.
  const AppSettings stored = service().update_settings(incoming);
  EXPECT_FALSE(stored.released_to_phone);
  EXPECT_EQ(stored.routing_memory, buds_audio::audio_routing::RoutingMemory{});
  EXPECT_EQ(stored.anc_toggle_fallback, buds_core::ListeningMode::Off);
  EXPECT_EQ(stored.preferred_device, std::string(kBudsA));
  EXPECT_EQ(stored.theme, Theme::Dark);
  EXPECT_EQ(stored.notifications.low_battery_threshold, 50);
  EXPECT_EQ(service().settings(), stored);
  EXPECT_EQ(on_disk(), stored);
  const auto sent = events().of_kind(AppEventKind::SettingsChanged);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(payload<app_event::SettingsChanged>(sent[0]).settings, stored);
  // Unchanged settings are saved and published again.
  service().update_settings(stored);
  EXPECT_EQ(events().of_kind(AppEventKind::SettingsChanged).size(), 2u);
}

// Four threads, 25 updates each. Whichever update lands last, the file must equal the service's
// settings.
TEST_F(Settings, ConcurrentUpdatesLeaveTheFileEqualToMemory) {
  start(testing::short_config(SettingsStore(dir_.settings())));
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        AppSettings settings;
        // Every value is distinct (t * 100 + i), so a mismatch between memory and file cannot hide
        // behind equal values.
        settings.automation.release_when_idle_minutes = static_cast<std::uint32_t>(t * 100 + i);
        service().update_settings(settings);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(on_disk(), service().settings());
}

// The settings path lies beneath a plain file, so the save fails. The update still takes effect in
// memory.
TEST_F(Settings, AFailedSaveKeepsTheSettingsInMemory) {
  write_file(dir_.path() / "blocked", "");
  start(testing::short_config(SettingsStore(dir_.path() / "blocked" / "settings.json")));
  AppSettings incoming;
  incoming.theme = Theme::Light;
  EXPECT_EQ(service().update_settings(incoming).theme, Theme::Light);
  EXPECT_EQ(service().settings().theme, Theme::Light);
}

// ---- selecting earbuds -----------------------------------------------------------------------

class Select : public ServiceFixture {
 protected:
  // Two earbuds and a keyboard are paired. kBudsA is selected by the refresh, and its events are
  // cleared.
  void SetUp() override {
    bluetooth_->with([](auto& s) {
      s.paired = {buds(kBudsA), buds(kBudsB), paired(kKeyboard, "Magic Keyboard")};
    });
    start(testing::short_config(SettingsStore(dir_.settings())));
    ASSERT_TRUE(run(service().refresh_devices()).has_value());
    events().clear();
  }
  std::expected<void, ServiceError> select(std::string id) {
    return run(service().select_device(std::move(id)));
  }
  TempDir dir_;
};

// Colons, dashes, underscores and bare hex in either case all select kBudsB in its colon form and
// save it as the preference.
TEST_F(Select, AnyAddressFormSelectsTheNormalForm) {
  for (const char* text : {"ac:80:0a:5e:11:22", "AC-80-0A-5E-11-22", "AC_80_0A_5E_11_22", "ac800a5e1122"}) {
    SCOPED_TRACE(text);
    // kBudsA is selected again before each form, so every case makes a real change.
    with_state([](ServiceState& state) { state.selected = kBudsA; });
    ASSERT_TRUE(select(text).has_value());
    EXPECT_EQ(service().snapshot().selected, std::string(kBudsB));
    EXPECT_EQ(service().settings().preferred_device, std::string(kBudsB));
  }
  EXPECT_EQ(SettingsStore(dir_.settings()).load().preferred_device, std::string(kBudsB));
}

// Malformed text is refused as invalid: a space, 11 or 13 hex digits, a non-hex digit. A
// well-formed address that is not paired earbuds is refused as not found.
TEST_F(Select, Refusals) {
  struct Case {
    const char* id;
    ServiceError error;
  };
  const ServiceError invalid{ServiceErrorKind::InvalidArgument, "That isn't a valid device.", std::nullopt};
  const ServiceError not_found{ServiceErrorKind::DeviceNotFound,
                               "Those earbuds aren't in the paired device list. Refresh and try again.",
                               std::nullopt};
  const Case cases[] = {
      {"AC:80:0A:5E:11: 22", invalid}, {"AC800A5E112", invalid},         {"AC800A5E11223", invalid},
      {"AC:80:0A:5E:11:2G", invalid},  {"AC:80:0A:5E:99:99", not_found}, {kKeyboard, not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto result = select(c.id);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  // A refusal publishes nothing and does not create the settings file.
  EXPECT_TRUE(events().take().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.settings()));
}

// A new choice publishes the settings first, then the device list.
TEST_F(Select, ANewPreferenceIsPublished) {
  ASSERT_TRUE(select(kBudsB).has_value());
  EXPECT_EQ(events().kinds(),
            (std::vector<AppEventKind>{AppEventKind::SettingsChanged, AppEventKind::DevicesChanged}));
  const auto settings =
      payload<app_event::SettingsChanged>(events().of_kind(AppEventKind::SettingsChanged)[0]);
  EXPECT_EQ(settings.settings.preferred_device, std::string(kBudsB));
  const auto devices = payload<app_event::DevicesChanged>(events().of_kind(AppEventKind::DevicesChanged)[0]);
  EXPECT_EQ(devices.selected, std::string(kBudsB));
  // The keyboard is left out of the list, so index 1 is kBudsB, after kBudsA.
  EXPECT_TRUE(devices.devices[1].preferred);

  // The same again: saved and listed again, no settingsChanged.
  events().clear();
  ASSERT_TRUE(select(kBudsB).has_value());
  EXPECT_TRUE(events().of_kind(AppEventKind::SettingsChanged).empty());
  EXPECT_EQ(events().of_kind(AppEventKind::DevicesChanged).size(), 1u);

  // A window's update with an old preferredDevice does not undo the choice.
  AppSettings stale;
  stale.preferred_device = kBudsA;
  // The update carries kBudsA as the preference, but the chosen kBudsB stays.
  EXPECT_EQ(service().update_settings(stale).preferred_device, std::string(kBudsB));
}

// ---- background tasks ------------------------------------------------------------------------

class Tasks : public ServiceFixture {
 protected:
  // Two earbuds are paired so that events for the unselected kBudsB can be told apart.
  void SetUp() override {
    bluetooth_->with([](auto& s) { s.paired = {buds(kBudsA), buds(kBudsB)}; });
    start();
    ASSERT_TRUE(run(service().refresh_devices()).has_value());
    ASSERT_EQ(service().snapshot().selected, std::string(kBudsA));
    events().clear();
  }
  // Sends a back-end event as if it came from the Bluetooth stack; the service's background tasks
  // handle it.
  void send(buds_bluetooth::BackendEvent event) { bluetooth_->send_event(std::move(event)); }
};

// Only a connect of the selected earbuds changes the link, and it resets the recovery attempts to
// zero.
TEST_F(Tasks, ConnectedForTheSelectedEarbudsOnly) {
  with_state([](ServiceState& state) { state.recovery.attempts = 4; });
  send(buds_bluetooth::DeviceConnected{*DeviceId::parse(kBudsB)});
  send(buds_bluetooth::DeviceConnected{*DeviceId::parse(kBudsA)});
  ASSERT_TRUE(events().wait_kind(AppEventKind::LinkChanged));
  EXPECT_EQ(payload<app_event::LinkChanged>(events().of_kind(AppEventKind::LinkChanged)[0]).link,
            LinkState::Connected);
  // Waits for the reset separately, since it need not land together with the LinkChanged event.
  ASSERT_TRUE(events().wait_for([&](const auto&) {
    return with_state([](const ServiceState& s) { return s.recovery.attempts; }) == 0;
  }));
  // kBudsB's connect, sent first, produced no link change.
  EXPECT_EQ(events().of_kind(AppEventKind::LinkChanged).size(), 1u);
}

// During Disconnecting, a disconnect leaves the link to the release flow but still refreshes the
// audio.
TEST_F(Tasks, DisconnectedLeavesAReleaseToTheFlow) {
  service().set_link(LinkState::Disconnecting);
  audio_->with([](auto& s) { s.listings = 0; });
  send(buds_bluetooth::DeviceDisconnected{*DeviceId::parse(kBudsA)});
  ASSERT_TRUE(
      events().wait_for([&](const auto&) { return audio_->with([](auto& s) { return s.listings; }) == 1; }));
  EXPECT_EQ(service().snapshot().link, LinkState::Disconnecting);

  service().set_link(LinkState::Connected);
  // In Connected, kBudsB's disconnect is ignored, and kBudsA's marks the link Disconnected.
  send(buds_bluetooth::DeviceDisconnected{*DeviceId::parse(kBudsB)});
  send(buds_bluetooth::DeviceDisconnected{*DeviceId::parse(kBudsA)});
  ASSERT_TRUE(
      events().wait_for([&](const auto&) { return service().snapshot().link == LinkState::Disconnected; }));
}

// Power off marks the link disconnected. Power on brings a fresh listing.
TEST_F(Tasks, PowerOffAndOn) {
  service().set_link(LinkState::Connected);
  bluetooth_->with([](auto& s) { s.adapter = AdapterState::powered_off(); });
  send(buds_bluetooth::AdapterChanged{AdapterState::powered_off()});
  ASSERT_TRUE(
      events().wait_for([&](const auto&) { return service().snapshot().link == LinkState::Disconnected; }));
  EXPECT_EQ(events().of_kind(AppEventKind::AdapterChanged).size(), 1u);

  const int listings = bluetooth_->with([](auto& s) { return s.listings; });
  bluetooth_->with([](auto& s) { s.adapter = AdapterState::powered_on(); });
  send(buds_bluetooth::AdapterChanged{AdapterState::powered_on()});
  ASSERT_TRUE(events().wait_kind(AppEventKind::DevicesChanged));
  // Exactly one listing follows the power-on event.
  EXPECT_EQ(bluetooth_->with([](auto& s) { return s.listings; }), listings + 1);
  // adapterChanged from the event; the refresh finds the same state and sends none.
  EXPECT_EQ(events().of_kind(AppEventKind::AdapterChanged).size(), 2u);
}

// A refresh after power-on that fails is reported as the service's last error, together with an
// Error event.
TEST_F(Tasks, AFailedRefreshAfterPowerOnIsReported) {
  bluetooth_->with([](auto& s) { s.paired_error = BluetoothError::platform("gone"); });
  send(buds_bluetooth::AdapterChanged{AdapterState::powered_on()});
  ASSERT_TRUE(events().wait_kind(AppEventKind::Error));
  EXPECT_EQ(service().snapshot().last_error, ServiceError::from(BluetoothError::platform("gone")));
}

// The burst arrives while the watcher is held in the refresh of a change before it, so the whole
// burst waits for the watcher however slowly this thread sends it.
TEST_F(Tasks, ABurstOfAudioChangesGivesOneRefresh) {
  const auto listings = [&] { return audio_->with([](auto& s) { return s.listings; }); };
  audio_->with([](auto& s) {
    s.listings = 0;
    s.devices = {};
    s.hold_listings = true;
  });
  service().set_link(LinkState::Disconnected);
  events().clear();
  audio_->announce_change();
  // The first listing has started and is held.
  ASSERT_TRUE(events().wait_for([&](const auto&) { return listings() == 1; }));
  // The earbuds' audio device appears only now, so only the burst's refresh can find it.
  audio_->with([](auto& s) { s.devices = {earbuds_audio(kBudsA)}; });
  for (int i = 0; i < 3; ++i) audio_->announce_change();
  audio_->with([](auto& s) { s.hold_listings = false; });
  ASSERT_TRUE(events().wait_kind(AppEventKind::LinkChanged));
  // Finding the earbuds' audio device marks the disconnected link as connected.
  EXPECT_EQ(service().snapshot().link, LinkState::Connected);
  // Two listings: one for the first change and one for the whole burst.
  EXPECT_EQ(listings(), 2);
  EXPECT_EQ(events().of_kind(AppEventKind::AudioChanged).size(), 1u);

  // Already connected: the link is left alone. The watcher handles one change at a time, so once
  // it lists the devices for a further change, it has judged the link by the refresh before.
  audio_->announce_change();
  ASSERT_TRUE(events().wait_for([&](const auto&) { return listings() == 3; }));
  audio_->announce_change();
  ASSERT_TRUE(events().wait_for([&](const auto&) { return listings() == 4; }));
  // Two more changes each led to a listing but to no further link event.
  EXPECT_EQ(events().of_kind(AppEventKind::LinkChanged).size(), 1u);
}

// Earbuds audio going away does not by itself mark the link disconnected.
TEST_F(Tasks, AudioGoneLeavesTheLinkAlone) {
  audio_->with([](auto& s) { s.devices = {}; });
  service().set_link(LinkState::Disconnected);
  events().clear();
  audio_->announce_change();
  ASSERT_TRUE(
      events().wait_for([&](const auto&) { return audio_->with([](auto& s) { return s.listings; }) >= 1; }));
  // A fixed pause gives a wrong link change time to show before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(service().snapshot().link, LinkState::Disconnected);
}

// ---- diagnostics -----------------------------------------------------------------------------

TEST_F(ServiceStart, DiagnosticsReportRedactsTheState) {
  bluetooth_->with([](auto& s) { s.paired = {buds(kBudsA)}; });
  start();
  ASSERT_TRUE(run(service().refresh_devices()).has_value());
  // A log line carrying kBudsA's full address, pushed into the buffer.
  diagnostics_.push("1 INFO buds_service: seen AC:80:0A:5E:3F:9B");
  const std::string report = service().export_diagnostics();
  const diagnostics::BuildInfo build = diagnostics::BuildInfo::this_program();
  // The report starts with a header line, then the build's OS and architecture, then the state
  // section as JSON.
  EXPECT_TRUE(report.starts_with(fmt::format(
      "Corvane diagnostics (device addresses redacted)\nversion 0.1.0 on {} {}\n\n== state ==\n{{\n",
      build.os, build.arch)));
  EXPECT_EQ(report.find(kBudsA), std::string::npos);
  // The masked form keeps only the first and last octet: "AC:80:0A:5E:3F:9B" becomes
  // "AC:**:**:**:**:9B".
  EXPECT_NE(report.find("\"selected\": \"AC:**:**:**:**:9B\""), std::string::npos);
  // The log section comes last and holds the pushed line with its address masked the same way.
  EXPECT_TRUE(report.ends_with("}\n\n== log ==\n1 INFO buds_service: seen AC:**:**:**:**:9B\n"));
}

}  // namespace
}  // namespace buds_service
