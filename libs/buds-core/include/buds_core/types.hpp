#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "buds_core/enum_names.hpp"

namespace buds_core {

// The enumerator's value is the model's index, used by every per-model table.
enum class BudsModel : std::uint8_t {
  Buds,
  BudsPlus,
  BudsLive,
  BudsPro,
  Buds2,
  Buds2Pro,
  BudsFe,
  BudsCore,
  Buds3,
  Buds3Pro,
  Buds3Fe,
  Buds4,
  Buds4Pro,
};

template <>
struct EnumNames<BudsModel> {
  static constexpr std::array<std::string_view, 13> wire{
      "buds",     "budsPlus", "budsLive", "budsPro", "buds2", "buds2Pro", "budsFe",
      "budsCore", "buds3",    "buds3Pro", "buds3Fe", "buds4", "buds4Pro"};
  static constexpr std::array<std::string_view, 13> debug{
      "Buds",     "BudsPlus", "BudsLive", "BudsPro", "Buds2", "Buds2Pro", "BudsFe",
      "BudsCore", "Buds3",    "Buds3Pro", "Buds3Fe", "Buds4", "Buds4Pro"};
};

// How a device's model was recognised.
enum class IdentificationSource : std::uint8_t { DeviceIdUuid, StatusDeviceId, Name };

template <>
struct EnumNames<IdentificationSource> {
  static constexpr std::array<std::string_view, 3> wire{"deviceIdUuid", "statusDeviceId", "name"};
  static constexpr std::array<std::string_view, 3> debug{"DeviceIdUuid", "StatusDeviceId", "Name"};
};

// Support tier: linkOnly models get connection management and no controls.
enum class Tier : std::uint8_t { Primary, Secondary, LinkOnly };

template <>
struct EnumNames<Tier> {
  static constexpr std::array<std::string_view, 3> wire{"primary", "secondary", "linkOnly"};
  static constexpr std::array<std::string_view, 3> debug{"Primary", "Secondary", "LinkOnly"};
};

enum class Feature : std::uint8_t {
  NoiseControl,
  AdaptiveMode,
  AncLevel,
  AmbientVolume,
  Equalizer,
  CaseBattery,
  ChargingState,
  TouchLock,
  TouchHoldAction,
  DetectConversations,
  NoiseControlOneEarbud,
  AmbientCustomize,
  Sidetone,
  AmbientDuringCalls,
  SeamlessConnection,
  FirmwareVersion,
};

template <>
struct EnumNames<Feature> {
  static constexpr std::array<std::string_view, 16> wire{
      "noiseControl",          "adaptiveMode",     "ancLevel",  "ambientVolume",      "equalizer",
      "caseBattery",           "chargingState",    "touchLock", "touchHoldAction",    "detectConversations",
      "noiseControlOneEarbud", "ambientCustomize", "sidetone",  "ambientDuringCalls", "seamlessConnection",
      "firmwareVersion"};
  static constexpr std::array<std::string_view, 16> debug{
      "NoiseControl",          "AdaptiveMode",     "AncLevel",  "AmbientVolume",      "Equalizer",
      "CaseBattery",           "ChargingState",    "TouchLock", "TouchHoldAction",    "DetectConversations",
      "NoiseControlOneEarbud", "AmbientCustomize", "Sidetone",  "AmbientDuringCalls", "SeamlessConnection",
      "FirmwareVersion"};
};

// Experimental features are offered only when the user allows experimental controls.
enum class Confidence : std::uint8_t { Experimental, Derived, Confirmed };

template <>
struct EnumNames<Confidence> {
  static constexpr std::array<std::string_view, 3> wire{"experimental", "derived", "confirmed"};
  static constexpr std::array<std::string_view, 3> debug{"Experimental", "Derived", "Confirmed"};
};

// What the earbuds' acknowledgement of a noise-control command carries.
enum class NoiseAck : std::uint8_t { AppliedValue, Receipt };

template <>
struct EnumNames<NoiseAck> {
  static constexpr std::array<std::string_view, 2> wire{"appliedValue", "receipt"};
  static constexpr std::array<std::string_view, 2> debug{"AppliedValue", "Receipt"};
};

// The enumerator's value is the mode's index on the wire (commands and reports).
enum class ListeningMode : std::uint8_t { Off, Anc, Ambient, Adaptive };

template <>
struct EnumNames<ListeningMode> {
  static constexpr std::array<std::string_view, 4> wire{"off", "anc", "ambient", "adaptive"};
  static constexpr std::array<std::string_view, 4> debug{"Off", "Anc", "Ambient", "Adaptive"};
};

// The enumerator's value is the preset's index in commands.
enum class EqualizerPreset : std::uint8_t { Normal, BassBoost, Soft, Dynamic, Clear, TrebleBoost, Custom };

template <>
struct EnumNames<EqualizerPreset> {
  static constexpr std::array<std::string_view, 7> wire{"normal", "bassBoost",   "soft",  "dynamic",
                                                        "clear",  "trebleBoost", "custom"};
  static constexpr std::array<std::string_view, 7> debug{"Normal", "BassBoost",   "Soft",  "Dynamic",
                                                         "Clear",  "TrebleBoost", "Custom"};
};

// Touch-and-hold action; commands send the enumerator's value plus one.
enum class TouchAction : std::uint8_t { VoiceAssistant, NoiseControl, Volume, Spotify, Other };

template <>
struct EnumNames<TouchAction> {
  static constexpr std::array<std::string_view, 5> wire{"voiceAssistant", "noiseControl", "volume", "spotify",
                                                        "other"};
  static constexpr std::array<std::string_view, 5> debug{"VoiceAssistant", "NoiseControl", "Volume",
                                                         "Spotify", "Other"};
};

// Where an earbud is; the enumerator's value is also its code in the earbuds' reports.
enum class Placement : std::uint8_t { Disconnected, Wearing, Idle, InCase, InClosedCase, Unknown };

template <>
struct EnumNames<Placement> {
  static constexpr std::array<std::string_view, 6> wire{"disconnected", "wearing",      "idle",
                                                        "inCase",       "inClosedCase", "unknown"};
  static constexpr std::array<std::string_view, 6> debug{"Disconnected", "Wearing",      "Idle",
                                                         "InCase",       "InClosedCase", "Unknown"};
};

// The touch-and-hold action of each earbud.
struct TouchHoldPair {
  TouchAction left = TouchAction::VoiceAssistant;
  TouchAction right = TouchAction::VoiceAssistant;

  friend constexpr bool operator==(const TouchHoldPair&, const TouchHoldPair&) = default;
};

// Ambient sound customisation: per-earbud ambient level and the tone.
struct AmbientCustom {
  bool enabled = false;
  std::uint8_t left = 0;
  std::uint8_t right = 0;
  std::uint8_t tone = 0;

  friend constexpr bool operator==(const AmbientCustom&, const AmbientCustom&) = default;
};

// Debug forms, such as "TouchHoldPair { left: VoiceAssistant, right: Volume }" and
// "AmbientCustom { enabled: true, left: 1, right: 2, tone: 2 }".
[[nodiscard]] std::string debug_string(const TouchHoldPair& pair);
[[nodiscard]] std::string debug_string(const AmbientCustom& custom);

}  // namespace buds_core
