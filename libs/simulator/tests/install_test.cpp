#include "simulator/install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <buds_audio/audio_device.hpp>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_devices.hpp"
#include "computer.hpp"
#include "wire.hpp"

namespace simulator {
namespace {

namespace bt = buds_bluetooth::platform;
namespace audio = buds_audio::coreaudio;
using testing::audio_device;
using testing::LoopThread;

// Connect notifications, collected on a run loop as the shim's thread receives them.
class ConnectWatcher {
 public:
  explicit ConnectWatcher(LoopThread& loop) : loop_(loop) {
    // The registration is made on the loop's thread, and notifications arrive there. The callback
    // appends under mutex_ because addresses() reads the list from the test's thread.
    notification_ = loop.run([this] {
      return bt::stack().register_for_connect_notifications(
          [this](bt::UserNotification&, const auto& device) {
            std::lock_guard lock(mutex_);
            addresses_.push_back(device->address_string().value_or(""));
          });
    });
  }
  // Unregisters first, then runs an empty task on the loop, so a callback already being delivered
  // finishes before mutex_ and addresses_ are destroyed.
  ~ConnectWatcher() {
    notification_->unregister();
    loop_.run([] { return 0; });  // lets a delivery under way finish
  }
  std::vector<std::string> addresses() {
    // The empty task lets notifications already posted to the loop be handled before the list is
    // copied.
    loop_.run([] { return 0; });
    std::lock_guard lock(mutex_);
    return addresses_;
  }

 private:
  LoopThread& loop_;
  std::shared_ptr<bt::UserNotification> notification_;
  std::mutex mutex_;
  std::vector<std::string> addresses_;
};

class InstallTest : public ::testing::Test {
 protected:
  void TearDown() override {
    installed_.reset();
    bt::stack().reset();
    audio::control::reset();
  }

  void install(const World& world) {
    // ASSERT_TRUE only returns from this helper, so after a failed install installed_ keeps its
    // previous value and the test goes on.
    auto installed = install_world(world);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    installed_ = std::move(*installed);
    bt::stack().set_timing(testing::short_timing());
  }

  // Outlives what the test leaves on it, so the callbacks of the teardown's closes still run.
  LoopThread loop_;
  // Both values come from the default world's first paired device. uid_ is the UID the earbuds'
  // audio device carries while their link is up.
  const std::string address_ = default_world().paired_devices[0].address;
  const std::string uid_ = earbuds_audio_uid(address_);
  std::unique_ptr<InstalledWorld> installed_;
};

TEST_F(InstallTest, DefaultWorldFillsBothStandIns) {
  install(default_world());
  auto& stack = bt::stack();
  EXPECT_EQ(stack.manager_state(), bt::ManagerState::powered_on);
  EXPECT_EQ(stack.authorization(), bt::Authorization::allowed_always);
  const auto devices = stack.paired_devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->address_string(), address_);
  EXPECT_EQ(devices[0]->name(), "Galaxy Buds3 Pro (3F9B)");
  EXPECT_FALSE(devices[0]->is_connected());
  ASSERT_NE(installed_->earbuds(address_), nullptr);
  // Lookup accepts the same address in another spelling, and returns null for an address that is
  // not installed.
  EXPECT_EQ(installed_->earbuds("ac-80-0a-5e-3f-9b"), installed_->earbuds(address_));
  EXPECT_EQ(installed_->earbuds("00:00:00:00:00:00"), nullptr);

