/*
 * The tests drive `read_command`, which turns a frame sent to the earbuds into one of three kinds
 * of command. A frame whose id names a setting becomes a `SettingCommand` with its key and raw
 * payload; the decoded setting is included only when the payload can be read. A status request
 * becomes `StatusRequest`. Any other id becomes an `OtherCommand` holding that id and the payload
 * length.
 */
#include "simulator/command_reader.hpp"

#include <gtest/gtest.h>

#include <buds_core/capabilities.hpp>
#include <buds_core/commands.hpp>
#include <vector>

namespace simulator {
namespace {

using buds_core::Frame;
using buds_core::Setting;
using buds_core::SettingKey;
using buds_core::TouchAction;

// Every kind, as the computer encodes it for the model that has them all.
TEST(CommandReader, ReadsEveryCommandTheComputerEncodes) {
  const auto caps = buds_core::Capabilities::for_model(buds_core::BudsModel::Buds4Pro);
  // Experimental settings are allowed so that every setting in the list encodes; no gestures are
  // supplied, so touch lock is encoded without them.
  const buds_core::EncodeContext context{.allowExperimental = true, .touchGestures = std::nullopt};
  const Setting settings[] = {
      Setting::listening_mode(buds_core::ListeningMode::Adaptive),
      Setting::listening_mode(buds_core::ListeningMode::Off),
      Setting::anc_level(4),
      Setting::ambient_volume(3),
      Setting::equalizer(buds_core::EqualizerPreset::TrebleBoost),
      Setting::touch_lock(true),
      Setting::touch_lock(false),
      Setting::touch_hold({TouchAction::Spotify, TouchAction::NoiseControl}),
      Setting::detect_conversations(true),
      Setting::detect_conversations_duration(2),
      Setting::noise_control_one_earbud(true),
      Setting::ambient_custom({true, 2, 0, 1}),
      Setting::sidetone(false),
      Setting::ambient_during_calls(true),
      Setting::ambient_during_calls(false),
      Setting::seamless_connection(true),
      Setting::seamless_connection(false),
  };
  // Each setting must survive the round trip: the same key, the payload byte for byte, and an
  // equal decoded setting; the trace names the setting when an expectation fails.
  for (const auto& setting : settings) {
    SCOPED_TRACE(buds_core::debug_string(setting));
    const auto frame = buds_core::commands::encode(setting, caps, context);
    ASSERT_TRUE(frame.has_value());
    const auto command = read_command(*frame);
    const auto* read = std::get_if<SettingCommand>(&command);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->key, setting.key());
    EXPECT_EQ(read->payload, frame->payload);
    EXPECT_EQ(read->setting, setting);
  }
}

// The six bytes after the first map in order onto the six gesture flags, so 1,0,1,0,0,1 reads as
// true,false,true,false,false,true.
TEST(CommandReader, TouchLockCarriesTheGestures) {
  const Frame frame{.payload = {0x00, 1, 0, 1, 0, 0, 1}, .id = 0x90};
  const auto command = std::get<SettingCommand>(read_command(frame));
  EXPECT_EQ(command.setting, Setting::touch_lock(true));
  EXPECT_EQ(command.gestures, (buds_core::TouchGestures{true, false, true, false, false, true}));
}

// For unknown ids the second field is the payload length: id 0x99 with two bytes gives {0x99, 2},
// and an empty payload still reads, giving 0.
TEST(CommandReader, StatusRequestAndOtherFrames) {
  EXPECT_EQ(read_command(buds_core::commands::status_request()), Command{StatusRequest{}});
  EXPECT_EQ(read_command(Frame{.payload = {0x00}, .id = 0x61}), (Command{OtherCommand{0x61, 1}}));
  EXPECT_EQ(read_command(Frame{.payload = {0x01, 0x02}, .id = 0x99}), (Command{OtherCommand{0x99, 2}}));
  EXPECT_EQ(read_command(Frame{.payload = {}, .id = 0x42}), (Command{OtherCommand{0x42, 0}}));
}

// Short payloads and values the earbuds cannot read leave the command without a setting; the
// earbuds still know which kind it was, so they can answer it.
TEST(CommandReader, UnreadableValuesKeepTheKind) {
  // Pairs a frame with the key its id must still be read as.
  struct Case {
    Frame frame;
    SettingKey key;
  };
  // Every row uses a setting's id with a payload that is empty, too short, or holding a byte the
  // reader does not accept.
  const Case cases[] = {
      {{.payload = {}, .id = 0x78}, SettingKey::ListeningMode},
      {{.payload = {0x04}, .id = 0x78}, SettingKey::ListeningMode},
      {{.payload = {}, .id = 0x83}, SettingKey::AncLevel},
      {{.payload = {0x07}, .id = 0x86}, SettingKey::Equalizer},
      {{.payload = {0x08}, .id = 0x86}, SettingKey::Equalizer},
      {{.payload = {0x01, 1, 1, 1, 1, 1}, .id = 0x90}, SettingKey::TouchLock},
      {{.payload = {0x02, 1, 1, 1, 1, 1, 1}, .id = 0x90}, SettingKey::TouchLock},
      {{.payload = {0x01, 1, 1, 5, 1, 1, 1}, .id = 0x90}, SettingKey::TouchLock},
      {{.payload = {0x00, 0x01}, .id = 0x92}, SettingKey::TouchHold},
      {{.payload = {0x01, 0x05}, .id = 0x92}, SettingKey::TouchHold},
      {{.payload = {0x01}, .id = 0x92}, SettingKey::TouchHold},
      {{.payload = {0x02}, .id = 0x7A}, SettingKey::DetectConversations},
      {{.payload = {0x01, 2, 2}, .id = 0x82}, SettingKey::AmbientCustom},
      {{.payload = {0x03, 2, 2, 2}, .id = 0x82}, SettingKey::AmbientCustom},
      {{.payload = {0x02}, .id = 0xAF}, SettingKey::SeamlessConnection},
      {{.payload = {}, .id = 0x6E}, SettingKey::AmbientDuringCalls},
  };
  for (const auto& c : cases) {
    // Prints the id and the payload size, because the case itself carries no name.
    SCOPED_TRACE(::testing::Message()
                 << "id " << int{c.frame.id} << ", " << c.frame.payload.size() << " bytes");
    const auto command = read_command(c.frame);
    const auto* read = std::get_if<SettingCommand>(&command);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->key, c.key);
    // The setting is dropped, but the key and the untouched payload remain for the earbuds to
    // answer.
    EXPECT_EQ(read->setting, std::nullopt);
    EXPECT_EQ(read->payload, c.frame.payload);
  }
}

TEST(CommandReader, ExtraBytesAfterTheValueAreIgnored) {
  // Only the first byte is read: 0x02 followed by 0xFF gives the ambient mode, and the trailing
  // byte changes nothing.
  const auto command = std::get<SettingCommand>(read_command(Frame{.payload = {0x02, 0xFF}, .id = 0x78}));
  EXPECT_EQ(command.setting, Setting::listening_mode(buds_core::ListeningMode::Ambient));
}

}  // namespace
}  // namespace simulator
