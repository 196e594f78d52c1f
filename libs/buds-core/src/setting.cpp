/*
 * Ties each SettingKey to the SettingValue alternative it must hold, and renders a Setting as text
 * for debugging. value_index_for gives that alternative's index, Setting::make refuses any key and
 * value that disagree, and debug_string prints the key's debug name with the value in parentheses.
 */
#include "buds_core/setting.hpp"

#include <fmt/format.h>

namespace buds_core {

std::size_t value_index_for(SettingKey key) {
  // Builds a default T into a SettingValue and takes its index, so the mapping follows the
  // variant's declared order. E.g. AncLevel gets the index of std::uint8_t.
  constexpr auto index_of = []<typename T>() { return SettingValue(T{}).index(); };
  switch (key) {
    case SettingKey::ListeningMode:
      return index_of.operator()<ListeningMode>();
    case SettingKey::Equalizer:
      return index_of.operator()<EqualizerPreset>();
    case SettingKey::AncLevel:
    case SettingKey::AmbientVolume:
    case SettingKey::DetectConversationsDuration:
      return index_of.operator()<std::uint8_t>();
    case SettingKey::TouchHold:
      return index_of.operator()<TouchHoldPair>();
    case SettingKey::AmbientCustom:
      return index_of.operator()<AmbientCustom>();
    case SettingKey::TouchLock:
    case SettingKey::DetectConversations:
    case SettingKey::NoiseControlOneEarbud:
    case SettingKey::Sidetone:
    case SettingKey::AmbientDuringCalls:
    case SettingKey::SeamlessConnection:
      // The on/off keys leave the switch and share the bool index returned below.
      break;
  }
  return index_of.operator()<bool>();
}

std::optional<Setting> Setting::make(SettingKey key, SettingValue value) {
  // A key outside the enum's range, or a value of the wrong alternative (such as a bool for
  // AncLevel), gives nullopt.
  if (enum_index(key) >= enum_count<SettingKey> || value.index() != value_index_for(key)) return std::nullopt;
  return Setting(key, value);
}

std::string debug_string(const Setting& setting) {
  const auto value = std::visit(
      []<typename T>(const T& v) -> std::string {
        if constexpr (std::is_same_v<T, std::uint8_t>) {
          // Cast so that a byte prints as a number. E.g. 3 prints as "3".
          return fmt::format("{}", static_cast<unsigned>(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_enum_v<T>) {
          return std::string(debug_name(v));
        } else {
          // Record values such as TouchHoldPair go to their own debug_string overload.
          return debug_string(v);
        }
      },
      setting.value());
  return fmt::format("{}({})", debug_name(setting.key()), value);
}

}  // namespace buds_core
