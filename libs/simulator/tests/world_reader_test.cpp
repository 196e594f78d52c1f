/*
 * Checks the world reader end to end: default_world builds the built-in world, parse_world turns
 * JSON text into a world or into an error message that starts with the dotted path of the key at
 * fault, and load_world reads a file and puts its path in front of any error. Valid input is
 * compared field by field against expected structs. Invalid input is run through a table of texts
 * and the exact messages they must give. File tests write into a per-process temporary folder that
 * the fixture removes after each test, and cover missing, empty, oversized, directory, FIFO and
 * device paths.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <buds_core/models.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "simulator/reports.hpp"
#include "simulator/world.hpp"

namespace simulator {
namespace {

using buds_core::BudsModel;
using buds_core::Placement;

// The default world holds one Buds3 Pro pair, disconnected, whose name alone identifies its model
// and whose earbuds record repeats the device's name and address, plus the two built-in audio
// devices set as both defaults.
TEST(DefaultWorld, OnePairOfBuds3ProAndTheBuiltInDevices) {
  const auto world = default_world();
  EXPECT_TRUE(world.adapter.powered);
  EXPECT_TRUE(world.adapter.authorised);
  ASSERT_EQ(world.paired_devices.size(), 1u);
  const auto& device = world.paired_devices[0];
  EXPECT_FALSE(device.connected);
  ASSERT_TRUE(device.earbuds.has_value());
  EXPECT_EQ(device.earbuds->model, BudsModel::Buds3Pro);
  EXPECT_EQ(device.earbuds->name, device.name);
  EXPECT_EQ(device.earbuds->address, device.address);
  EXPECT_EQ(buds_core::model_from_name(device.name), BudsModel::Buds3Pro);
  // The left firmware is dereferenced directly, so the default must fill it, and it must pass the
  // same format check the reader applies to firmware strings.
  EXPECT_TRUE(is_firmware_version(*device.earbuds->state.firmware.left));
  ASSERT_EQ(world.audio_devices.size(), 2u);
  EXPECT_EQ(world.audio_devices, built_in_audio_devices());
  EXPECT_EQ(world.default_output, "BuiltInSpeakerDevice");
  EXPECT_EQ(world.default_input, "BuiltInMicrophoneDevice");
}

// Sets every key the reader knows, most with values away from their defaults, so a key the reader
// skipped would show up as a mismatch. The earbuds' address is written in lower case with dashes,
// and defaultInput is an explicit null.
constexpr const char* kFullWorld = R"json({
  "adapter": {"powered": true, "authorised": true},
  "pairedDevices": [
    {
      "address": "ac-80-0a-12-34-56",
      "name": "Galaxy Buds4 Pro (3456)",
      "connected": true,
      "earbuds": {
        "model": "buds4Pro",
        "channel": 9,
        "answers": false,
        "announcesStatus": false,
        "battery": {"left": 10, "right": 20, "case": 30},
        "placement": {"left": "inCase", "right": "idle"},
        "charging": {"left": true, "right": false, "case": true},
        "firmware": {"left": "R510XXU0AWB3", "right": null},
        "settings": {
          "listeningMode": "adaptive", "ancLevel": 4, "ambientVolume": 3, "equalizer": "clear",
          "touchLocked": true,
          "touchGestures": {"tap": false, "doubleTap": true, "tripleTap": false, "touchAndHold": true,
                            "doubleTapCall": false, "touchAndHoldCall": true},
          "touchHold": {"left": "spotify", "right": "other"},
          "detectConversations": true, "detectConversationsDuration": 0, "noiseControlOneEarbud": true,
          "ambientCustom": {"enabled": true, "left": 2, "right": 1, "tone": 2},
          "sidetone": true, "ambientDuringCalls": true, "seamlessConnection": false
        }
      }
    },
    {"address": "00:11:22:33:44:55", "name": "Keyboard", "uuids": ["00001124-0000-1000-8000-00805f9b34fb"]}
  ],
  "audioDevices": [
    {"uid": "usb-1", "name": "Desk Speakers", "transport": "usb", "outputs": 2, "inputs": 0, "running": true},
    {"uid": "mic", "name": "Studio Mic", "transport": "usb", "inputs": 1}
  ],
  "defaultOutput": "usb-1",
  "defaultInput": null
})json";

TEST(WorldReader, ReadsEveryKey) {
  const auto world = parse_world(kFullWorld);
  ASSERT_TRUE(world.has_value()) << world.error().message;
  ASSERT_EQ(world->paired_devices.size(), 2u);
  const auto& buds = world->paired_devices[0];
  // The dash-separated lower-case address comes back colon-separated and upper case, in the device
  // and in its earbuds record alike.
  EXPECT_EQ(buds.address, "AC:80:0A:12:34:56");
  EXPECT_TRUE(buds.connected);
  ASSERT_TRUE(buds.earbuds.has_value());
  const auto& e = *buds.earbuds;
  EXPECT_EQ(e.model, BudsModel::Buds4Pro);
  EXPECT_EQ(e.name, "Galaxy Buds4 Pro (3456)");
  EXPECT_EQ(e.address, "AC:80:0A:12:34:56");
  EXPECT_EQ(e.channel, 9);
  EXPECT_FALSE(e.answers);
  EXPECT_FALSE(e.announces_status);
  EXPECT_EQ(e.state.battery, (Battery{10, 20, 30}));
  EXPECT_EQ(e.state.placement, (Placements{Placement::InCase, Placement::Idle}));
  EXPECT_EQ(e.state.charging, (buds_core::Charging{true, false, true}));
  // A null firmware entry reads as nullopt, not as an empty string.
  EXPECT_EQ(e.state.firmware, (Firmware{"R510XXU0AWB3", std::nullopt}));
  EarbudsSettings s;
  s.listeningMode = buds_core::ListeningMode::Adaptive;
  s.ancLevel = 4;
  s.ambientVolume = 3;
  s.equalizer = buds_core::EqualizerPreset::Clear;
  s.touchLocked = true;
  // These brace lists fill the settings types by their declared field order, so reordering the
  // members of those types changes what each position means here.
  s.touchGestures = {false, true, false, true, false, true};
  s.touchHold = {buds_core::TouchAction::Spotify, buds_core::TouchAction::Other};
  s.detectConversations = true;
  s.detectConversationsDuration = 0;
  s.noiseControlOneEarbud = true;
  s.ambientCustom = {true, 2, 1, 2};
  s.sidetone = true;
  s.ambientDuringCalls = true;
  s.seamlessConnection = false;
  EXPECT_EQ(e.state.settings, s);

  const auto& keyboard = world->paired_devices[1];
  // A device with no earbuds key gets no earbuds record and keeps its uuids exactly as given.
  EXPECT_FALSE(keyboard.earbuds.has_value());
  EXPECT_EQ(keyboard.uuids, std::vector<std::string>{"00001124-0000-1000-8000-00805f9b34fb"});

  ASSERT_EQ(world->audio_devices.size(), 2u);
  EXPECT_EQ(world->audio_devices[0],
            (AudioDeviceSpec{"usb-1", "Desk Speakers", AudioTransportKind::Usb, 2, 0, true}));
  // Keys left out of an audio device take zero and false: the mic gets 0 outputs and running
  // false.
  EXPECT_EQ(world->audio_devices[1],
            (AudioDeviceSpec{"mic", "Studio Mic", AudioTransportKind::Usb, 0, 1, false}));
  EXPECT_EQ(world->default_output, "usb-1");
  EXPECT_EQ(world->default_input, std::nullopt);
}

// An empty object takes every default, including the built-in audio devices and their uids as
// defaults. Once audioDevices is given, even as an empty list, defaultOutput and defaultInput fall
// back to nullopt instead of naming devices that are not listed.
TEST(WorldReader, AbsentKeysTakeTheirDefaults) {
  const auto empty = parse_world("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->adapter, AdapterSpec{});
  EXPECT_TRUE(empty->paired_devices.empty());
  EXPECT_EQ(empty->audio_devices, built_in_audio_devices());
  EXPECT_EQ(empty->default_output, "BuiltInSpeakerDevice");
  EXPECT_EQ(empty->default_input, "BuiltInMicrophoneDevice");

  const auto minimal = parse_world(
      R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "Buds", "earbuds": {"model": "buds2"}}],
          "audioDevices": []})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().message;
  const auto& e = *minimal->paired_devices[0].earbuds;
  EXPECT_EQ(e.model, BudsModel::Buds2);
  // Earbuds keys left out fall back to a default EarbudsConfig and EarbudsState, with answers
  // defaulting to true.
  EXPECT_EQ(e.channel, EarbudsConfig{}.channel);
  EXPECT_TRUE(e.answers);
  EXPECT_EQ(e.state, EarbudsState{});
  EXPECT_TRUE(minimal->audio_devices.empty());
  EXPECT_EQ(minimal->default_output, std::nullopt);
  EXPECT_EQ(minimal->default_input, std::nullopt);
}

// One malformed input and the message parse_world must give for it. An expected message ending in
// ": " is only a prefix, because the JSON library's own wording follows it.
struct BadWorld {
  const char* text;
  const char* error;
};

// Every message starts with the path of the key at fault, such as
// pairedDevices[0].earbuds.battery.left. Addresses are compared after normalising, so the dashed
// and the colon forms of one address count as paired twice. Defaults must name a device with the
// right direction: BuiltInMicrophoneDevice has inputs only, so it cannot be defaultOutput. The uid
// the earbuds' own audio device takes is reserved and cannot be listed again.
const BadWorld kBadWorlds[] = {
    {"[]", "expected an object, found array"},
    {"", "not valid JSON: "},
    {"{\"adapter\": {\"powered\": true,}}", "not valid JSON: "},
    {R"({"adapter": {"powered": "yes"}})", "adapter.powered: expected true or false, found string"},
    {R"({"adapter": {"power": true}})", "adapter: unknown key `power`"},
    {R"({"adapter": 1})", "adapter: expected an object, found number"},
    {R"({"pairedDevice": []})", "unknown key `pairedDevice`"},
    {R"({"pairedDevices": {}})", "pairedDevices: expected an array, found object"},
    {R"({"pairedDevices": [{"name": "x"}]})", "pairedDevices[0]: required key `address` is missing"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56"}]})",
     "pairedDevices[0]: required key `name` is missing"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34", "name": "x"}]})",
     "pairedDevices[0].address: `AC:80:0A:12:34` is not a Bluetooth address such as AC:80:0A:5E:3F:9B"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:5G", "name": "x"}]})",
     "pairedDevices[0].address: `AC:80:0A:12:34:5G` is not a Bluetooth address such as AC:80:0A:5E:3F:9B"},
    {R"({"pairedDevices": [{"address": "ac-80-0a-12-34-56", "name": "x"},
                           {"address": "AC:80:0A:12:34:56", "name": "y"}]})",
     "pairedDevices[1].address: `AC:80:0A:12:34:56` is paired twice"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x", "uuids": ["nope"]}]})",
     "pairedDevices[0].uuids[0]: expected a UUID such as 2e73a4ad-332d-41fc-90e2-16bef06523f2"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                            "uuids": ["00001101-0000-1000-8000-00805f9b34fb"], "earbuds": {"model": "buds2"}}]})",
     "pairedDevices[0].uuids: earbuds publish their own service UUIDs"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x", "earbuds": {}}]})",
     "pairedDevices[0].earbuds: required key `model` is missing"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x", "earbuds": {"model": "buds9"}}]})",
     "pairedDevices[0].earbuds.model: unknown value `buds9`, expected one of `buds`, `budsPlus`, `budsLive`, "
     "`budsPro`, `buds2`, `buds2Pro`, `budsFe`, `budsCore`, `buds3`, `buds3Pro`, `buds3Fe`, `buds4`, "
     "`buds4Pro`"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                            "earbuds": {"model": "buds3", "battery": {"left": 101}}}]})",
     "pairedDevices[0].earbuds.battery.left: expected an integer from 0 to 100, found 101"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                            "earbuds": {"model": "buds3", "battery": {"case": -1}}}]})",
     "pairedDevices[0].earbuds.battery.case: expected an integer from 0 to 100, found -1"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                            "earbuds": {"model": "buds3", "battery": {"right": 50.5}}}]})",
     "pairedDevices[0].earbuds.battery.right: expected an integer from 0 to 100, found number"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x", "earbuds": {"model": "buds3", "channel": 0}}]})",
     "pairedDevices[0].earbuds.channel: expected an integer from 1 to 30, found 0"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                            "earbuds": {"model": "buds3", "placement": {"left": "pocket"}}}]})",
     "pairedDevices[0].earbuds.placement.left: unknown value `pocket`, expected one of `disconnected`, "
     "`wearing`, "
     "`idle`, `inCase`, `inClosedCase`, `unknown`"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                            "earbuds": {"model": "buds3", "firmware": {"left": "1.0"}}}]})",
     "pairedDevices[0].earbuds.firmware.left: `1.0` is not a firmware version such as R630XXU0AYE1"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                            "earbuds": {"model": "buds3", "settings": {"ambientCustom": {"left": 16}}}}]})",
     "pairedDevices[0].earbuds.settings.ambientCustom.left: expected an integer from 0 to 15, found 16"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                            "earbuds": {"model": "buds3", "settings": {"listeningMode": "loud"}}}]})",
     "pairedDevices[0].earbuds.settings.listeningMode: unknown value `loud`, expected one of `off`, `anc`, "
     "`ambient`, `adaptive`"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",
                            "earbuds": {"model": "buds3", "settings": {"volume": 3}}}]})",
     "pairedDevices[0].earbuds.settings: unknown key `volume`"},
    {R"({"audioDevices": [{"uid": "a", "name": "A", "transport": "hdmi"}]})",
     "audioDevices[0].transport: unknown value `hdmi`, expected one of `bluetooth`, `builtIn`, `usb`, "
     "`display`, "
     "`airPlay`, `virtual`, `other`"},
    {R"({"audioDevices": [{"uid": "a", "name": "A", "transport": "usb"}, {"uid": "a", "name": "B", "transport": "usb"}]})",
     "audioDevices[1].uid: `a` is used twice"},
    {R"({"audioDevices": [{"uid": "", "name": "A", "transport": "usb"}]})",
     "audioDevices[0].uid: must not be empty"},
    {R"({"audioDevices": [{"uid": "a", "name": "A", "transport": "usb", "outputs": 65}]})",
     "audioDevices[0].outputs: expected an integer from 0 to 64, found 65"},
    {R"({"defaultOutput": "BuiltInMicrophoneDevice"})",
     "defaultOutput: no audio device `BuiltInMicrophoneDevice` with outputs"},
    {R"({"defaultInput": "nowhere"})", "defaultInput: no audio device `nowhere` with inputs"},
    {R"({"defaultInput": 3})", "defaultInput: expected a string or null, found number"},
    {R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x", "earbuds": {"model": "buds3"}}],
         "audioDevices": [{"uid": "AC-80-0A-12-34-56:output", "name": "A", "transport": "bluetooth"}]})",
     "audioDevices[0].uid: `AC-80-0A-12-34-56:output` is the audio device of the earbuds AC:80:0A:12:34:56"},
};

// The last of two values would otherwise win silently, even for the address of a device.
TEST(WorldReader, RefusesAKeyGivenTwice) {
  // Repeats a key at three depths: inside adapter, inside a paired device, and at the top level.
  // The message comes from the JSON layer with a line and column, so only its shape is matched.
  for (
      const std::string_view text : {
          R"({"adapter": {"powered": true, "powered": false}})",
          R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x", "address": "AC:80:0A:12:34:57"}]})",
          R"({"pairedDevices": [], "pairedDevices": []})",
      }) {
    SCOPED_TRACE(text);
    const auto world = parse_world(text);
    ASSERT_FALSE(world.has_value());
    EXPECT_THAT(world.error().message,
                ::testing::MatchesRegex("not valid JSON: duplicate field `[a-zA-Z]+` at "
                                        "line 1 column [0-9]+"));
  }
}

// An error names what the file holds, but only the start of it, and as valid UTF-8.
TEST(WorldReader, ErrorsQuoteTheFileShortAndEscaped) {
  // Ten thousand characters is far past the quoting limit; the expected messages keep only the
  // first 64 of them, followed by a fixed three-byte marker.
  const std::string long_name(10'000, 'm');
  auto world = parse_world(
      R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x", "earbuds": {"model": ")" +
      long_name + R"("}}]})");
  ASSERT_FALSE(world.has_value());
  EXPECT_THAT(world.error().message,
              ::testing::StartsWith("pairedDevices[0].earbuds.model: unknown value `" +
                                    long_name.substr(0, 64) + "\xe2\x80\xa6`, expected one of `buds`"));

  // The lone high byte inside the key makes the JSON parser fail, and the expected message shows
  // it escaped as text, so the error itself stays valid UTF-8.
  world = parse_world("{\"adapter\": {\"pow\xe9r\": true}}");
  ASSERT_FALSE(world.has_value());
  EXPECT_EQ(
      world.error().message,
      R"(not valid JSON: syntax error while parsing object key - invalid string: ill-formed UTF-8 byte; )"
      R"(last read: '"pow\xE9r'; expected string literal at line 1 column 19)");

  // A value that fails a lookup instead of a parse is cut to 64 characters in the same way.
  world = parse_world(R"({"defaultInput": ")" + long_name + R"("})");
  ASSERT_FALSE(world.has_value());
  EXPECT_EQ(world.error().message,
            "defaultInput: no audio device `" + long_name.substr(0, 64) + "\xe2\x80\xa6` with inputs");
}

TEST(WorldReader, BadWorldsGiveClearErrors) {
  for (const auto& bad : kBadWorlds) {
    SCOPED_TRACE(bad.text);
    const auto world = parse_world(bad.text);
    ASSERT_FALSE(world.has_value());
    const std::string_view expected = bad.error;
    // Rows ending in ": " stand for JSON-layer failures whose detail varies; for these the message
    // must start with the prefix and have some text after it.
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(world.error().message.starts_with(expected)) << world.error().message;
      EXPECT_GT(world.error().message.size(), expected.size());
    } else {
      EXPECT_EQ(world.error().message, expected);
    }
  }
}

// Each test gets a folder named after the process id, so separate test processes do not collide;
// TearDown deletes the folder and whatever the test left in it.
class WorldFile : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Creates the folder on first use and writes the text byte for byte. The stream is a temporary,
  // so it is flushed and closed before the path is returned and read.
  std::filesystem::path write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_);
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("corvane-world-test-" + std::to_string(::getpid()));
};

TEST_F(WorldFile, LoadsAWorldFile) {
  const auto world = load_world(write("world.json", kFullWorld));
  ASSERT_TRUE(world.has_value()) << world.error().message;
  EXPECT_EQ(world->paired_devices.size(), 2u);
}

TEST_F(WorldFile, NamesTheFileInItsErrors) {
  const auto missing = dir_ / "missing.json";
  auto world = load_world(missing);
  ASSERT_FALSE(world.has_value());
  EXPECT_EQ(world.error().message,
            "world file " + missing.string() + ": cannot read it: No such file or directory");

  const auto bad = write("bad.json", R"({"adapter": {"powered": 1}})");
  world = load_world(bad);
  ASSERT_FALSE(world.has_value());
  EXPECT_EQ(world.error().message,
            "world file " + bad.string() + ": adapter.powered: expected true or false, found number");

  world = load_world(write("empty.json", ""));
  ASSERT_FALSE(world.has_value());
  EXPECT_TRUE(
      world.error().message.starts_with("world file " + (dir_ / "empty.json").string() + ": not valid JSON"));

  // A directory fails at reading, before any parsing.
  world = load_world(dir_);
  ASSERT_FALSE(world.has_value());
  EXPECT_TRUE(world.error().message.starts_with("world file " + dir_.string() + ": cannot read it: "));

  // One byte over the limit (1 << 20 = 1048576). Spaces alone would also be invalid JSON, so the
  // size message proves the size is checked before parsing.
  world = load_world(write("huge.json", std::string((1 << 20) + 1, ' ')));
  ASSERT_FALSE(world.has_value());
  EXPECT_EQ(world.error().message, "world file " + (dir_ / "huge.json").string() +
                                       ": more than 1048576 bytes is more than a world file can hold");
}

// Reading a FIFO would wait for a writer for ever, reading /dev/zero until memory runs out.
TEST_F(WorldFile, RefusesWhatIsNotARegularFile) {
  std::filesystem::create_directories(dir_);
  const auto fifo = dir_ / "fifo.json";
  // The FIFO is made with mkfifo, not with write(), because opening a FIFO to write blocks until a
  // reader appears.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir_ / "zero.json";
  // A path that leads to a character device through a symbolic link gets the same refusal as the
  // FIFO.
  std::filesystem::create_symlink("/dev/zero", zero);
  for (const auto& path : {fifo, zero}) {
    const auto world = load_world(path);
    ASSERT_FALSE(world.has_value());
    EXPECT_EQ(world.error().message, "world file " + path.string() + ": cannot read it: not a regular file");
  }
}

}  // namespace
}  // namespace simulator
