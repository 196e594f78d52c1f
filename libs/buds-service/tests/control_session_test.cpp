// The control session over the scriptable Bluetooth fake: what the opening decides, frame writing,
// closing, and the session's end and recovery where a test must steer the timing.
#include <gtest/gtest.h>

#include <buds_core/commands.hpp>
#include <buds_core/message_layout.hpp>
#include <buds_core/models.hpp>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "buds_service/service.hpp"
#include "paired_device.hpp"
#include "service_fixture.hpp"
#include "service_state.hpp"
#include "simulator/reports.hpp"

namespace buds_service {
namespace {

using namespace std::chrono_literals;
using buds_bluetooth::BluetoothError;
using buds_bluetooth::LinkStatus;
using buds_bluetooth::PairedDevice;
using buds_bluetooth::discovery::DeviceId;
using buds_bluetooth::testing::FakeChannel;
using buds_core::BudsModel;
using testing::error_kind;
using testing::EventLog;
using testing::paired;
using testing::PauseAtRecord;
using testing::ServiceFixture;

constexpr std::string_view kVendorUuid = "2e73a4ad-332d-41fc-90e2-16bef06523f2";
const std::string kPro = "AC:80:0A:5E:3F:9B";
const std::string kOther = "AC:80:0A:11:22:33";

std::vector<std::uint8_t> wire(const buds_core::Frame& frame) { return *frame.encode(false); }

// The full status the earbuds of `layout` send, naming themselves by `code`.
buds_core::Frame full_status(BudsModel layout, std::uint16_t code) {
  auto frame = simulator::reports::extended_status(layout, simulator::EarbudsState{});
  namespace at = buds_core::message_layout::extended_layout;
  frame.payload[at::kDeviceCode] = static_cast<std::uint8_t>(code & 0xFF);
  frame.payload[at::kDeviceCode + 1] = static_cast<std::uint8_t>(code >> 8);
  return frame;
}

bool is_control(const AppEvent& event, ControlStatusKind kind) {
  const auto* changed = std::get_if<app_event::ControlChanged>(&event.value);
  return changed && changed->status.kind() == kind;
}

class ControlSession : public ServiceFixture {
 protected:
  // Starts the service with these paired earbuds, all linked, and refreshes so they are listed.
  void start_with(std::vector<PairedDevice> devices, ServiceConfig config = testing::short_config()) {
    bluetooth_->with([&](auto& s) {
      s.paired = devices;
      for (const auto& d : devices) s.links[d.id.text()] = LinkStatus::Connected;
    });
    start(std::move(config));
    ASSERT_TRUE(run(service().refresh_devices()).has_value());
  }

  // Opens the selected earbuds' controls and has them report their full status.
  std::shared_ptr<FakeChannel> open_synchronized(BudsModel model = BudsModel::Buds3Pro) {
    auto opened = run(service().open_control());
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    auto channel = bluetooth_->last_channel();
    EXPECT_NE(channel, nullptr);
    if (!channel) return nullptr;
    channel->send(wire(full_status(model, simulator::device_code(model))));
    // Open, and the device state of the same frame published after it.
    EXPECT_TRUE(events().wait_for([](const std::vector<AppEvent>& events) {
      const auto open = std::find_if(events.begin(), events.end(), [](const AppEvent& e) {
        return is_control(e, ControlStatusKind::Open);
      });
      return open != events.end() && std::any_of(open, events.end(), [](const AppEvent& e) {
               return e.kind() == AppEventKind::DeviceStateChanged;
             });
    }));
    return channel;
  }

  bool has_session() {
    return with_state([](const ServiceState& s) { return s.session.has_value(); });
  }

  // The reader of the open session: once it has finished, its end has said all it will say.
  runtime::TaskHandle session_reader() {
    return with_state([](const ServiceState& s) {
      EXPECT_TRUE(s.session && s.session->reader);
      return s.session && s.session->reader ? *s.session->reader : runtime::TaskHandle();
    });
  }

  bool finished(const runtime::TaskHandle& task) {
    return events().wait_for([&](const std::vector<AppEvent>&) { return task.finished(); });
  }

  std::size_t opens() {
    return bluetooth_->with([](auto& s) { return s.opens.size(); });
  }

  std::size_t errors_of(ServiceErrorKind kind) {
    std::size_t n = 0;
    for (const auto& event : events().take()) n += error_kind(event) == kind ? 1 : 0;
    return n;
  }
};

TEST_F(ControlSession, ModelReportKeepsTheFramingChosenAtOpen) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)});
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  // The earbuds now name themselves as the first Galaxy Buds, whose framing is the legacy one.
  channel->send(wire(full_status(BudsModel::Buds3Pro, simulator::device_code(BudsModel::Buds))));
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
    return with_state([](const ServiceState& s) { return s.session && s.session->model == BudsModel::Buds; });
  }));

  const auto request = buds_core::commands::status_request();
  ASSERT_TRUE(run(service().write_frame(request)).has_value());
  const auto writes = channel->writes();
  ASSERT_FALSE(writes.empty());
  // The reader still decodes the newer framing; the writer must speak it too.
  EXPECT_EQ(writes.back(), wire(request));
}

TEST_F(ControlSession, WriteWithoutSessionOrTooLongFails) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)});
  const auto request = buds_core::commands::status_request();
  EXPECT_EQ(run(service().write_frame(request)), std::unexpected(ServiceError::control_not_open()));

  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  const std::size_t before = channel->writes().size();
  buds_core::Frame big;
  big.id = 0x78;
  big.payload.assign(buds_core::Frame::kMaxPayload + 1, 0);
  EXPECT_EQ(run(service().write_frame(big)),
            std::unexpected(ServiceError{ServiceErrorKind::Internal, "Could not encode the command.",
                                         "payload of 1021 bytes exceeds the maximum of 1020"}));
  EXPECT_EQ(channel->writes().size(), before);

  channel->fail_writes(BluetoothError::control_closed());
  auto failed = run(service().write_frame(request));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ServiceErrorKind::ControlLost);
}

