#pragma once

#include <buds_audio_platform/control.hpp>
#include <optional>
#include <string>

namespace simulator::testing {

// The stand-in audio system's device with this uid, if it has one.
inline std::optional<buds_audio::coreaudio::control::DeviceInfo> audio_device(const std::string& uid) {
  for (auto& device : buds_audio::coreaudio::control::devices()) {
    if (device.uid == uid) return device;
  }
  return std::nullopt;
}

}  // namespace simulator::testing
