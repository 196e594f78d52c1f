#pragma once

#include <buds_core/enum_names.hpp>
#include <buds_core/types.hpp>
#include <cstdint>
#include <optional>

// How setting values are written on the wire, in commands and in reports alike.
namespace simulator::wire {

inline std::uint8_t listening_mode_byte(buds_core::ListeningMode mode) {
  return static_cast<std::uint8_t>(buds_core::enum_index(mode));
}

inline std::uint8_t equalizer_byte(buds_core::EqualizerPreset preset) {
  return static_cast<std::uint8_t>(buds_core::enum_index(preset));
}

// voiceAssistant 1 .. spotify 4; other has no code of its own and is written as 0.
inline std::uint8_t touch_action_code(buds_core::TouchAction action) {
  return action == buds_core::TouchAction::Other
             ? 0
             : static_cast<std::uint8_t>(buds_core::enum_index(action) + 1);
}

inline std::optional<buds_core::ListeningMode> listening_mode_from_byte(std::uint8_t byte) {
  if (byte > buds_core::enum_index(buds_core::ListeningMode::Adaptive)) return std::nullopt;
  return static_cast<buds_core::ListeningMode>(byte);
}

inline std::optional<buds_core::EqualizerPreset> equalizer_from_byte(std::uint8_t byte) {
  if (byte > buds_core::enum_index(buds_core::EqualizerPreset::Custom)) return std::nullopt;
  return static_cast<buds_core::EqualizerPreset>(byte);
}

// Only the four actions a command can name.
inline std::optional<buds_core::TouchAction> touch_action_from_code(std::uint8_t code) {
  if (code < 1 || code > buds_core::enum_index(buds_core::TouchAction::Spotify) + 1) return std::nullopt;
  return static_cast<buds_core::TouchAction>(code - 1);
}

inline std::uint8_t flag_byte(bool on) { return on ? 1 : 0; }

// Some switches are written as "off" flags: 0 when on.
inline std::uint8_t inverted_flag_byte(bool on) { return on ? 0 : 1; }

// A 0/1 byte; anything else is no value.
inline std::optional<bool> flag_from_byte(std::uint8_t byte) {
  if (byte > 1) return std::nullopt;
  return byte == 1;
}

}  // namespace simulator::wire