TEST_F(ControlSession, ClosingTwicePublishesOnceAndEndsPendingChangesSilently) {
  auto config = testing::short_config();
  config.confirm_window = 60ms;
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)}, config);
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(run(service().set_setting(buds_core::Setting::anc_level(1))).has_value());
  events().clear();

  run(service().close_control());
  run(service().close_control());
  EXPECT_TRUE(channel->closed_by_service());
  const auto kinds = events().kinds();
  EXPECT_EQ(kinds,
            (std::vector<AppEventKind>{AppEventKind::ControlChanged, AppEventKind::DeviceStateChanged}));
  const auto& state = std::get<app_event::DeviceStateChanged>(events().take()[1].value);
  EXPECT_EQ(state, (app_event::DeviceStateChanged{}));
  EXPECT_FALSE(has_session());

  // A change made once the first one's window has passed goes unconfirmed and says so: its
  // watchdog's rounds all fall due after the first one's, so the first one has ended by then.
  std::this_thread::sleep_for(config.confirm_window);
  events().clear();
  channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(run(service().set_setting(buds_core::Setting::anc_level(1))).has_value());
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
    return with_state([](const ServiceState& s) { return s.device && s.device->pending.empty(); });
  }));
  ASSERT_TRUE(events().wait_for([](const std::vector<AppEvent>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const AppEvent& e) { return error_kind(e) == ServiceErrorKind::NotConfirmed; });
  }));
  EXPECT_EQ(errors_of(ServiceErrorKind::NotConfirmed), 1u);
}

TEST_F(ControlSession, OpeningRefusesWhatItCannotIdentify) {
  struct Case {
    std::optional<PairedDevice> listed;
    std::string reason;
  };
  const std::string unidentified = "This device could not be identified as a supported Galaxy Buds model.";
  const std::vector<Case> cases{
      {paired(kPro, "Headphones", true), unidentified},
      // Selected, but gone from the paired list: nothing to identify it by.
      {std::nullopt, unidentified},
      {paired(kPro, "Galaxy Buds Pro (1234)", true),
       "Galaxy Buds Pro is supported for connection management only. Its control protocol is not implemented "
       "in this version."},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    with_state([&](ServiceState& s) {
      s.devices.clear();
      if (c.listed) s.devices.push_back(*c.listed);
      s.selected = kPro;
    });
    events().clear();
    EXPECT_EQ(run(service().open_control()),
              std::unexpected(ServiceError{ServiceErrorKind::UnsupportedDevice, c.reason, std::nullopt}));
    EXPECT_EQ(opens(), 0u);
    EXPECT_EQ(events().kinds(), std::vector<AppEventKind>{AppEventKind::ControlChanged});
    EXPECT_EQ(service().snapshot().control, ControlStatus{ControlStatus::Unsupported{c.reason}});
  }
}

TEST_F(ControlSession, RememberedIdentificationSuppliesTheModel) {
  start();
  with_state([&](ServiceState& s) {
    s.devices = {paired(kPro, "Earbuds", true)};
    s.known_devices = {KnownDevice{
        kPro, buds_core::Identification{BudsModel::Buds2, buds_core::IdentificationSource::Name}, {}}};
    s.selected = kPro;
  });
  ASSERT_TRUE(run(service().open_control()).has_value());
  with_state([](const ServiceState& s) {
    ASSERT_TRUE(s.session.has_value());
    EXPECT_EQ(s.session->model, BudsModel::Buds2);
    EXPECT_FALSE(s.session->provisional);
    EXPECT_EQ(s.capabilities, buds_core::Capabilities::for_model(BudsModel::Buds2));
  });
  // Opening again for the same earbuds changes nothing.
  events().clear();
  ASSERT_TRUE(run(service().open_control()).has_value());
  EXPECT_EQ(opens(), 1u);
  EXPECT_TRUE(events().take().empty());
}

TEST_F(ControlSession, VendorServiceInCapitalsOpensAProvisionalSession) {
  std::string upper(kVendorUuid);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  start_with({paired(kPro, "Earbuds", true, {upper})});
  ASSERT_TRUE(run(service().open_control()).has_value());
  with_state([](const ServiceState& s) {
    ASSERT_TRUE(s.session.has_value());
    EXPECT_TRUE(s.session->provisional);
    EXPECT_EQ(s.session->model, BudsModel::Buds4);
    ASSERT_TRUE(s.capabilities.has_value());
    EXPECT_EQ(s.capabilities->tier, buds_core::Tier::LinkOnly);
    EXPECT_EQ(s.capabilities->features,
              (std::vector<buds_core::FeatureSupport>{
                  {buds_core::Feature::CaseBattery, buds_core::Confidence::Derived}}));
  });
  EXPECT_EQ(
      run(service().set_setting(buds_core::Setting::listening_mode(buds_core::ListeningMode::Anc))),
      std::unexpected(ServiceError{ServiceErrorKind::ControlUnavailable,
                                   "Still identifying your earbuds. Try again in a moment.", std::nullopt}));

  // The earbuds name their model: the guess ends and the model's own capabilities apply.
  bluetooth_->last_channel()->send(
      wire(full_status(BudsModel::Buds4, simulator::device_code(BudsModel::Buds4Pro))));
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
    return with_state([](const ServiceState& s) { return s.session && !s.session->provisional; });
  }));
  with_state([](const ServiceState& s) {
    EXPECT_EQ(s.session->model, BudsModel::Buds4Pro);
    EXPECT_EQ(s.capabilities->tier, buds_core::Capabilities::for_model(BudsModel::Buds4Pro).tier);
  });
}

TEST_F(ControlSession, OpenTimesOutWithinTheControlOpenDuration) {
  auto config = testing::short_config();
  config.control_open_timeout = 50ms;
  bluetooth_->with([](auto& s) { s.open_delay = 2000ms; });
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)}, config);
  events().clear();
  const auto timeout =
      ServiceError{ServiceErrorKind::Timeout, "The connection timed out.", "operation timed out"};
  EXPECT_EQ(run(service().open_control()), std::unexpected(timeout));
  EXPECT_EQ(service().snapshot().control, ControlStatus{ControlStatus::Failed{timeout}});
  EXPECT_EQ(service().snapshot().operation, std::nullopt);
  EXPECT_FALSE(has_session());
}

TEST_F(ControlSession, GateHeldElsewhereRefusesUsersOperations) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)});
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  auto permit = inner().gate.try_acquire();
  ASSERT_TRUE(permit.has_value());
  EXPECT_EQ(run(service().set_setting(buds_core::Setting::anc_level(1))),
            std::unexpected(ServiceError::busy()));
  EXPECT_EQ(run(service().open_control()), std::unexpected(ServiceError::busy()));
}

