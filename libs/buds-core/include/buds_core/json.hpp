#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "buds_core/capabilities.hpp"
#include "buds_core/enum_names.hpp"
#include "buds_core/json_text.hpp"
#include "buds_core/setting.hpp"
#include "buds_core/state.hpp"
#include "buds_core/types.hpp"

// JSON forms of the earbuds types. Writers produce nlohmann::ordered_json with every key in
// declaration order and absent values as null; the setting readers check form and width only
// (whether a value suits the model is commands::encode's job).
namespace buds_core {

// The value, or null when it is absent.
template <typename T>
[[nodiscard]] Json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

// Every named enumeration is written as its wire name (never as its number).
template <NamedEnum E>
void to_json(Json& json, E value) {
  json = wire_name(value);
}

void to_json(Json& json, const TouchHoldPair& pair);
void to_json(Json& json, const AmbientCustom& custom);
void to_json(Json& json, const Charging& charging);
void to_json(Json& json, const TouchGestures& gestures);
void to_json(Json& json, const FirmwareVersions& firmware);
void to_json(Json& json, const BatteryState& battery);
void to_json(Json& json, const DeviceSettings& settings);
void to_json(Json& json, const Setting& setting);
void to_json(Json& json, const Capabilities& capabilities);
void to_json(Json& json, const DeviceState& state);
// The names of the changed fields, in order, such as ["battery","pending"].
void to_json(Json& json, const StateFields& fields);

// {"kind": kind name, "value": the value in its kind's form}.
[[nodiscard]] Json serialize_setting(const Setting& setting);

// Entry writers: each sets one key of the enclosing object the caller is writing.
void serialize_listening_mode_field(Json& object, std::string_view key, ListeningMode mode);
void serialize_model_field(Json& object, std::string_view key, const std::optional<BudsModel>& model);
// "capabilities": the object, or null.
void serialize_capabilities_field(Json& object, const std::optional<Capabilities>& capabilities);
void serialize_capabilities_field(Json& object, const Capabilities* capabilities);
// "device": the object, or null.
void serialize_device_field(Json& object, const std::optional<DeviceState>& state);
void serialize_device_field(Json& object, const DeviceState* state);

// Reads {"kind", "value"} (either key order, other keys ignored) or ["kind", value] from an
// already parsed value.
[[nodiscard]] std::expected<Setting, JsonReadError> setting_from_value(const Json& value);
// The same over JSON text; only white space may follow the setting. Duplicate keys are errors.
[[nodiscard]] std::expected<Setting, JsonReadError> setting_from_json(std::string_view text);
// A kind: its name as a string, or an object whose one key is the name with a null value.
[[nodiscard]] std::expected<SettingKey, JsonReadError> setting_key_from_value(const Json& value);
// The value of an already known kind.
[[nodiscard]] std::expected<Setting, JsonReadError> setting_value_for_key(SettingKey key, const Json& value);
// A listening mode: its name as a string, or an object whose one key is the name with a null value.
[[nodiscard]] std::expected<ListeningMode, JsonReadError> listening_mode_from_value(const Json& value);

}  // namespace buds_core
