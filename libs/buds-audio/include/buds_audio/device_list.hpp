#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "buds_audio/audio_device.hpp"

namespace buds_audio::platform::macos {

// One element of the shim's device list as written; other keys ("objectId") are read over.
struct RawDevice {
  std::string uid;
  std::string name;
  std::string transport;
  std::uint32_t outputs = 0;
  std::uint32_t inputs = 0;
  bool running = false;

  friend bool operator==(const RawDevice&, const RawDevice&) = default;
};

// A JSON array of RawDevice objects (or of six-element arrays in field order). The error is the
// reader's message, with " at line {} column {}" when it knows the position.
[[nodiscard]] std::expected<std::vector<RawDevice>, std::string> parse_raw_devices(std::string_view text);

// The Bluetooth address is looked for in the UID only when the transport is exactly "bluetooth".
[[nodiscard]] AudioDevice to_audio_device(RawDevice raw);

[[nodiscard]] std::expected<std::vector<AudioDevice>, std::string> parse_device_list(std::string_view text);

}  // namespace buds_audio::platform::macos