// A refresh that moves the selection to other earbuds closes the old session on request.
TEST_F(ControlSession, SelectionLeavingTheEarbudsClosesTheirSession) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true), paired(kOther, "Galaxy Buds2 (2233)", true)});
  ASSERT_EQ(service().snapshot().selected, kPro);
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  events().clear();

  const runtime::TaskHandle reader = session_reader();

  bluetooth_->with([&](auto& s) { s.paired = {paired(kOther, "Galaxy Buds2 (2233)", true)}; });
  ASSERT_TRUE(run(service().refresh_devices()).has_value());
  EXPECT_EQ(service().snapshot().selected, kOther);
  EXPECT_TRUE(channel->closed_by_service());
  EXPECT_FALSE(has_session());
  EXPECT_EQ(service().snapshot().control, ControlStatus{});
  ASSERT_TRUE(finished(reader));
  EXPECT_EQ(errors_of(ServiceErrorKind::ControlLost), 0u);
  EXPECT_EQ(opens(), 1u);
}

// A refresh whose selection left the open earbuds waits for their channel to close; a newer
// refresh that stores and publishes its list meanwhile keeps the last word.
TEST_F(ControlSession, OlderRefreshPublishesNothingOnceANewerOneHasStored) {
  const PairedDevice pro = paired(kPro, "Galaxy Buds3 Pro (3F9B)", true);
  const PairedDevice other = paired(kOther, "Galaxy Buds2 (2233)", true);
  start_with({pro, other});
  ASSERT_EQ(service().snapshot().selected, kPro);
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  channel->hold_close(true);

  bluetooth_->with([&](auto& s) { s.paired = {other}; });
  auto older = std::async(std::launch::async, [&] { return run(service().refresh_devices()); });
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) { return channel->close_started(); }));
  bluetooth_->with([&](auto& s) { s.paired = {other, pro}; });
  ASSERT_TRUE(run(service().refresh_devices()).has_value());
  channel->hold_close(false);
  ASSERT_TRUE(older.get().has_value());

  const auto published = events().of_kind(AppEventKind::DevicesChanged);
  ASSERT_FALSE(published.empty());
  const auto& last = std::get<app_event::DevicesChanged>(published.back().value);
  EXPECT_EQ(last.devices.size(), 2u);
  EXPECT_EQ(last.devices, service().snapshot().devices);
  EXPECT_EQ(last.selected, kOther);
}

// A session whose earbuds are no longer selected ends without a loss being judged by the link of
// the earbuds selected now.
TEST_F(ControlSession, SessionEndIsJudgedByItsOwnEarbuds) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true), paired(kOther, "Galaxy Buds2 (2233)", true)});
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  // The selection moved on in a race with the session's end.
  with_state([&](ServiceState& s) { s.selected = kOther; });
  bluetooth_->with([&](auto& s) { s.links[kPro] = LinkStatus::Disconnected; });
  const runtime::TaskHandle reader = session_reader();
  events().clear();

  channel->close_remote();
  ASSERT_TRUE(events().wait_for([](const std::vector<AppEvent>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const AppEvent& e) { return is_control(e, ControlStatusKind::Closed); });
  }));
  // The reader's end judged the loss: whatever it reported or scheduled is there now.
  ASSERT_TRUE(finished(reader));
  EXPECT_EQ(errors_of(ServiceErrorKind::ControlLost), 0u);
  EXPECT_EQ(opens(), 1u);
  EXPECT_FALSE(with_state([](const ServiceState& s) { return s.recovery_scheduled; }));
}

TEST_F(ControlSession, DisplacedSessionHasItsChannelClosed) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true), paired(kOther, "Galaxy Buds2 (2233)", true)});
  auto first = open_synchronized();
  ASSERT_NE(first, nullptr);
  const runtime::TaskHandle first_reader = session_reader();
  with_state([&](ServiceState& s) { s.selected = kOther; });
  events().clear();

  ASSERT_TRUE(run(service().open_control()).has_value());
  EXPECT_EQ(opens(), 2u);
  EXPECT_TRUE(first->closed_by_service());
  with_state([&](const ServiceState& s) {
    ASSERT_TRUE(s.session.has_value());
    EXPECT_EQ(s.session->device_id, kOther);
  });
  // The old reader stays silent when its queue ends.
  ASSERT_TRUE(finished(first_reader));
  EXPECT_EQ(errors_of(ServiceErrorKind::ControlLost), 0u);
  EXPECT_TRUE(has_session());
}

// Selecting other earbuds while a channel opens finds no session to close; the open must not
// then leave one behind for the earbuds that are no longer selected.
TEST_F(ControlSession, SelectionLeavingTheEarbudsDuringTheOpenLeavesNoSession) {
  bluetooth_->with([](auto& s) { s.open_delay = 200ms; });
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true), paired(kOther, "Galaxy Buds2 (2233)", true)});
  ASSERT_EQ(service().snapshot().selected, kPro);
  auto opening = std::async(std::launch::async, [&] { return run(service().open_control()); });
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const AppEvent& e) { return is_control(e, ControlStatusKind::Opening); });
  }));
  ASSERT_TRUE(run(service().select_device(kOther)).has_value());

  EXPECT_TRUE(opening.get().has_value());
  EXPECT_FALSE(has_session());
  ASSERT_NE(bluetooth_->last_channel(), nullptr);
  EXPECT_TRUE(bluetooth_->last_channel()->closed_by_service());
  EXPECT_EQ(service().snapshot().control, ControlStatus{});
  EXPECT_EQ(service().snapshot().device, std::nullopt);
  EXPECT_EQ(errors_of(ServiceErrorKind::ControlLost), 0u);
}

TEST_F(ControlSession, SelectingOtherEarbudsEndsTheSessionWithoutALoss) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true), paired(kOther, "Galaxy Buds2 (2233)", true)});
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);

  // The same earbuds again: the session stays.
  ASSERT_TRUE(run(service().select_device("ac-80-0a-5e-3f-9b")).has_value());
  EXPECT_TRUE(has_session());
  EXPECT_FALSE(channel->closed_by_service());
  const runtime::TaskHandle reader = session_reader();

  events().clear();
  ASSERT_TRUE(run(service().select_device(kOther)).has_value());
  EXPECT_TRUE(channel->closed_by_service());
  EXPECT_FALSE(has_session());
  const auto kinds = events().kinds();
  const auto closed = std::find(kinds.begin(), kinds.end(), AppEventKind::ControlChanged);
  const auto devices = std::find(kinds.begin(), kinds.end(), AppEventKind::DevicesChanged);
  ASSERT_NE(closed, kinds.end());
  EXPECT_LT(closed, devices);
  ASSERT_TRUE(finished(reader));
  EXPECT_EQ(errors_of(ServiceErrorKind::ControlLost), 0u);
  EXPECT_EQ(opens(), 1u);
}

