#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace buds_audio {

enum class AudioTransport : std::uint8_t { Bluetooth, BuiltIn, Usb, Display, AirPlay, Virtual, Other };

// The names the shim writes for each transport.
inline constexpr std::array<std::string_view, 7> audio_transport_wire_names{
    "bluetooth", "builtIn", "usb", "display", "airPlay", "virtual", "other"};
inline constexpr std::array<std::string_view, 7> audio_transport_debug_names{
    "Bluetooth", "BuiltIn", "Usb", "Display", "AirPlay", "Virtual", "Other"};

[[nodiscard]] constexpr std::string_view wire_name(AudioTransport transport) {
  return audio_transport_wire_names[static_cast<std::size_t>(transport)];
}
[[nodiscard]] constexpr std::string_view debug_name(AudioTransport transport) {
  return audio_transport_debug_names[static_cast<std::size_t>(transport)];
}

// Exact, case-sensitive; any name not listed is Other.
[[nodiscard]] constexpr AudioTransport transport_from_wire_name(std::string_view name) {
  for (std::size_t i = 0; i < audio_transport_wire_names.size(); ++i) {
    if (audio_transport_wire_names[i] == name) return static_cast<AudioTransport>(i);
  }
  return AudioTransport::Other;
}

}  // namespace buds_audio
