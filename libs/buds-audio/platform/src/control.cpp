/*
 * Exposes the control API that shapes the modeled device system. Each function forwards to the
 * AudioSystem singleton, which takes its own lock. Only bluetooth_audio_device does work of its
 * own, building a device spec from a Bluetooth address.
 */
#include "buds_audio_platform/control.hpp"

#include "audio_system.hpp"
#include "strings.hpp"

namespace buds_audio::coreaudio::control {

using detail::AudioSystem;

// The UID is the address with ':' and '_' turned into '-', plus ":output", e.g. "AA:BB_CC" becomes
// "AA-BB-CC:output". The spec has Bluetooth transport and one stream in each direction.
DeviceSpec bluetooth_audio_device(std::string_view address, std::string name) {
  std::string uid(address);
  for (char& c : uid) {
    if (c == ':' || c == '_') c = '-';
  }
  uid += ":output";
  return {std::move(uid), std::move(name), kAudioDeviceTransportTypeBluetooth, 1, 1, false, std::nullopt};
}

std::expected<AudioObjectID, std::string> add_device(DeviceSpec spec) {
  return AudioSystem::instance().add_device(std::move(spec));
}

bool remove_device(std::string_view uid) { return AudioSystem::instance().remove_device(uid); }

bool set_default_device(bool input, std::optional<std::string_view> uid) {
  return AudioSystem::instance().set_default_device(input, uid);
}

std::optional<std::string> default_device_uid(bool input) {
  return AudioSystem::instance().default_device_uid(input);
}

bool set_streams(std::string_view uid, UInt32 output_streams, UInt32 input_streams) {
  return AudioSystem::instance().set_streams(uid, output_streams, input_streams);
}

bool set_running(std::string_view uid, bool running) {
  return AudioSystem::instance().set_running(uid, running);
}

std::vector<DeviceInfo> devices() { return AudioSystem::instance().devices(); }

void fail(AudioObjectPropertySelector selector, OSStatus status, std::optional<std::string> uid) {
  AudioSystem::instance().fail(selector, status, std::move(uid));
}

void clear_failures() { AudioSystem::instance().clear_failures(); }

// Counts strings created and not yet fully released, so a caller can check that every received
// string was released.
std::size_t live_strings() { return detail::live_strings(); }

std::size_t listener_count() { return AudioSystem::instance().listener_count(); }

void flush_notifications() { AudioSystem::instance().flush_notifications(); }

void reset() { AudioSystem::instance().reset(); }

}  // namespace buds_audio::coreaudio::control
