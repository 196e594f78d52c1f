/*
 * Drives a SimulatedEarbuds instance through the simulated Bluetooth stack, with a test Computer
 * on the other end of an RFCOMM channel. Each test starts from a reset stack, with earbuds paired
 * and set as the peer at one address. It opens the channel and reads the frames the earbuds send
 * as messages parsed for the model. The tests cover service publication, the announcement on open,
 * replies to commands, frames split across writes, pushed state changes, closing from either side,
 * and the legacy framing of the first Buds.
 */
#include "simulator/simulated_earbuds.hpp"

#include <gtest/gtest.h>

#include <buds_bluetooth/platform/stack.hpp>
#include <buds_core/commands.hpp>
#include <buds_core/models.hpp>
#include <memory>

#include "computer.hpp"
#include "simulator/reports.hpp"
#include "wire.hpp"

namespace simulator {
namespace {

using buds_core::BudsModel;
using buds_core::ListeningMode;
using namespace buds_core::messages;
using testing::as;
using testing::Computer;
using testing::LoopThread;
namespace bt = buds_bluetooth::platform;

constexpr const char* kAddress = "AC:80:0A:11:22:33";

// Battery values differ per slot so the announcement test can tell them apart. Channel 7 is the
// one the tests open and the one the control service record must advertise.
EarbudsConfig config(BudsModel model) {
  EarbudsConfig c;
  c.model = model;
  c.name = "Galaxy Buds (test)";
  c.address = kAddress;
  c.channel = 7;
  c.state.battery = {.left = 55, .right = 66, .case_ = 77};
  c.state.firmware = {.left = "R630XXU0AYE1", .right = "R630XXU0AYE1"};
  return c;
}

class SimulatedEarbudsTest : public ::testing::Test {
 protected:
  void SetUp() override { start(BudsModel::Buds3Pro); }
  // bt::stack() is reached as a free function from every test, so it is reset here as well as in
  // start to keep one test's peer and channels out of the next.
  void TearDown() override { bt::stack().reset(); }

  void start(BudsModel model) {
    auto& stack = bt::stack();
    // start may run twice in one test, as FirstBudsSpeakTheLegacyFraming does. The reset drops the
    // earbuds paired in SetUp before new ones are paired at the same address.
    stack.reset();
    stack.set_timing(testing::short_timing());
    earbuds_ = SimulatedEarbuds::create(config(model));
    stack.pair(earbuds_->device_spec(false));
    stack.set_peer(kAddress, earbuds_);
    // The computer must frame its writes the way the model does, so it takes the legacy flag from
    // the model.
    computer_ = std::make_shared<Computer>(loop_, buds_core::uses_legacy_framing(model));
  }

  buds_core::Message next() {
    const auto frame = computer_->next();
    EXPECT_TRUE(frame.has_value()) << "no frame from the earbuds";
    // With no frame, the expectation fails and an empty Unhandled is returned, so a following as<>
    // fails with a message about the alternative instead of reading a missing value.
    return frame ? buds_core::messages::parse(*frame, earbuds_->model()) : buds_core::Message{Unhandled{}};
  }

