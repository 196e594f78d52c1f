// The Bluetooth bridge over the real shim and the stand-in stack, with simulated earbuds behind
// it: the path the program takes on the simulated world.
#include <cvb/cvb_testing.h>
#include <gtest/gtest.h>

#include <buds_bluetooth/platform/stack.hpp>
#include <buds_core/commands.hpp>
#include <buds_core/messages.hpp>
#include <buds_core/models.hpp>
#include <buds_core/state.hpp>
#include <runtime/runtime.hpp>
#include <runtime/time.hpp>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "simulator/install.hpp"
#include "simulator/reports.hpp"

namespace simulator {
namespace {

using buds_bluetooth::AdapterChanged;
using buds_bluetooth::AdapterState;
using buds_bluetooth::BackendEvent;
using buds_bluetooth::LinkStatus;
using buds_bluetooth::discovery::DeviceId;
using buds_core::BudsModel;
namespace bt = buds_bluetooth::platform;
namespace messages = buds_core::messages;

// Each test installs the default world through the bridge fixture, so `earbuds_` are the simulated
// earbuds at `address_`.
class BluetoothIntegration : public testing::BridgeTest {
 protected:
  void SetUp() override { install(default_world(), address_); }

  buds_bluetooth::transport::ControlChannel open() { return open_control(id_); }

  // Encodes without the legacy framing; it returns false when the frame cannot be encoded or the
  // write fails.
  bool write(buds_bluetooth::transport::ControlChannel& channel, const buds_core::Frame& frame) {
    const auto bytes = frame.encode(false);
    return bytes && run(channel.writer->write(*bytes)).has_value();
  }

