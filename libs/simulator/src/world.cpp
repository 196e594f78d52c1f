/*
 * Provides the default simulated world: one set of earbuds, paired but not connected, beside a
 * built-in speaker and microphone that are the default output and input.
 */
#include "simulator/world.hpp"

#include <buds_audio_platform/control.hpp>

namespace simulator {

using buds_core::ListeningMode;
using buds_core::Placement;
using buds_core::TouchAction;

std::string earbuds_audio_uid(std::string_view address) {
  return buds_audio::coreaudio::control::bluetooth_audio_device(address, {}).uid;
}

// Neither device is running. Each has one stream in a single direction, which makes them the
// devices built_in picks as fallbacks.
std::vector<AudioDeviceSpec> built_in_audio_devices() {
  return {
      AudioDeviceSpec{.uid = "BuiltInSpeakerDevice",
                      .name = "MacBook Pro Speakers",
                      .transport = AudioTransportKind::BuiltIn,
                      .outputs = 1,
                      .inputs = 0,
                      .running = false},
      AudioDeviceSpec{.uid = "BuiltInMicrophoneDevice",
                      .name = "MacBook Pro Microphone",
                      .transport = AudioTransportKind::BuiltIn,
                      .outputs = 0,
                      .inputs = 1,
                      .running = false},
  };
}

World default_world() {
  // The earbuds start disconnected, so no earbud audio device exists until a link comes up;
  // settings not set here keep EarbudsState's defaults.
  EarbudsConfig buds{.model = buds_core::BudsModel::Buds3Pro,
                     .name = "Galaxy Buds3 Pro (3F9B)",
                     .address = "AC:80:0A:5E:3F:9B",
                     .channel = 2,
                     .answers = true,
                     .announces_status = true,
                     .state = {}};
  buds.state.battery = {.left = 82, .right = 78, .case_ = 64};
  buds.state.placement = {.left = Placement::Wearing, .right = Placement::Wearing};
  buds.state.firmware = {.left = "R630XXU0AYE1", .right = "R630XXU0AYE1"};
  buds.state.settings.listeningMode = ListeningMode::Anc;
  buds.state.settings.ancLevel = 2;
  buds.state.settings.touchHold = {.left = TouchAction::NoiseControl, .right = TouchAction::NoiseControl};

  World world;
  // The paired entry repeats the earbuds' name and address; make_earbuds writes these over the
  // config's copies in any case.
  world.paired_devices.push_back(PairedDeviceSpec{
      .address = buds.address, .name = buds.name, .connected = false, .uuids = {}, .earbuds = buds});
  world.audio_devices = built_in_audio_devices();
  world.default_output = "BuiltInSpeakerDevice";
  world.default_input = "BuiltInMicrophoneDevice";
  return world;
}

}  // namespace simulator
