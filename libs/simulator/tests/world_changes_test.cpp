// Applying a changed world to the installed one: what is made, in the stand-ins, and what is
// refused without changing anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_devices.hpp"
#include "computer.hpp"
#include "simulator/install.hpp"

namespace simulator {
namespace {

using buds_core::BudsModel;
namespace bt = buds_bluetooth::platform;
namespace audio = buds_audio::coreaudio;
using testing::audio_device;
using ::testing::ElementsAre;

// Each test installs the default world, edits its copy in world_ and applies it to the installed
// one. It then checks the change lines returned and the state of the simulated stack and audio
// control.
class WorldChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto installed = install_world(world_);
    // An install error fails SetUp with the error's message, which stops the test.
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    installed_ = std::move(*installed);
    bt::stack().set_timing(testing::short_timing());
  }

  void TearDown() override {
    // The installed world is dropped before the stack and audio control are reset, so its teardown
    // still finds its devices there.
    installed_.reset();
    bt::stack().reset();
    audio::control::reset();
  }

  std::vector<std::string> apply() {
    auto made = installed_->apply(world_);
    // A failed apply records the error and yields an empty list, so checks on the list then fail
    // on its contents as well.
    EXPECT_TRUE(made.has_value()) << made.error().message;
    return made.value_or(std::vector<std::string>{});
  }

  World world_ = default_world();
  // address_ and uid_ are initialised from world_, which works only because world_ is declared
  // first. default_world must have a paired device at index 0.
  const std::string address_ = world_.paired_devices[0].address;
  const std::string uid_ = earbuds_audio_uid(address_);
  std::unique_ptr<InstalledWorld> installed_;
};

TEST_F(WorldChangesTest, OnlyWhatDiffersIsMadeAndTold) {
  // Applying an unchanged world makes nothing and reports nothing.
  EXPECT_TRUE(apply().empty());

  auto& earbuds = *world_.paired_devices[0].earbuds;
  earbuds.state.battery.left = 15;
  earbuds.state.placement.right = buds_core::Placement::InCase;
  world_.paired_devices[0].connected = true;
  // Lines come in this order: battery, then placement, then the link, each prefixed with the
  // address. The battery line shows the left/right/case values before and after.
  EXPECT_THAT(apply(), ElementsAre("AC:80:0A:5E:3F:9B battery 82/78/64 -> 15/78/64",
                                   "AC:80:0A:5E:3F:9B placement wearing/wearing -> wearing/inCase",
                                   "AC:80:0A:5E:3F:9B link up"));
  EXPECT_EQ(installed_->earbuds(address_)->state().battery.left, 15);
  EXPECT_TRUE(bt::stack().device(address_)->is_connected());
  // Bringing the link up also adds the earbuds' audio device under uid_.
  EXPECT_TRUE(audio_device(uid_).has_value());
  EXPECT_EQ(installed_->world(), world_);

  world_.adapter.powered = false;
  // Powering the adapter off also takes the link down, which removes the audio device.
  EXPECT_THAT(apply(), ElementsAre("adapter powered off", "AC:80:0A:5E:3F:9B link down"));
  EXPECT_FALSE(audio_device(uid_).has_value());
}

TEST_F(WorldChangesTest, DevicesArePairedAgainWhenTheStackCannotChangeThem) {
  const auto before = installed_->earbuds(address_);
  world_.paired_devices[0].earbuds->model = BudsModel::Buds4Pro;
  world_.paired_devices[0].name = "Galaxy Buds4 Pro";
  world_.paired_devices[0].connected = true;
  // A model change cannot be made in place, so the device is paired again. A new earbuds object
  // takes the address, a single line reports it, and the name and the link carry over.
  EXPECT_THAT(apply(), ElementsAre("AC:80:0A:5E:3F:9B paired again"));
  const auto after = installed_->earbuds(address_);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->model(), BudsModel::Buds4Pro);
  EXPECT_EQ(installed_->all_earbuds().size(), 1u);
  EXPECT_EQ(bt::stack().device(address_)->name(), "Galaxy Buds4 Pro");
  // The audio device came back with the new link, under the new name.
  const auto device = audio_device(uid_);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->name, "Galaxy Buds4 Pro");

  // No longer earbuds: the link drops, the audio device goes and nothing is behind the address.
  world_.paired_devices[0].earbuds.reset();
  world_.paired_devices[0].name = "Speaker";
  // Dropping the earbuds is also a re-pairing. The link stays up for the plain device, but no
  // audio device is made for it.
  EXPECT_THAT(apply(), ElementsAre("AC:80:0A:5E:3F:9B paired again"));
  EXPECT_EQ(installed_->earbuds(address_), nullptr);
  EXPECT_TRUE(bt::stack().device(address_)->is_connected());
  EXPECT_FALSE(audio_device(uid_).has_value());

  world_.paired_devices.clear();
  // Removing the last paired device unpairs it from the stack.
  EXPECT_THAT(apply(), ElementsAre("AC:80:0A:5E:3F:9B unpaired"));
  EXPECT_TRUE(bt::stack().paired_devices().empty());
}

