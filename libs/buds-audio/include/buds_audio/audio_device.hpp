#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "buds_audio/audio_transport.hpp"

namespace buds_audio {

// One audio device as the router and the service see it.
struct AudioDevice {
  std::string uid;
  std::string name;
  // "AA:BB:CC:DD:EE:FF", found in the UID; only ever present for Bluetooth devices.
  std::optional<std::string> address;
  bool has_output = false;
  bool has_input = false;
  // Some process is doing audio input or output on the device.
  bool running = false;
  AudioTransport transport = AudioTransport::Other;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

namespace audio_device {

// The Bluetooth address inside a device UID, as six upper-case hex pairs joined by colons. The
// text is read as UTF-8 (invalid bytes count as U+FFFD); positions count characters, not bytes.
[[nodiscard]] std::optional<std::string> address_from_text(std::string_view text);

}  // namespace audio_device
}  // namespace buds_audio
