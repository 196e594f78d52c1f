#pragma once

// Control of the process-wide stand-in audio system, for tests and for the simulated world.
// Every change notifies the property listeners on the stand-in's notification thread, once per
// changed property: the device list, the default output device, the default input device.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_audio_platform/core_audio.hpp"

namespace buds_audio::coreaudio::control {

struct DeviceSpec {
  std::string uid;
  std::string name;
  UInt32 transport = kAudioDeviceTransportTypeBuiltIn;
  UInt32 output_streams = 0;
  UInt32 input_streams = 0;
  bool running = false;
  // A fixed object id; otherwise the next unused one.
  std::optional<AudioObjectID> object_id;
};

struct DeviceInfo {
  AudioObjectID object_id = kAudioObjectUnknown;
  std::string uid;
  std::string name;
  UInt32 transport = 0;
  UInt32 output_streams = 0;
  UInt32 input_streams = 0;
  bool running = false;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// The device that Bluetooth earbuds bring when their link comes up: UID "<address>:output" with
// the address's separators written as '-' (so "00:1A:7D:DA:71:13" gives "00-1A-7D-DA-71-13:output"),
// one output stream and one input stream, not running.
[[nodiscard]] DeviceSpec bluetooth_audio_device(std::string_view address, std::string name);

// Appends the device to the device list. Fails when the UID or the object id is taken already,
// or the object id is that of no device (0) or of the system object (1). The defaults stay as
// they are.
[[nodiscard]] std::expected<AudioObjectID, std::string> add_device(DeviceSpec spec);

// Removes the device. When it was a default device, that default moves to the first remaining
// device with streams in its direction, or to none. False when no device has the UID.
bool remove_device(std::string_view uid);

// Makes the device the default output (input false) or input device; none clears the default.
// False when no device has the UID or it has no streams in that direction.
bool set_default_device(bool input, std::optional<std::string_view> uid);
[[nodiscard]] std::optional<std::string> default_device_uid(bool input);

// Changes a device's stream counts. A default device that loses its streams in the default's
// direction hands the default on as remove_device does.
bool set_streams(std::string_view uid, UInt32 output_streams, UInt32 input_streams);
bool set_running(std::string_view uid, bool running);

[[nodiscard]] std::vector<DeviceInfo> devices();

// Makes every call that reads, sizes or writes the property fail with the status: on the device
// with the UID, or on any object when no UID is given. Stays until clear_failures or reset.
void fail(AudioObjectPropertySelector selector, OSStatus status,
          std::optional<std::string> uid = std::nullopt);
void clear_failures();

// Strings made by the stand-in and not released yet.
[[nodiscard]] std::size_t live_strings();
// Property listeners installed so far; reset keeps them, as a process keeps its listeners.
[[nodiscard]] std::size_t listener_count();

// Returns once every notification raised before the call has been delivered. Does nothing when
// called from a listener.
void flush_notifications();

// Delivers the pending notifications, then forgets every device, default and failure without
// notifying anyone. Object ids start again from the first one.
void reset();

}  // namespace buds_audio::coreaudio::control