// The status wait outlasts the test, so the close lands in it however late the test thread runs:
// with a short one, a test thread that came late found the wait run out, the status request
// written and the open over with its session still stored.
TEST_F(ControlSession, ChannelClosingDuringTheStatusWaitsStillOpensSuccessfully) {
  auto config = testing::short_config();
  config.status_wait = testing::kWait;
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)}, config);
  bluetooth_->with([](auto& s) { s.links[kPro] = LinkStatus::Disconnected; });
  auto opening = std::async(std::launch::async, [&] { return run(service().open_control()); });
  // The session is stored with its reader: the open waits for the status now.
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
    return with_state([](const ServiceState& s) { return s.session && s.session->reader; });
  }));
  const auto channel = bluetooth_->last_channel();
  ASSERT_NE(channel, nullptr);
  events().clear();
  channel->close_remote();
  const auto opened = opening.get();
  EXPECT_TRUE(opened.has_value());
  EXPECT_FALSE(has_session());
  EXPECT_TRUE(channel->writes().empty());
  EXPECT_EQ(opens(), 1u);
  // The reader's end publishes the closed controls after it dropped the session the open waited on.
  ASSERT_TRUE(events().wait_for([](const std::vector<AppEvent>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const AppEvent& e) { return is_control(e, ControlStatusKind::Closed); });
  }));
  EXPECT_EQ(service().snapshot().control, ControlStatus{});
}

// A recovery request that arrives while the task is on its way out is not lost.
TEST_F(ControlSession, RecoveryRequestWhileTheTaskEndsIsServed) {
  auto config = testing::short_config();
  config.tuning.recovery_base_delay = 150ms;
  config.tuning.recovery_max_delay = 300ms;
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)}, config);
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  bluetooth_->with([](auto& s) { s.link_delay = 250ms; });

  channel->close_remote();
  // The loss is reported after the session's own link query; recovery starts right after it.
  ASSERT_TRUE(events().wait_for([](const std::vector<AppEvent>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const AppEvent& e) { return error_kind(e) == ServiceErrorKind::ControlLost; });
  }));
  const std::size_t queries = bluetooth_->with([&](auto& s) {
    s.links[kPro] = LinkStatus::Disconnected;
    return s.link_queries.size();
  });
  // The task's own query, after its first delay, answers disconnected: it decides to end.
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
    return bluetooth_->with([](auto& s) { return s.link_queries.size(); }) > queries;
  }));
  // Meanwhile the link comes back and recovery is asked for again.
  bluetooth_->with([&](auto& s) { s.links[kPro] = LinkStatus::Connected; });
  service().schedule_recovery();

  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) { return opens() == 2; }));
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) { return has_session(); }));
}

// A release during a recovery delay ends the task without reopening. Only an end by the
// suppression at the top of a pass says so: a task that finds the pause after taking the gate
// ends silently; one that finds the release flow holding the gate goes round and reports it.
class RecoveryMeetsARelease : public ControlSession {
 protected:
  // Loses the channel with the link up, releases during the first delay and waits for the end of
  // recovery; the release events it sent.
  std::vector<AppEvent> release_during_the_delay(bool gate_held) {
    auto config = testing::short_config();
    config.tuning.recovery_base_delay = 200ms;
    start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)}, config);
    auto channel = open_synchronized();
    if (!channel) return {};
    channel->close_remote();
    // The task has computed its first delay and sleeps.
    EXPECT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
      return with_state([](const ServiceState& s) { return s.recovery.attempts == 1; });
    }));
    std::optional<runtime::Permit> permit;
    if (gate_held) permit = inner().gate.try_acquire();
    // Released as the release flow does it: the pause stored and its release state published.
    with_state([&](ServiceState& s) {
      s.released_to_phone = true;
      inner().publish_release(s);
    });
    events().clear();
    EXPECT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
      return !with_state([](const ServiceState& s) { return s.recovery_scheduled; });
    }));
    EXPECT_EQ(opens(), 1u);
    EXPECT_FALSE(has_session());
    return events().of_kind(AppEventKind::ReleaseChanged);
  }
};

TEST_F(RecoveryMeetsARelease, PauseFoundWithTheGateEndsSilently) {
  EXPECT_TRUE(release_during_the_delay(false).empty());
}

TEST_F(RecoveryMeetsARelease, GateHeldByTheReleaseEndsWithTheReleaseState) {
  const AppEvent released{app_event::ReleaseChanged{true, Suppression::ReleasedToPhone}};
  EXPECT_EQ(release_during_the_delay(true), std::vector<AppEvent>{released});
}

// The user's close that lands while recovery asks for the link (a slow query here) keeps the
// controls closed: the task asks again once it holds the gate and ends with the release state.
TEST_F(ControlSession, UsersCloseDuringRecoverysLinkQueryIsHonoured) {
  auto config = testing::short_config();
  config.tuning.suppression_window = 30s;  // does not run out within the test
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)}, config);
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  // The session's end asks for the link first, the recovery task after its delay.
  const std::size_t before = bluetooth_->with([](auto& s) {
    s.link_delay = 500ms;
    return s.link_queries.size();
  });
  channel->close_remote();
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
    return bluetooth_->with([](auto& s) { return s.link_queries.size(); }) >= before + 2;
  }));
  run(service().close_control_by_user());

  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
    return !with_state([](const ServiceState& s) { return s.recovery_scheduled; });
  }));
  EXPECT_EQ(opens(), 1u);
  EXPECT_FALSE(has_session());
  const auto kinds = events().kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), AppEventKind::ReleaseChanged), 2);
  const AppEvent manual{app_event::ReleaseChanged{false, Suppression::ManualDisconnect}};
  EXPECT_EQ(events().take().back(), manual);
}