TEST_F(WorldChangesTest, AudioDevicesChangeInPlaceOrAreReplaced) {
  world_.audio_devices.push_back(AudioDeviceSpec{"usb", "USB DAC", AudioTransportKind::Usb, 1, 0, false});
  EXPECT_THAT(apply(), ElementsAre("audio device \"usb\" added"));
  const auto id = audio_device("usb")->object_id;

  // Index 2 is the device just added, after the default world's two audio devices.
  world_.audio_devices[2].inputs = 1;
  world_.audio_devices[2].running = true;
  EXPECT_THAT(apply(), ElementsAre("audio device \"usb\" streams 1/1 running true"));
  EXPECT_EQ(audio_device("usb")->input_streams, 1u);
  EXPECT_TRUE(audio_device("usb")->running);
  // Stream counts and running change in place, so the object id stays the same.
  EXPECT_EQ(audio_device("usb")->object_id, id);

  world_.audio_devices[2].name = "USB Headset";
  // A name change replaces the device instead of changing it in place.
  EXPECT_THAT(apply(), ElementsAre("audio device \"usb\" replaced"));
  EXPECT_EQ(audio_device("usb")->name, "USB Headset");

  world_.default_output = "usb";
  world_.default_input = std::nullopt;
  // A nullopt default input is reported as none and leaves the audio control with no default
  // input.
  EXPECT_THAT(apply(), ElementsAre("default output \"BuiltInSpeakerDevice\" -> \"usb\"",
                                   "default input \"BuiltInMicrophoneDevice\" -> none"));
  EXPECT_EQ(audio::control::default_device_uid(false), "usb");
  EXPECT_EQ(audio::control::default_device_uid(true), std::nullopt);
}

TEST_F(WorldChangesTest, AChangeThatCannotBeMadeChangesNothing) {
  // A device of the same UID appeared in the audio system meanwhile.
  ASSERT_TRUE(
      audio::control::add_device({.uid = "usb", .name = "Other", .object_id = std::nullopt}).has_value());
  const auto before = installed_->world();
  world_.audio_devices.push_back(AudioDeviceSpec{"usb", "USB DAC", AudioTransportKind::Usb, 1, 0, false});
  world_.paired_devices[0].earbuds->state.battery.left = 5;
  world_.adapter.powered = false;
  // The battery and adapter changes are valid on their own, but the audio device clash refuses the
  // whole apply, so neither of them is made.
  const auto made = installed_->apply(world_);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message, "audioDevices: \"usb\" is there already");
  EXPECT_EQ(installed_->world(), before);
  EXPECT_EQ(installed_->earbuds(address_)->state().battery.left, 82);
  EXPECT_EQ(bt::stack().manager_state(), bt::ManagerState::powered_on);
  EXPECT_EQ(audio_device("usb")->name, "Other");

  // The earbuds' audio device as the default while their link is down.
  world_ = before;
  world_.paired_devices[0].connected = true;
  EXPECT_THAT(apply(), ElementsAre("AC:80:0A:5E:3F:9B link up"));
  // The stack drops the link without the installed world knowing. The world still says connected,
  // but no earbuds audio device exists.
  bt::stack().set_link(address_, false);
  world_.default_output = uid_;
  const auto refused = installed_->apply(world_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().message,
      "defaultOutput: no audio device \"AC-80-0A-5E-3F-9B:output\" right now (the earbuds' link is down)");
  // With the link coming up in the same change, it is there.
  world_.paired_devices[0].connected = false;
  world_.default_output = "BuiltInSpeakerDevice";
  // First the world is brought in line with the dropped link.
  EXPECT_THAT(apply(), ElementsAre("AC:80:0A:5E:3F:9B link down"));
  world_.paired_devices[0].connected = true;
  world_.default_output = uid_;
  EXPECT_THAT(apply(),
              ElementsAre("AC:80:0A:5E:3F:9B link up",
                          "default output \"BuiltInSpeakerDevice\" -> \"AC-80-0A-5E-3F-9B:output\""));
  EXPECT_EQ(audio::control::default_device_uid(false), uid_);
}

TEST(WorldDefaults, MayNameTheAudioDeviceOfLinkedEarbuds) {
  // parse_world accepts a default naming the earbuds' audio UID when the adapter is on and the
  // earbuds are connected.
  const auto linked = parse_world(R"json({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
      "connected": true, "earbuds": {"model": "buds3"}}], "defaultOutput": "AC-80-0A-12-34-56:output",
      "defaultInput": "AC-80-0A-12-34-56:output"})json");
  ASSERT_TRUE(linked.has_value()) << linked.error().message;
  EXPECT_EQ(linked->default_output, "AC-80-0A-12-34-56:output");

  // Without the connection, or with the adapter powered off, the same default is rejected with the
  // same message.
  for (
      const auto* text : {
          R"json({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x", "earbuds": {"model": "buds3"}}],
                   "defaultOutput": "AC-80-0A-12-34-56:output"})json",
          R"json({"adapter": {"powered": false}, "pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                   "connected": true, "earbuds": {"model": "buds3"}}], "defaultOutput": "AC-80-0A-12-34-56:output"})json",
      }) {
    const auto world = parse_world(text);
    ASSERT_FALSE(world.has_value());
    EXPECT_EQ(world.error().message,
              "defaultOutput: no audio device `AC-80-0A-12-34-56:output` with outputs");
  }

  // channelCloses is read into channel_closes, here for a paired device without earbuds.
  const auto counted = parse_world(R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
      "channelCloses": 3}]})");
  ASSERT_TRUE(counted.has_value()) << counted.error().message;
  EXPECT_EQ(counted->paired_devices[0].channel_closes, 3u);
}

}  // namespace
}  // namespace simulator
