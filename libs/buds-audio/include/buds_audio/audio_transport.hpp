#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "buds_core/enum_names.hpp"

namespace buds_audio {

enum class AudioTransport : std::uint8_t { Bluetooth, BuiltIn, Usb, Display, AirPlay, Virtual, Other };

}  // namespace buds_audio

// The wire names are the ones the shim writes for each transport.
template <>
struct buds_core::EnumNames<buds_audio::AudioTransport> {
  static constexpr std::array<std::string_view, 7> wire{"bluetooth", "builtIn", "usb",  "display",
                                                        "airPlay",   "virtual", "other"};
  static constexpr std::array<std::string_view, 7> debug{"Bluetooth", "BuiltIn", "Usb",  "Display",
                                                         "AirPlay",   "Virtual", "Other"};
};

namespace buds_audio {

// Found by argument-dependent lookup: log fields print the debug name, JSON the wire name.
using buds_core::debug_name;
using buds_core::wire_name;

// Exact, case-sensitive; any name not listed is Other.
[[nodiscard]] constexpr AudioTransport transport_from_wire_name(std::string_view name) {
  return buds_core::from_wire_name<AudioTransport>(name).value_or(AudioTransport::Other);
}

}  // namespace buds_audio