// Log records of the service with their fields, as a subscriber receives them.
class RecordCapture final : public runtime::Subscriber {
 public:
  struct Line {
    std::string message;
    std::map<std::string, std::string> fields;
  };
  void on_record(const runtime::Record& record) noexcept override {
    Line line{record.message ? std::string(*record.message) : std::string(), {}};
    for (const auto& f : record.fields) line.fields[std::string(f.name)] = f.value;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

class SessionReader : public ControlSession {
 protected:
  void SetUp() override { logger_.add_subscriber(*runtime::Filter::parse("debug"), records_); }

  std::size_t status_requests(const FakeChannel& channel) const {
    const auto request = wire(buds_core::commands::status_request());
    const auto writes = channel.writes();
    return static_cast<std::size_t>(std::count(writes.begin(), writes.end(), request));
  }

  // Opens with this status-request spacing and an equalizer change waiting for its confirmation,
  // which no watchdog asks about within the test.
  std::shared_ptr<FakeChannel> open_with_a_change_waiting(Duration spacing) {
    auto config = testing::short_config();
    config.confirm_window = 30s;
    config.tuning.status_request_spacing = spacing;
    start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)}, config);
    auto channel = open_synchronized();
    if (!channel) return nullptr;
    EXPECT_TRUE(run(service().set_setting(buds_core::Setting::equalizer(buds_core::EqualizerPreset::Soft)))
                    .has_value());
    return channel;
  }

  // An acknowledgement of another equalizer value than the one waiting.
  static std::vector<std::uint8_t> unexpected_ack() {
    const std::vector<std::uint8_t> other{0x04};
    return wire(simulator::reports::ack(buds_core::command_id::kEqualizer, other));
  }

  bool wait_requests(const FakeChannel& channel, std::size_t n) {
    return events().wait_for([&](const std::vector<AppEvent>&) { return status_requests(channel) >= n; });
  }

  std::vector<const app_event::DeviceStateChanged*> device_states(const std::vector<AppEvent>& events) const {
    std::vector<const app_event::DeviceStateChanged*> result;
    for (const auto& event : events) {
      if (const auto* s = std::get_if<app_event::DeviceStateChanged>(&event.value)) result.push_back(s);
    }
    return result;
  }

  std::shared_ptr<RecordCapture> records_ = std::make_shared<RecordCapture>();
};

TEST_F(SessionReader, FramesOfOneChunkAreHandledInOrderAfterTheGarbage) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)});
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  events().clear();

  simulator::EarbudsState state;
  state.battery = {60, 61, 62};
  const auto status = wire(simulator::reports::status(BudsModel::Buds3Pro, state));
  // A copy whose checksum does not match, then the real frames.
  std::vector<std::uint8_t> chunk = status;
  chunk[chunk.size() - 2] ^= 0xFF;
  const auto mode = wire(simulator::reports::noise_controls(buds_core::ListeningMode::Ambient));
  chunk.insert(chunk.end(), status.begin(), status.end());
  chunk.insert(chunk.end(), mode.begin(), mode.end());
  ASSERT_TRUE(channel->send(chunk));
  ASSERT_TRUE(events().wait_kind(AppEventKind::DeviceStateChanged, 2));

  const auto states = device_states(events().take());
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]->fields, std::vector<buds_core::StateField>{buds_core::StateField::Battery});
  EXPECT_EQ(states[0]->device->battery.left, 60);
  EXPECT_EQ(states[1]->fields, std::vector<buds_core::StateField>{buds_core::StateField::ListeningMode});
  EXPECT_EQ(states[1]->device->settings.listeningMode, buds_core::ListeningMode::Ambient);

  const auto lines = records_->lines();
  const auto discarded = std::find_if(lines.begin(), lines.end(), [](const RecordCapture::Line& l) {
    return l.message == "discarded malformed bytes from the earbuds";
  });
  ASSERT_NE(discarded, lines.end());
  EXPECT_NE(discarded->fields.at("discarded"), "0");
  EXPECT_NE(discarded->fields.at("errors"), "0");
  // Raw-traffic logging is off.
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                           [](const RecordCapture::Line& l) { return l.message.starts_with("<- "); }));
  // The reported mode is where the noise-control shortcut returns to, kept in memory only.
  EXPECT_EQ(service().settings().anc_toggle_fallback, buds_core::ListeningMode::Ambient);
  EXPECT_EQ(events().of_kind(AppEventKind::SettingsChanged).size(), 0u);
}

TEST_F(SessionReader, RawTrafficShowsEachFrameBothWays) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)});
  AppSettings settings = service().settings();
  settings.log_raw_traffic = true;
  (void)service().update_settings(settings);
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  const std::vector<std::uint8_t> data{0x02};
  channel->send(wire(simulator::reports::ack(buds_core::command_id::kListeningMode, data)));
  const auto request = buds_core::commands::status_request();
  ASSERT_TRUE(run(service().write_frame(request)).has_value());
  const auto logged = [&](const std::string& text) {
    return events().wait_for([&](const std::vector<AppEvent>&) {
      const auto lines = records_->lines();
      return std::any_of(lines.begin(), lines.end(),
                         [&](const RecordCapture::Line& l) { return l.message == text; });
    });
  };
  EXPECT_TRUE(logged("<- ACKNOWLEDGEMENT [78, 02]"));
  EXPECT_TRUE(logged("-> EXTENDED_STATUS_UPDATED [FD, 03, 00, 61, 87, 7C, DD]"));
}

TEST_F(SessionReader, ReportedAdaptiveModeIsLearnedAndAncChangesNothing) {
  ASSERT_FALSE(buds_core::Capabilities::for_model(BudsModel::Buds2).has(buds_core::Feature::AdaptiveMode));
  start_with({paired(kOther, "Galaxy Buds2 (2233)", true)});
  auto channel = open_synchronized(BudsModel::Buds2);
  ASSERT_NE(channel, nullptr);
  channel->send(wire(simulator::reports::noise_controls(buds_core::ListeningMode::Anc)));
  channel->send(wire(simulator::reports::noise_controls(buds_core::ListeningMode::Adaptive)));
  using buds_core::ListeningMode;
  // The frame's own event: the state is stored before it goes out.
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>& events) {
    const auto states = device_states(events);
    return std::any_of(states.begin(), states.end(), [](const app_event::DeviceStateChanged* s) {
      return s->device && s->device->settings.listeningMode == ListeningMode::Adaptive;
    });
  }));
  EXPECT_EQ(service().settings().anc_toggle_fallback, ListeningMode::Adaptive);
  const auto caps = *service().snapshot().capabilities;
  EXPECT_EQ(caps.listeningModes, (std::vector<ListeningMode>{ListeningMode::Off, ListeningMode::Ambient,
                                                             ListeningMode::Adaptive, ListeningMode::Anc}));
  EXPECT_EQ(caps.features.back(),
            (buds_core::FeatureSupport{buds_core::Feature::AdaptiveMode, buds_core::Confidence::Confirmed}));
  // The events carry the learned capabilities from now on.
  const auto states = device_states(events().take());
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()->capabilities, caps);
}