  const std::string address_ = default_world().paired_devices[0].address;
  // Parsed from the world's own address, which the dereference expects to be valid.
  const DeviceId id_ = *DeviceId::parse(address_);
};

// The backend must list exactly the one paired device, still unlinked, identified as a Buds3Pro
// from its service uuids, and offering the control service the bridge opens.
TEST_F(BluetoothIntegration, ListsThePairedEarbudsSoThatTheyAreRecognised) {
  EXPECT_EQ(run(backend_.adapter_state()), AdapterState::powered_on());
  const auto devices = run(backend_.paired_devices());
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  ASSERT_EQ(devices->size(), 1u);
  const auto& device = (*devices)[0];
  EXPECT_EQ(device.id, id_);
  EXPECT_EQ(device.name, "Galaxy Buds3 Pro (3F9B)");
  EXPECT_FALSE(device.connected);
  EXPECT_EQ(buds_core::identify_model(device.name, device.uuids),
            (buds_core::Identification{BudsModel::Buds3Pro, buds_core::IdentificationSource::DeviceIdUuid}));
  EXPECT_NE(std::find(device.uuids.begin(), device.uuids.end(), kControlServiceUuid), device.uuids.end());
}

TEST_F(BluetoothIntegration, ControlSessionWithTheEarbuds) {
  auto events = backend_.subscribe();
  auto channel = open();
  EXPECT_EQ(run(backend_.link_status(id_)), LinkStatus::Connected);

  // The earbuds announce themselves: full status with the world's battery, then their firmware.
  buds_core::DeviceState state(BudsModel::Buds3Pro);
  const auto caps = buds_core::Capabilities::for_model(BudsModel::Buds3Pro);
  const auto announced = next(channel);
  ASSERT_TRUE(announced.has_value());
  (void)state.apply(*announced, caps);
  EXPECT_TRUE(state.synchronized);
  // These are the default world's battery levels, which the earbuds report unprompted.
  EXPECT_EQ(state.battery.left, 82);
  EXPECT_EQ(state.battery.right, 78);
  EXPECT_EQ(state.battery.case_, 64);
  EXPECT_EQ(next_as<messages::VersionInfo>(channel).left, "R630XXU0AYE1");

  ASSERT_TRUE(write(channel, buds_core::commands::status_request()));
  // A status request is answered with the extended status, which also carries the model's device
  // code.
  const auto status = next_as<messages::ExtendedStatus>(channel);
  EXPECT_EQ(status.left, 82);
  EXPECT_EQ(status.deviceCode, device_code(BudsModel::Buds3Pro));

  // A setting: acknowledged, and carried by the next report.
  const auto setting = buds_core::Setting::equalizer(buds_core::EqualizerPreset::TrebleBoost);
  const auto command = buds_core::commands::encode(setting, caps, {});
  ASSERT_TRUE(command.has_value());
  // The setting is recorded as pending before the write, so the acknowledgement can resolve it as
  // confirmed rather than arriving unmatched.
  state.begin(setting, command->payload);
  ASSERT_TRUE(write(channel, *command));
  const auto ack = next(channel);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(std::get<messages::Ack>(*ack), (messages::Ack{0x86, {0x05}}));
  EXPECT_EQ(state.apply(*ack, caps).resolutions,
            (std::vector{buds_core::Resolution{buds_core::ResolutionOutcome::Confirmed, setting}}));
  ASSERT_TRUE(write(channel, buds_core::commands::status_request()));
  EXPECT_EQ(next_as<messages::ExtendedStatus>(channel).equalizer, buds_core::EqualizerPreset::TrebleBoost);

  // The world drains the left earbud.
  earbuds_->set_battery({.left = 9, .right = 78, .case_ = 64});
  EXPECT_EQ(next_as<messages::Status>(channel).left, 9);

  // Lets the stack's pending reports reach the backend; the event queue is then read without
  // waiting, and only the presence of the connection event is checked, not its position.
  ASSERT_EQ(cvb_drain(2000), 1);
  bool connected = false;
  while (auto event = events.try_recv()) {
    connected = connected || *event == BackendEvent{buds_bluetooth::DeviceConnected{id_}};
  }
  EXPECT_TRUE(connected);
}

// The two announcements are taken first, so the status caused by the charging change is the next
// chunk; closing then ends the queue after it rather than dropping it.
TEST_F(BluetoothIntegration, EarbudsClosingEndTheQueueAfterItsLastChunk) {
  auto channel = open();
  (void)next(channel);
  (void)next(channel);
  earbuds_->set_charging({.left = false, .right = false, .case_ = true});
  bt::stack().close_channels(address_);
  EXPECT_EQ(next_as<messages::Status>(channel).charging, (buds_core::Charging{false, false, true}));
  auto end = run(runtime::with_timeout(testing::kWait, channel.incoming.recv()));
  ASSERT_TRUE(end.has_value());
  // An empty chunk means the queue ended, which is distinct from a timeout, which would fail the
  // assertion above.
  EXPECT_EQ(*end, std::nullopt);
  EXPECT_EQ(earbuds_->open_channels(), 0u);
}

TEST_F(BluetoothIntegration, PowerOffReachesTheEvents) {
  auto events = backend_.subscribe();
  auto channel = open();
  // Turning the adapter off must produce both the adapter change and the link's disconnection in
  // the event queue.
  bt::stack().set_powered(false);
  ASSERT_EQ(cvb_drain(2000), 1);
  std::vector<BackendEvent> seen;
  while (auto event = events.try_recv()) seen.push_back(*event);
  EXPECT_NE(std::find(seen.begin(), seen.end(), BackendEvent{AdapterChanged{AdapterState::powered_off()}}),
            seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), BackendEvent{buds_bluetooth::DeviceDisconnected{id_}}),
            seen.end());
  EXPECT_EQ(run(backend_.adapter_state()), AdapterState::powered_off());
  // The link went with the adapter, and the channel with the link.
  while (run(runtime::with_timeout(testing::kWait, channel.incoming.recv())).value_or(std::nullopt)) {
  }
  // The loop above drains the channel until it ends or times out, after which the earbuds must
  // have no channel open.
  EXPECT_EQ(earbuds_->open_channels(), 0u);
}

TEST_F(BluetoothIntegration, EarbudsInTheCaseDoNotConnect) {
  auto world = default_world();
  // Earbuds that do not answer make a page time out, so the world is installed again with that
  // change.
  world.paired_devices[0].earbuds->answers = false;
  installed_.reset();
  auto installed = install_world(world);
  ASSERT_TRUE(installed.has_value());
  installed_ = std::move(*installed);
  // The short delays are set again after installing, as the fixture does, so the failed connection
  // takes about the 20ms page timeout.
  bt::stack().set_timing(testing::short_timing());
  ASSERT_EQ(cvb_drain(2000), 1);
  EXPECT_FALSE(run(backend_.connect_link(id_)).has_value());
  EXPECT_EQ(run(backend_.link_status(id_)), LinkStatus::Disconnected);
}

}  // namespace
}  // namespace simulator