  // loop_ is declared before the shared pointers, so it is destroyed after the computer that is
  // built on it.
  LoopThread loop_;
  std::shared_ptr<SimulatedEarbuds> earbuds_;
  std::shared_ptr<Computer> computer_;
};

TEST_F(SimulatedEarbudsTest, PublishTheirServicesForIdentificationAndTheChannelLookUp) {
  const auto device = bt::stack().device(kAddress);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name(), "Galaxy Buds (test)");
  const auto control = bt::SdpUuid::parse(kControlServiceUuid);
  ASSERT_TRUE(control.has_value());
  const auto record = device->service_record_for_uuid(*control);
  ASSERT_TRUE(record.has_value());
  // The advertised channel comes from the config, not from the model.
  EXPECT_EQ(record->rfcomm_channel_id(), 7);
  EXPECT_EQ(buds_core::identify_model("", earbuds_->service_uuids()),
            (buds_core::Identification{BudsModel::Buds3Pro, buds_core::IdentificationSource::DeviceIdUuid}));
  EXPECT_TRUE(
      device->service_record_for_uuid(*bt::SdpUuid::parse(vendor_uuid(BudsModel::Buds3Pro))).has_value());
}

TEST_F(SimulatedEarbudsTest, AnnounceStatusAndFirmwareWhenTheChannelOpens) {
  ASSERT_TRUE(computer_->open(kAddress, 7));
  // Opening the channel makes the earbuds send an extended status and then the firmware version,
  // in that order.
  const auto status = as<ExtendedStatus>(next());
  EXPECT_EQ(status.left, 55);
  EXPECT_EQ(status.right, 66);
  EXPECT_EQ(status.case_, 77);
  EXPECT_EQ(as<VersionInfo>(next()).left, "R630XXU0AYE1");
  EXPECT_EQ(earbuds_->open_channels(), 1u);
}

TEST_F(SimulatedEarbudsTest, AnswerStatusRequestsAndSettingCommands) {
  ASSERT_TRUE(computer_->open(kAddress, 7));
  (void)next();
  (void)next();

  // The two reads above drain the open announcement, so the next frame read is the reply to this
  // request.
  ASSERT_TRUE(computer_->write(buds_core::commands::status_request()));
  // config sets no equalizer, so the default Normal is reported.
  EXPECT_EQ(as<ExtendedStatus>(next()).equalizer, buds_core::EqualizerPreset::Normal);

  const auto setting = buds_core::Setting::equalizer(buds_core::EqualizerPreset::BassBoost);
  const auto frame =
      buds_core::commands::encode(setting, buds_core::Capabilities::for_model(BudsModel::Buds3Pro), {});
  ASSERT_TRUE(frame.has_value());
  ASSERT_TRUE(computer_->write(*frame));
  EXPECT_EQ(as<Ack>(next()), (Ack{0x86, {0x01}}));

  ASSERT_TRUE(computer_->write(buds_core::commands::status_request()));
  EXPECT_EQ(as<ExtendedStatus>(next()).equalizer, buds_core::EqualizerPreset::BassBoost);
  EXPECT_EQ(earbuds_->state().settings.equalizer, buds_core::EqualizerPreset::BassBoost);
  // Only complete commands are counted: the two status requests and the setting.
  EXPECT_EQ(earbuds_->received_frames().size(), 3u);
}

TEST_F(SimulatedEarbudsTest, CommandsSplitAcrossWritesAreStillRead) {
  ASSERT_TRUE(computer_->open(kAddress, 7));
  (void)next();
  (void)next();
  const auto bytes = buds_core::Frame{.payload = {0x02}, .id = 0x78}.encode(false);
  ASSERT_TRUE(bytes.has_value());
  // Noise first, then the frame in two writes, as a small MTU would cut it.
  ASSERT_TRUE(computer_->write_raw({0x00, 0x11}));
  ASSERT_TRUE(computer_->write_raw({bytes->begin(), bytes->begin() + 3}));
  // After the two noise bytes and the first three bytes of the frame nothing is complete, so no
  // frame has been received yet.
  EXPECT_EQ(earbuds_->received_frames().size(), 0u);
  ASSERT_TRUE(computer_->write_raw({bytes->begin() + 3, bytes->end()}));
  EXPECT_EQ(as<Ack>(next()), (Ack{0x78, {0x02}}));
  // The earbuds ack the frame and then report the listening mode it set.
  EXPECT_EQ(as<NoiseControls>(next()).listeningMode, ListeningMode::Ambient);
  EXPECT_EQ(earbuds_->received_frames().size(), 1u);
}

TEST_F(SimulatedEarbudsTest, WorldChangesReachTheOpenChannel) {
  ASSERT_TRUE(computer_->open(kAddress, 7));
  (void)next();
  (void)next();
  earbuds_->set_battery({.left = 20, .right = 66, .case_ = 77});
  // Each setter sends a Status report at once over the open channel.
  EXPECT_EQ(as<Status>(next()).left, 20);
  earbuds_->set_placement({.left = buds_core::Placement::InCase, .right = buds_core::Placement::Wearing});
  EXPECT_EQ(as<Status>(next()).placementLeft, buds_core::Placement::InCase);
  earbuds_->set_charging({.left = true, .right = false, .case_ = true});
  EXPECT_EQ(as<Status>(next()).charging, (buds_core::Charging{true, false, true}));
  auto state = earbuds_->state();
  state.settings.listeningMode = ListeningMode::Ambient;
  earbuds_->set_state(state);
  // A listening-mode change made through set_state is reported with NoiseControls instead.
  EXPECT_EQ(as<NoiseControls>(next()).listeningMode, ListeningMode::Ambient);
}

TEST_F(SimulatedEarbudsTest, ClosingEndsTheChannelOnBothSides) {
  ASSERT_TRUE(computer_->open(kAddress, 7));
  computer_->close();
  EXPECT_EQ(earbuds_->open_channels(), 0u);
  // Changes made while no channel is open are only kept.
  earbuds_->set_battery({.left = 5, .right = 5, .case_ = 5});
  EXPECT_EQ(earbuds_->state().battery.left, 5);

  auto other = std::make_shared<Computer>(loop_, false);
  ASSERT_TRUE(other->open(kAddress, 7));
  // This time the stack closes the channel for the earbuds' address. The computer must see the
  // close, and the earbuds must count no open channel.
  bt::stack().close_channels(kAddress);
  EXPECT_TRUE(other->wait_closed());
  EXPECT_EQ(earbuds_->open_channels(), 0u);
}

TEST_F(SimulatedEarbudsTest, FirstBudsSpeakTheLegacyFraming) {
  start(BudsModel::Buds);
  ASSERT_TRUE(computer_->open(kAddress, 7));
  // The first Buds' status layout is their own; the computer reads it as unhandled.
  EXPECT_EQ(as<Unhandled>(next()).id, 0x61);
  // The raw bytes of that frame begin with the 0xFE that the reports test pins for the legacy
  // framing.
  EXPECT_EQ(computer_->raw().front(), 0xFE);
  ASSERT_TRUE(computer_->write(buds_core::Frame{.payload = {0x02}, .id = 0x78}));
  // Connection management only: the mode stays as it was.
  EXPECT_EQ(as<Ack>(next()), (Ack{0x78, {0x00}}));
}

}  // namespace
}  // namespace simulator