// The second acknowledgement falls inside the spacing however late the reader reads it: the
// spacing outlasts the test.
TEST_F(SessionReader, UnexpectedAcknowledgementsAskForStatusAtMostOncePerSpacing) {
  auto channel = open_with_a_change_waiting(testing::kWait);
  ASSERT_NE(channel, nullptr);
  const std::size_t before = status_requests(*channel);

  channel->send(unexpected_ack());
  ASSERT_TRUE(wait_requests(*channel, before + 1));
  channel->send(unexpected_ack());
  // A battery report after it: once its state is out, the reader has handled the acknowledgement.
  simulator::EarbudsState state;
  state.battery.left = 42;
  events().clear();
  channel->send(wire(simulator::reports::status(BudsModel::Buds3Pro, state)));
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>& events) {
    const auto states = device_states(events);
    return std::any_of(states.begin(), states.end(), [](const app_event::DeviceStateChanged* s) {
      return s->device && s->device->battery.left == 42;
    });
  }));
  EXPECT_EQ(status_requests(*channel), before + 1);
  EXPECT_EQ(service().snapshot().device->pending.size(), 1u);
}

TEST_F(SessionReader, UnexpectedAcknowledgementsAskForStatusAgainOnceTheSpacingHasPassed) {
  constexpr auto kSpacing = 50ms;
  auto channel = open_with_a_change_waiting(kSpacing);
  ASSERT_NE(channel, nullptr);
  const std::size_t before = status_requests(*channel);

  channel->send(unexpected_ack());
  ASSERT_TRUE(wait_requests(*channel, before + 1));
  // The request was timed before it was written, so the spacing has passed once this much has.
  std::this_thread::sleep_for(kSpacing + 1ms);
  channel->send(unexpected_ack());
  ASSERT_TRUE(wait_requests(*channel, before + 2));
  EXPECT_EQ(service().snapshot().device->pending.size(), 1u);
}

TEST_F(SessionReader, ProvisionalSessionWithoutADeviceCodeKeepsItsGuess) {
  start_with({paired(kPro, "Earbuds", true, {std::string(kVendorUuid)})});
  ASSERT_TRUE(run(service().open_control()).has_value());
  bluetooth_->last_channel()->send(wire(full_status(BudsModel::Buds4, 0)));
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
    return with_state([](const ServiceState& s) { return s.session && !s.session->provisional; });
  }));
  with_state([](const ServiceState& s) {
    EXPECT_EQ(s.session->model, BudsModel::Buds4);
    ASSERT_TRUE(s.capabilities.has_value());
    EXPECT_EQ(s.capabilities->tier, buds_core::Tier::LinkOnly);
  });
  const auto lines = records_->lines();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const RecordCapture::Line& l) {
    return l.message == "earbuds reported their model";
  }));
}

TEST_F(SessionReader, OpeningLogsTheRedactedDeviceTheModelAndTheGuess) {
  start_with({paired(kPro, "Earbuds", true, {std::string(kVendorUuid)})});
  ASSERT_TRUE(run(service().open_control()).has_value());
  const auto lines = records_->lines();
  const auto open = std::find_if(lines.begin(), lines.end(), [](const RecordCapture::Line& l) {
    return l.message == "control session open";
  });
  ASSERT_NE(open, lines.end());
  EXPECT_EQ(open->fields, (std::map<std::string, std::string>{
                              {"device", "AC:**:**:**:**:9B"}, {"model", "Buds4"}, {"provisional", "true"}}));
}

TEST_F(SessionReader, LowBatteryIsNoticed) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)});
  auto channel = open_synchronized();
  ASSERT_NE(channel, nullptr);
  events().clear();
  simulator::EarbudsState state;
  state.battery = {10, 80, 80};
  channel->send(wire(simulator::reports::status(BudsModel::Buds3Pro, state)));
  ASSERT_TRUE(events().wait_kind(AppEventKind::Notice));
  const auto notices = events().of_kind(AppEventKind::Notice);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(std::get<app_event::Notice>(notices[0].value).notice,
            (Notice{Notice::LowBattery{BatteryPart::Left, 10}}));
  // The notice follows the device state it came from.
  EXPECT_EQ(events().kinds().front(), AppEventKind::DeviceStateChanged);
}

// A close that comes while the reader is still busy with the frame that synchronised the session
// (held at its log line here) leaves the controls closed: nothing of that frame follows the
// close's own events.
TEST_F(SessionReader, CloseWhileAFrameIsHandledLeavesTheControlsClosed) {
  auto pause = std::make_shared<PauseAtRecord>("<- ");
  logger_.add_subscriber(*runtime::Filter::parse("debug"), pause);
  struct LetGo {
    PauseAtRecord& pause;
    ~LetGo() { pause.release(); }
  } let_go{*pause};
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)});
  AppSettings settings = service().settings();
  settings.log_raw_traffic = true;
  (void)service().update_settings(settings);
  ASSERT_TRUE(run(service().open_control()).has_value());
  const auto reader =
      with_state([](const ServiceState& s) { return s.session ? s.session->reader : std::nullopt; });
  ASSERT_TRUE(reader.has_value());

  // A full status with a low left earbud: open, its device state and a notice.
  simulator::EarbudsState earbuds;
  earbuds.battery = {10, 80, 80};
  bluetooth_->last_channel()->send(wire(simulator::reports::extended_status(BudsModel::Buds3Pro, earbuds)));
  ASSERT_TRUE(pause->wait_reached());
  run(service().close_control());
  pause->release();
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) { return reader->finished(); }));

  EXPECT_EQ(service().snapshot().control, ControlStatus{});
  EXPECT_EQ(service().snapshot().device, std::nullopt);
  const auto& all = events().take();
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(is_control(all[all.size() - 2], ControlStatusKind::Closed));
  EXPECT_EQ(all.back(), AppEvent{app_event::DeviceStateChanged{}});
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const AppEvent& e) { return is_control(e, ControlStatusKind::Closed); }),
            1);
}

