#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/simulated_earbuds.hpp"

namespace simulator {

// The environment variable that names the world file; the program reads it and passes the path.
inline constexpr std::string_view kWorldEnvironmentVariable = "CORVANE_SIM_WORLD";

struct AdapterSpec {
  bool powered = true;
  // False: the user denied this program Bluetooth access.
  bool authorised = true;
  // How many of the system's paired-device queries it answers at once; the later ones wait
  // until a world edit raises the number past them or removes it. None: every query answered.
  std::optional<std::uint32_t> paired_queries_answered;

  friend bool operator==(const AdapterSpec&, const AdapterSpec&) = default;
};

// One paired Bluetooth device; with `earbuds` a simulated pair of Galaxy Buds.
struct PairedDeviceSpec {
  // "AA:BB:CC:DD:EE:FF".
  std::string address;
  std::string name;
  // The link is up when the world starts.
  bool connected = false;
  // Service-class UUIDs of a device that is not earbuds (earbuds publish their own).
  std::vector<std::string> uuids;
  // The earbuds' settings; their name and address are the device's.
  std::optional<EarbudsConfig> earbuds;
  // The system says the link is down while it is up.
  bool link_under_reported = false;
  // How often the earbuds closed their control channel themselves: a watched world file that
  // raises it makes them close the channels open at that moment.
  std::uint32_t channel_closes = 0;

  friend bool operator==(const PairedDeviceSpec&, const PairedDeviceSpec&) = default;
};

// How an audio device is attached, with the names the audio shim uses.
enum class AudioTransportKind : std::uint8_t { Bluetooth, BuiltIn, Usb, Display, AirPlay, Virtual, Other };

inline constexpr std::array<std::string_view, 7> audio_transport_wire_names{
    "bluetooth", "builtIn", "usb", "display", "airPlay", "virtual", "other"};
inline constexpr std::array<std::string_view, 7> audio_transport_debug_names{
    "Bluetooth", "BuiltIn", "Usb", "Display", "AirPlay", "Virtual", "Other"};

struct AudioDeviceSpec {
  std::string uid;
  std::string name;
  AudioTransportKind transport = AudioTransportKind::BuiltIn;
  std::uint32_t outputs = 0;
  std::uint32_t inputs = 0;
  bool running = false;

  friend bool operator==(const AudioDeviceSpec&, const AudioDeviceSpec&) = default;
};

struct World {
  AdapterSpec adapter{};
  std::vector<PairedDeviceSpec> paired_devices;
  std::vector<AudioDeviceSpec> audio_devices;
  // UIDs of the default devices; none means no default in that direction.
  std::optional<std::string> default_output;
  std::optional<std::string> default_input;

  friend bool operator==(const World&, const World&) = default;
};

// Why a world file was refused: "<where>: <what>", such as
// "pairedDevices[0].earbuds.model: unknown model `buds9`".
struct WorldError {
  std::string message;

  friend bool operator==(const WorldError&, const WorldError&) = default;
};

// The UID of the audio device the earbuds bring with their link, such as
// "AC-80-0A-5E-3F-9B:output" for the address AC:80:0A:5E:3F:9B.
[[nodiscard]] std::string earbuds_audio_uid(std::string_view address);

// One paired pair of Galaxy Buds3 Pro, the built-in speakers and the built-in microphone.
[[nodiscard]] World default_world();
// The built-in speakers and microphone that a world without audio devices gets.
[[nodiscard]] std::vector<AudioDeviceSpec> built_in_audio_devices();

// A world file is one JSON object; every key may be left out and unknown keys are refused:
//   {"adapter": {"powered": true, "authorised": true, "pairedQueriesAnswered": 0},
//    "pairedDevices": [{"address": "AC:80:0A:5E:3F:9B", "name": "Galaxy Buds3 Pro (3F9B)",
//                       "connected": false, "linkUnderReported": false, "channelCloses": 0,
//                       "uuids": [],
//                       "earbuds": {"model": "buds3Pro", "channel": 2, "answers": true,
//                                   "announcesStatus": true, "silent": false,
//                                   "controlUuidOnly": false, "deviceCode": 340,
//                                   "appliesInstead": {"listeningMode": "ambient"},
//                                   "battery": {"left": 82, "right": 78, "case": 64},
//                                   "placement": {"left": "wearing", "right": "wearing"},
//                                   "charging": {"left": false, "right": false, "case": false},
//                                   "firmware": {"left": "R630XXU0AYE1", "right": "R630XXU0AYE1"},
//                                   "settings": {"listeningMode": "anc", "ancLevel": 2, ...}}}],
//    "audioDevices": [{"uid": "BuiltInSpeakerDevice", "name": "MacBook Pro Speakers",
//                      "transport": "builtIn", "outputs": 1, "inputs": 0, "running": false}],
//    "defaultOutput": "BuiltInSpeakerDevice", "defaultInput": null}
// Without "audioDevices" the world has the built-in speakers and microphone; without a default
// key the default is the first device with streams that way, and null means none. A default may
// also name the audio device of earbuds whose link is up ("AC-80-0A-5E-3F-9B:output").
// The test knobs: "linkUnderReported" makes the system report the link down while it is up;
// "silent" earbuds open their control channel but never answer; "controlUuidOnly" earbuds
// publish the control service's UUID alone; "deviceCode" (0 to 65535) is the code the earbuds
// name themselves by in their vendor UUID and full status, instead of their model's;
// "appliesInstead" maps setting kinds to the value the earbuds apply whatever value of that kind
// they are asked for (a value the model takes, in the setting's JSON form);
// "pairedQueriesAnswered" (0 to 4294967295) is how many queries of the paired-device list the
// system answers, counted from the world's start (the program lists the paired devices with one
// and looks a device up with another, for each connection-state query, link change or channel
// opening); each later one waits until a world edit raises the number past it or takes the key
// out. A query held on the Bluetooth thread lets that thread run its other work meanwhile, and a
// query it makes then is answered at once and not counted, so a later listing can overtake a
// held one.
[[nodiscard]] std::expected<World, WorldError> parse_world(std::string_view text);
[[nodiscard]] std::expected<World, WorldError> load_world(const std::filesystem::path& path);

[[nodiscard]] constexpr std::string_view wire_name(AudioTransportKind transport) {
  return audio_transport_wire_names[static_cast<std::size_t>(transport)];
}
[[nodiscard]] constexpr std::string_view debug_name(AudioTransportKind transport) {
  return audio_transport_debug_names[static_cast<std::size_t>(transport)];
}

}  // namespace simulator
