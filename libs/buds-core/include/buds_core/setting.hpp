#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "buds_core/enum_names.hpp"
#include "buds_core/types.hpp"

namespace buds_core {

// The kinds of earbuds setting; the service keeps at most one pending change per kind.
enum class SettingKey : std::uint8_t {
  ListeningMode,
  AncLevel,
  AmbientVolume,
  Equalizer,
  TouchLock,
  TouchHold,
  DetectConversations,
  DetectConversationsDuration,
  NoiseControlOneEarbud,
  AmbientCustom,
  Sidetone,
  AmbientDuringCalls,
  SeamlessConnection,
};

template <>
struct EnumNames<SettingKey> {
  static constexpr std::array<std::string_view, 13> wire{"listeningMode",
                                                         "ancLevel",
                                                         "ambientVolume",
                                                         "equalizer",
                                                         "touchLock",
                                                         "touchHold",
                                                         "detectConversations",
                                                         "detectConversationsDuration",
                                                         "noiseControlOneEarbud",
                                                         "ambientCustom",
                                                         "sidetone",
                                                         "ambientDuringCalls",
                                                         "seamlessConnection"};
  static constexpr std::array<std::string_view, 13> debug{"ListeningMode",
                                                          "AncLevel",
                                                          "AmbientVolume",
                                                          "Equalizer",
                                                          "TouchLock",
                                                          "TouchHold",
                                                          "DetectConversations",
                                                          "DetectConversationsDuration",
                                                          "NoiseControlOneEarbud",
                                                          "AmbientCustom",
                                                          "Sidetone",
                                                          "AmbientDuringCalls",
                                                          "SeamlessConnection"};
};

// The value types a setting can carry; which one belongs to which kind is fixed by the kind.
using SettingValue =
    std::variant<ListeningMode, std::uint8_t, EqualizerPreset, bool, TouchHoldPair, AmbientCustom>;

// One change of one earbuds setting: a kind and a value of that kind. Built only through the
// named constructors (or `make`), so the value always has the kind's type.
class Setting {
 public:
  [[nodiscard]] static Setting listening_mode(ListeningMode mode) {
    return {SettingKey::ListeningMode, mode};
  }
  [[nodiscard]] static Setting anc_level(std::uint8_t level) { return {SettingKey::AncLevel, level}; }
  [[nodiscard]] static Setting ambient_volume(std::uint8_t volume) {
    return {SettingKey::AmbientVolume, volume};
  }
  [[nodiscard]] static Setting equalizer(EqualizerPreset preset) { return {SettingKey::Equalizer, preset}; }
  // true locks the touchpads.
  [[nodiscard]] static Setting touch_lock(bool locked) { return {SettingKey::TouchLock, locked}; }
  [[nodiscard]] static Setting touch_hold(TouchHoldPair pair) { return {SettingKey::TouchHold, pair}; }
  [[nodiscard]] static Setting detect_conversations(bool on) { return {SettingKey::DetectConversations, on}; }
  [[nodiscard]] static Setting detect_conversations_duration(std::uint8_t duration) {
    return {SettingKey::DetectConversationsDuration, duration};
  }
  [[nodiscard]] static Setting noise_control_one_earbud(bool on) {
    return {SettingKey::NoiseControlOneEarbud, on};
  }
  [[nodiscard]] static Setting ambient_custom(AmbientCustom custom) {
    return {SettingKey::AmbientCustom, custom};
  }
  [[nodiscard]] static Setting sidetone(bool on) { return {SettingKey::Sidetone, on}; }
  [[nodiscard]] static Setting ambient_during_calls(bool on) { return {SettingKey::AmbientDuringCalls, on}; }
  [[nodiscard]] static Setting seamless_connection(bool on) { return {SettingKey::SeamlessConnection, on}; }

  // None when the value's type does not belong to the kind.
  [[nodiscard]] static std::optional<Setting> make(SettingKey key, SettingValue value);

  [[nodiscard]] SettingKey key() const { return key_; }
  [[nodiscard]] const SettingValue& value() const { return value_; }

  // The value as T; T must be the kind's value type.
  template <typename T>
  [[nodiscard]] const T& as() const {
    return std::get<T>(value_);
  }

  friend bool operator==(const Setting&, const Setting&) = default;

 private:
  Setting(SettingKey key, SettingValue value) : key_(key), value_(value) {}

  SettingKey key_;
  SettingValue value_;
};

// The value type index (into SettingValue) that a kind carries.
[[nodiscard]] std::size_t value_index_for(SettingKey key);

// Debug form: the kind's variant name and the value in parentheses, such as "AncLevel(4)",
// "ListeningMode(Anc)" or "TouchHold(TouchHoldPair { left: VoiceAssistant, right: Volume })".
[[nodiscard]] std::string debug_string(const Setting& setting);

}  // namespace buds_core

// Formats a Setting in its debug form.
template <>
struct fmt::formatter<buds_core::Setting> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const buds_core::Setting& setting, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(buds_core::debug_string(setting), ctx);
  }
};