TEST_F(ControlSession, OpeningDuringAnotherOperationLeavesItAlone) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)});
  with_state([](ServiceState& s) { s.operation = Operation::ConnectingToComputer; });
  events().clear();
  ASSERT_TRUE(run(service().open_control()).has_value());
  EXPECT_TRUE(events().of_kind(AppEventKind::OperationChanged).empty());
  EXPECT_EQ(service().snapshot().operation, Operation::ConnectingToComputer);
}

TEST_F(ControlSession, ClosingByTheUserWithoutSessionStillHoldsReopeningOff) {
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)});
  events().clear();
  run(service().close_control_by_user());
  EXPECT_EQ(events().kinds(), std::vector<AppEventKind>{AppEventKind::ReleaseChanged});
  EXPECT_EQ(events().take().front(),
            (AppEvent{app_event::ReleaseChanged{false, Suppression::ManualDisconnect}}));
  EXPECT_EQ(service().snapshot().suppression, Suppression::ManualDisconnect);
  // The user's own open is not held off.
  EXPECT_TRUE(run(service().open_control()).has_value());
}

// Requests from several threads while the task keeps deciding to end; run under ThreadSanitizer
// as well. However they interleave, the last request with the link up brings the controls back.
TEST_F(ControlSession, RecoveryRequestsRaceTheTaskEnd) {
  auto config = testing::short_config();
  config.tuning.recovery_base_delay = 1ms;
  config.tuning.recovery_max_delay = 2ms;
  start_with({paired(kPro, "Galaxy Buds3 Pro (3F9B)", true)}, config);
  bluetooth_->with([&](auto& s) { s.links[kPro] = LinkStatus::Disconnected; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        service().schedule_recovery();
        with_state([](ServiceState& s) { s.recovery.attempts = 0; });
        std::this_thread::sleep_for(100us);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  bluetooth_->with([&](auto& s) { s.links[kPro] = LinkStatus::Connected; });
  with_state([](ServiceState& s) { s.recovery.attempts = 0; });
  service().schedule_recovery();
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) { return has_session(); }));
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) {
    return !with_state([](const ServiceState& s) { return s.recovery_scheduled; });
  }));
  EXPECT_EQ(opens(), 1u);
}

// ---- a refresh that a newer one overtook ------------------------------------------------------

// Where the older refresh is held while a newer one overtakes it.
enum class HeldAt {
  Listing,       // in its paired-devices call: the newer one merges its listing first
  BeforeStore,   // between its merge and its store: the newer one stores its list first
  SessionClose,  // closing a session its selection left: the newer one stores and publishes first
};

// What the newer refreshes do.
enum class Newer {
  Completes,     // the overtaking one reads the link once the older one has been let go
  ListingFails,  // the second refresh fails in its listing and overtakes nothing
  NewestFails,   // a third refresh fails in its listing while the overtaking one is held
};

struct Overtaking {
  std::string_view name;
  HeldAt at;
  Newer newer;
};

void PrintTo(const Overtaking& c, std::ostream* out) { *out << c.name; }

// What the start-up does with a refresh: refresh, then the launch trigger.
struct StartupSeen {
  std::expected<void, ServiceError> refreshed;
  LinkState link = LinkState::Unknown;
};

asio::awaitable<StartupSeen> refresh_then_launch(Service service) {
  StartupSeen seen;
  seen.refreshed = co_await service.refresh_devices();
  seen.link = service.snapshot().link;
  buds_automation::Trigger launched{buds_automation::Trigger::AppLaunched{}};
  co_await service.on_trigger(std::move(launched));
  co_return seen;
}

class OvertakenRefresh : public ControlSession, public ::testing::WithParamInterface<Overtaking> {
 protected:
  void SetUp() override { logger_.add_subscriber(*runtime::Filter::parse("debug"), records_); }

  bool logged(std::string_view message) const {
    const auto lines = records_->lines();
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.message == message; });
  }

  std::vector<std::string> opened_ids() {
    return bluetooth_->with([](auto& s) {
      std::vector<std::string> ids;
      for (const auto& open : s.opens) ids.push_back(open.first);
      return ids;
    });
  }

  std::shared_ptr<RecordCapture> records_ = std::make_shared<RecordCapture>();
};

