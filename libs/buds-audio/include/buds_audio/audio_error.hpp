#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "buds_core/enum_names.hpp"

namespace buds_audio {

enum class AudioErrorKind : std::uint8_t { NoSoundServer, DeviceNotFound, Unsupported, System };

}  // namespace buds_audio

template <>
struct buds_core::EnumNames<buds_audio::AudioErrorKind> {
  static constexpr std::array<std::string_view, 4> debug{"NoSoundServer", "DeviceNotFound", "Unsupported",
                                                         "System"};
};

namespace buds_audio {

// Found by argument-dependent lookup, so log fields print the kind's debug name.
using buds_core::debug_name;

// An error of the audio subsystem; every kind but DeviceNotFound carries a text.
struct AudioError {
  AudioErrorKind kind = AudioErrorKind::System;
  std::string detail;

  [[nodiscard]] static AudioError no_sound_server(std::string detail) {
    return {AudioErrorKind::NoSoundServer, std::move(detail)};
  }
  [[nodiscard]] static AudioError device_not_found() { return {AudioErrorKind::DeviceNotFound, {}}; }
  [[nodiscard]] static AudioError unsupported(std::string detail) {
    return {AudioErrorKind::Unsupported, std::move(detail)};
  }
  [[nodiscard]] static AudioError system(std::string detail) {
    return {AudioErrorKind::System, std::move(detail)};
  }

  // The display text, e.g. "audio system error: OSStatus -50".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const AudioError&, const AudioError&) = default;
};

}  // namespace buds_audio

// Formats as the display text.
template <>
struct fmt::formatter<buds_audio::AudioError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const buds_audio::AudioError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