  // The default world has two built-in audio devices, the speaker first, and they start as the
  // output and input defaults.
  const auto audio_devices = audio::control::devices();
  ASSERT_EQ(audio_devices.size(), 2u);
  EXPECT_EQ(audio_devices[0].uid, "BuiltInSpeakerDevice");
  EXPECT_EQ(audio_devices[0].transport, audio::kAudioDeviceTransportTypeBuiltIn);
  EXPECT_EQ(audio_devices[0].output_streams, 1u);
  EXPECT_EQ(audio_devices[1].input_streams, 1u);
  EXPECT_EQ(audio::control::default_device_uid(false), "BuiltInSpeakerDevice");
  EXPECT_EQ(audio::control::default_device_uid(true), "BuiltInMicrophoneDevice");
}

TEST_F(InstallTest, EarbudsLinkBringsTheirAudioDeviceAndTakesItAway) {
  install(default_world());
  ConnectWatcher watcher(loop_);

  const auto device = bt::stack().device(address_);
  // Opening the connection brings the link up. That adds the earbuds' Bluetooth audio device with
  // one stream each way and sends one connect notification, carrying the earbuds' address.
  ASSERT_EQ(device->open_connection(), bt::io_return::success);
  const auto earbuds = audio_device(uid_);
  ASSERT_TRUE(earbuds.has_value());
  EXPECT_EQ(earbuds->name, "Galaxy Buds3 Pro (3F9B)");
  EXPECT_EQ(earbuds->transport, audio::kAudioDeviceTransportTypeBluetooth);
  EXPECT_EQ(earbuds->output_streams, 1u);
  EXPECT_EQ(earbuds->input_streams, 1u);
  // The audio layer finds the earbuds' address in the UID.
  EXPECT_EQ(buds_audio::audio_device::address_from_text(earbuds->uid), address_);
  EXPECT_EQ(watcher.addresses(), std::vector<std::string>{address_});

  ASSERT_TRUE(audio::control::set_default_device(false, uid_));
  ASSERT_TRUE(audio::control::set_default_device(true, uid_));
  // With the earbuds as both defaults, closing the connection removes their audio device and moves
  // each default back to its built-in device.
  ASSERT_EQ(device->close_connection(), bt::io_return::success);
  EXPECT_FALSE(audio_device(uid_).has_value());
  EXPECT_EQ(audio::control::default_device_uid(false), "BuiltInSpeakerDevice");
  EXPECT_EQ(audio::control::default_device_uid(true), "BuiltInMicrophoneDevice");

  // The earbuds bring the link up themselves, then lose it with the adapter.
  bt::stack().set_link(address_, true);
  EXPECT_TRUE(audio_device(uid_).has_value());
  // Powering the adapter off drops the link that the earbuds raised, and their audio device with
  // it.
  bt::stack().set_powered(false);
  EXPECT_FALSE(audio_device(uid_).has_value());
}

TEST_F(InstallTest, DefaultsMoveToTheBuiltInDeviceEvenWhenAnotherComesFirst) {
  auto world = default_world();
  // The extra device comes first in the list, yet the output default falls back to the built-in
  // speaker rather than to the first device listed.
  world.audio_devices.insert(world.audio_devices.begin(),
                             AudioDeviceSpec{"usb-dac", "USB DAC", AudioTransportKind::Usb, 1, 1, false});
  install(world);
  bt::stack().set_link(address_, true);
  ASSERT_TRUE(audio::control::set_default_device(false, uid_));
  bt::stack().set_link(address_, false);
  EXPECT_EQ(audio::control::default_device_uid(false), "BuiltInSpeakerDevice");
  // A default that pointed elsewhere stays where it was.
  EXPECT_EQ(audio::control::default_device_uid(true), "BuiltInMicrophoneDevice");
}

TEST_F(InstallTest, EarbudsConnectedFromTheStartHaveTheirAudioDevice) {
  auto world = default_world();
  // A device marked connected in the world is linked at install, so its audio device exists
  // without any open_connection call.
  world.paired_devices[0].connected = true;
  install(world);
  EXPECT_TRUE(bt::stack().device(address_)->is_connected());
  EXPECT_TRUE(audio_device(uid_).has_value());
}

TEST_F(InstallTest, AdapterStates) {
  auto world = default_world();
  world.paired_devices[0].connected = true;
  // A powered-off adapter overrides connected: true, and there is no link and no audio device.
  world.adapter.powered = false;
  install(world);
  EXPECT_EQ(bt::stack().manager_state(), bt::ManagerState::powered_off);
  EXPECT_FALSE(bt::stack().device(address_)->is_connected());
  EXPECT_FALSE(audio_device(uid_).has_value());

  // A second install replaces the first. With authorisation refused, the manager reports
  // unauthorized, authorization is denied, and the earbuds are not connected.
  world.adapter = {.powered = true, .authorised = false, .paired_queries_answered = std::nullopt};
  install(world);
  EXPECT_EQ(bt::stack().manager_state(), bt::ManagerState::unauthorized);
  EXPECT_EQ(bt::stack().authorization(), bt::Authorization::denied);
  EXPECT_FALSE(bt::stack().device(address_)->is_connected());
}

TEST_F(InstallTest, EarbudsInTheCaseDoNotAnswerThePage) {
  auto world = default_world();
  // Earbuds that do not answer make the page run until the stack's timeout, and no audio device
  // appears.
  world.paired_devices[0].earbuds->answers = false;
  install(world);
  EXPECT_EQ(bt::stack().device(address_)->open_connection(), bt::io_return::timeout);
  EXPECT_FALSE(audio_device(uid_).has_value());
}

TEST_F(InstallTest, OtherPairedDevicesPublishTheirUuids) {
  auto world = default_world();
  // A paired device with no earbuds configuration publishes the UUIDs listed for it and keeps its
  // connected state.
  world.paired_devices.push_back(PairedDeviceSpec{.address = "00:11:22:33:44:55",
                                                  .name = "Keyboard",
                                                  .connected = true,
                                                  .uuids = {"00001124-0000-1000-8000-00805f9b34fb"},
                                                  .earbuds = std::nullopt});
  install(world);
  const auto keyboard = bt::stack().device("00:11:22:33:44:55");
  ASSERT_NE(keyboard, nullptr);
  EXPECT_TRUE(keyboard->is_connected());
  EXPECT_TRUE(keyboard->service_record_for_uuid(*bt::SdpUuid::parse("00001124-0000-1000-8000-00805f9b34fb")));
  // Its link is not the earbuds' and brings no audio device.
  EXPECT_EQ(audio::control::devices().size(), 2u);
}

TEST_F(InstallTest, TheEarbudsSpeakBehindTheirChannel) {
  install(default_world());
  auto computer = std::make_shared<testing::Computer>(loop_, false);
  // The channel number comes from the installed earbuds, and opening it pages them if needed.
  ASSERT_TRUE(computer->open(address_, installed_->earbuds(address_)->channel()));
  const auto frame = computer->next();
  ASSERT_TRUE(frame.has_value());
  const auto status = testing::as<buds_core::messages::ExtendedStatus>(
      buds_core::messages::parse(*frame, buds_core::BudsModel::Buds3Pro));
  // The first frame is the extended status, with the default world's battery values rather than
  // those of initial_state.
  EXPECT_EQ(status.left, 82);
  EXPECT_EQ(status.right, 78);
  EXPECT_EQ(status.case_, 64);
  // Opening the channel brought the link up, and the audio device with it.
  EXPECT_TRUE(audio_device(uid_).has_value());
}

TEST_F(InstallTest, AnUninstalledWorldNoLongerCouples) {
  install(default_world());
  installed_.reset();
  // Once the InstalledWorld is gone, a link coming up no longer adds an audio device.
  bt::stack().set_link(address_, true);
  EXPECT_FALSE(audio_device(uid_).has_value());
}

TEST_F(InstallTest, InstallingAgainStartsFromAFreshWorld) {
  install(default_world());
  bt::stack().set_link(address_, true);
  World empty;
  empty.audio_devices = built_in_audio_devices();
  // The second world has only the built-in audio devices and sets no default, so the output
  // default is empty rather than carried over.
  install(empty);
  EXPECT_TRUE(bt::stack().paired_devices().empty());
  EXPECT_EQ(audio::control::devices().size(), 2u);
  EXPECT_EQ(audio::control::default_device_uid(false), std::nullopt);
}

}  // namespace
}  // namespace simulator