// The caller of an overtaken refresh gets the result of a completed one: the link read where the
// earbuds are linked, so the launch trigger opens their controls; a failure where the newest
// refresh failed; never a success while the link is still unread.
TEST_P(OvertakenRefresh, AnswersOnceANewerRefreshHasCompleted) {
  const Overtaking c = GetParam();
  const PairedDevice pro = paired(kPro, "Galaxy Buds3 Pro (3F9B)", true);
  const PairedDevice other = paired(kOther, "Galaxy Buds2 (2233)", true);
  const bool session_case = c.at == HeldAt::SessionClose;
  // The earbuds the older refresh selects, and those the newer one lists.
  const std::string selected = session_case ? kOther : kPro;
  const std::vector<PairedDevice> older_list = session_case ? std::vector{other} : std::vector{pro};
  const std::vector<PairedDevice> newer_list = session_case ? std::vector{other, pro} : std::vector{pro};

  std::shared_ptr<FakeChannel> channel;
  auto pause = std::make_shared<PauseAtRecord>("refreshed paired Bluetooth devices");
  if (session_case) {
    // A session on earbuds that the older refresh's list leaves out.
    start_with({pro, other});
    ASSERT_EQ(service().snapshot().selected, kPro);
    channel = open_synchronized();
    ASSERT_NE(channel, nullptr);
    channel->hold_close(true);
    // Those earbuds went: their link is down, while the others are linked.
    bluetooth_->with([&](auto& s) { s.links[kPro] = LinkStatus::Disconnected; });
    bluetooth_->send_event(buds_bluetooth::DeviceDisconnected{*DeviceId::parse(kPro)});
    ASSERT_TRUE(
        events().wait_for([&](const auto&) { return service().snapshot().link == LinkState::Disconnected; }));
  } else {
    // As at the program's start: linked earbuds, nothing listed yet.
    bluetooth_->with([&](auto& s) { s.links[kPro] = LinkStatus::Connected; });
    start();
  }
  const std::size_t opens_before = opens();
  const int older_listing = bluetooth_->with([](auto& s) { return s.listings; }) + 1;
  const int newer_link_query =
      static_cast<int>(bluetooth_->with([](auto& s) { return s.link_queries.size(); })) + 1;
  bluetooth_->with([&](auto& s) {
    s.paired = older_list;
    if (c.at == HeldAt::Listing) s.held_listings.insert(older_listing);
  });
  if (c.at == HeldAt::BeforeStore)
    logger_.add_subscriber(runtime::Filter::at_level(runtime::Level::Info), pause);

  auto older = std::async(std::launch::async, [&] { return run(refresh_then_launch(service())); });
  switch (c.at) {
    case HeldAt::Listing:
      ASSERT_TRUE(events().wait_for([&](const auto&) {
        return bluetooth_->with([&](auto& s) { return s.listings_waiting.contains(older_listing); });
      }));
      break;
    case HeldAt::BeforeStore:
      ASSERT_TRUE(pause->wait_reached());
      break;
    case HeldAt::SessionClose:
      ASSERT_TRUE(events().wait_for([&](const auto&) { return channel->close_started(); }));
      break;
  }

  // The newer refresh: it stores its list and is held before it has read the link, or fails.
  bluetooth_->with([&](auto& s) {
    s.paired = newer_list;
    if (c.newer == Newer::ListingFails) {
      s.paired_error = BluetoothError::platform("gone");
    } else {
      s.held_link_queries.insert(newer_link_query);
    }
  });
  auto newer = std::async(std::launch::async, [&] { return run(service().refresh_devices()); });
  if (c.newer == Newer::ListingFails) {
    ASSERT_FALSE(newer.get().has_value());
    bluetooth_->with([](auto& s) { s.paired_error.reset(); });
  } else {
    ASSERT_TRUE(events().wait_for([&](const auto&) {
      return bluetooth_->with([&](auto& s) { return s.link_queries_waiting.contains(newer_link_query); });
    }));
  }
  const ServiceError gone = ServiceError::from(BluetoothError::platform("gone"));
  if (c.newer == Newer::NewestFails) {
    bluetooth_->with([&](auto& s) { s.paired_error = BluetoothError::platform("gone"); });
    EXPECT_EQ(run(service().refresh_devices()), std::unexpected(gone));
    bluetooth_->with([](auto& s) { s.paired_error.reset(); });
  }

  // The older refresh is let go; it either answers or waits before the newer one may go on.
  switch (c.at) {
    case HeldAt::Listing:
      bluetooth_->with([&](auto& s) { s.held_listings.erase(older_listing); });
      break;
    case HeldAt::BeforeStore:
      pause->release();
      break;
    case HeldAt::SessionClose:
      channel->hold_close(false);
      break;
  }
  ASSERT_TRUE(events().wait_for([&](const auto&) {
    return older.wait_for(0s) == std::future_status::ready ||
           logged("device refresh overtaken by a newer one; answering with its result");
  }));
  bluetooth_->with([&](auto& s) { s.held_link_queries.erase(newer_link_query); });

  const StartupSeen seen = older.get();
  if (c.newer == Newer::NewestFails) {
    EXPECT_EQ(seen.refreshed, std::unexpected(gone));
  } else {
    ASSERT_TRUE(seen.refreshed.has_value()) << seen.refreshed.error().message;
    EXPECT_EQ(seen.link, LinkState::Connected);
    const auto ids = opened_ids();
    ASSERT_EQ(ids.size(), opens_before + 1);
    EXPECT_EQ(ids.back(), selected);
  }
  if (c.newer != Newer::ListingFails) {
    EXPECT_TRUE(newer.get().has_value());
  }

  // The older listing never stood over a newer one, and the windows were told the newest.
  const auto& stored_list = c.newer == Newer::ListingFails ? older_list : newer_list;
  EXPECT_EQ(service().snapshot().devices.size(), stored_list.size());
  EXPECT_EQ(service().snapshot().selected, selected);
  const auto published = events().of_kind(AppEventKind::DevicesChanged);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(std::get<app_event::DevicesChanged>(published.back().value).devices,
            service().snapshot().devices);
}

INSTANTIATE_TEST_SUITE_P(
    EachEarlyAnswer, OvertakenRefresh,
    ::testing::Values(Overtaking{"HeldInListing", HeldAt::Listing, Newer::Completes},
                      Overtaking{"HeldBeforeStore", HeldAt::BeforeStore, Newer::Completes},
                      Overtaking{"HeldInSessionClose", HeldAt::SessionClose, Newer::Completes},
                      Overtaking{"HeldInListingNewerFails", HeldAt::Listing, Newer::ListingFails},
                      Overtaking{"HeldBeforeStoreNewerFails", HeldAt::BeforeStore, Newer::ListingFails},
                      Overtaking{"HeldInSessionCloseNewerFails", HeldAt::SessionClose, Newer::ListingFails},
                      Overtaking{"HeldInListingNewestFails", HeldAt::Listing, Newer::NewestFails},
                      Overtaking{"HeldBeforeStoreNewestFails", HeldAt::BeforeStore, Newer::NewestFails},
                      Overtaking{"HeldInSessionCloseNewestFails", HeldAt::SessionClose, Newer::NewestFails}),
    [](const ::testing::TestParamInfo<Overtaking>& info) { return std::string(info.param.name); });

TEST(RecoveryDelay, DoublesFromTheBaseUpToTheCeiling) {
  Recovery recovery;
  const std::vector<std::pair<std::uint32_t, Duration>> table{
      {0, 2s}, {1, 4s}, {2, 8s}, {3, 16s}, {4, 32s}, {5, 60s}, {6, 60s}, {32, 60s}, {4'000'000'000u, 60s}};
  for (const auto& [attempts, delay] : table) {
    recovery.attempts = attempts;
    EXPECT_EQ(recovery_delay(recovery), delay) << attempts;
  }
  recovery.base_delay = Duration::max() / 3;
  recovery.max_delay = Duration::max();
  recovery.attempts = 5;
  EXPECT_EQ(recovery_delay(recovery), Duration::max());
}

}  // namespace
}  // namespace buds_service
