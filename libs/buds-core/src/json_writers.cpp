/*
 * Converts the device data types to JSON. Each to_json replaces its target with a fresh object or
 * array and fills it under fixed camelCase keys. Nested types such as BatteryState inside
 * DeviceState convert through their own to_json when assigned. Optional members go through
 * or_null, while plain members are written as they are. The serialize_* helpers write a single
 * named member into an object the caller already owns, and the optional overloads forward to the
 * pointer overloads.
 */
#include <string>

#include "buds_core/json.hpp"

namespace buds_core {
namespace {

// Converts each element with its own conversion and keeps the input order. An empty vector gives
// an empty array, not null.
template <typename T>
[[nodiscard]] Json array_of(const std::vector<T>& values) {
  Json array = Json::array();
  for (const auto& value : values) array.push_back(Json(value));
  return array;
}

}  // namespace

void to_json(Json& json, const TouchHoldPair& pair) {
  // Assigning a new object first discards whatever the target held, so a reused Json never keeps
  // stale keys.
  json = Json::object();
  json["left"] = pair.left;
  json["right"] = pair.right;
}

void to_json(Json& json, const AmbientCustom& custom) {
  json = Json::object();
  json["enabled"] = custom.enabled;
  json["left"] = custom.left;
  json["right"] = custom.right;
  json["tone"] = custom.tone;
}

void to_json(Json& json, const Charging& charging) {
  json = Json::object();
  json["left"] = charging.left;
  json["right"] = charging.right;
  // The member is case_ because case is a C++ keyword; the JSON key is plain "case".
  json["case"] = charging.case_;
}

void to_json(Json& json, const TouchGestures& gestures) {
  json = Json::object();
  json["tap"] = gestures.tap;
  json["doubleTap"] = gestures.doubleTap;
  json["tripleTap"] = gestures.tripleTap;
  json["touchAndHold"] = gestures.touchAndHold;
  json["doubleTapCall"] = gestures.doubleTapCall;
  json["touchAndHoldCall"] = gestures.touchAndHoldCall;
}

void to_json(Json& json, const FirmwareVersions& firmware) {
  json = Json::object();
  json["left"] = or_null(firmware.left);
  json["right"] = or_null(firmware.right);
}

void to_json(Json& json, const BatteryState& battery) {
  json = Json::object();
  json["left"] = or_null(battery.left);
  json["right"] = or_null(battery.right);
  json["case"] = or_null(battery.case_);
  // caseIsCurrent is not optional and is always written, unlike the levels around it.
  json["caseIsCurrent"] = battery.caseIsCurrent;
  json["charging"] = or_null(battery.charging);
  json["placementLeft"] = or_null(battery.placementLeft);
  json["placementRight"] = or_null(battery.placementRight);
}

void to_json(Json& json, const DeviceSettings& s) {
  json = Json::object();
  json["listeningMode"] = or_null(s.listeningMode);
  json["ancLevel"] = or_null(s.ancLevel);
  json["ambientVolume"] = or_null(s.ambientVolume);
  json["equalizer"] = or_null(s.equalizer);
  json["touchLocked"] = or_null(s.touchLocked);
  json["touchGestures"] = or_null(s.touchGestures);
  json["touchHold"] = or_null(s.touchHold);
  json["detectConversations"] = or_null(s.detectConversations);
  json["detectConversationsDuration"] = or_null(s.detectConversationsDuration);
  json["noiseControlOneEarbud"] = or_null(s.noiseControlOneEarbud);
  json["ambientCustom"] = or_null(s.ambientCustom);
  json["sidetone"] = or_null(s.sidetone);
  json["ambientDuringCalls"] = or_null(s.ambientDuringCalls);
  json["seamlessConnection"] = or_null(s.seamlessConnection);
}

void to_json(Json& json, const Setting& setting) {
  json = Json::object();
  json["kind"] = setting.key();
  // The "value" member takes whatever type the setting currently holds, converted by that type's
  // own conversion, so its JSON shape depends on "kind".
  std::visit([&](const auto& value) { json["value"] = value; }, setting.value());
}

void to_json(Json& json, const Capabilities& caps) {
  json = Json::object();
  json["model"] = caps.model;
  json["tier"] = caps.tier;
  Json features = Json::array();
  // Each feature becomes an object holding its feature and confidence, in the same order as
  // caps.features.
  for (const auto& support : caps.features) {
    Json entry = Json::object();
    entry["feature"] = support.feature;
    entry["confidence"] = support.confidence;
    features.push_back(std::move(entry));
  }
  json["features"] = std::move(features);
  json["listeningModes"] = array_of(caps.listeningModes);
  // These two may be null, whereas the list fields above and below are always arrays, possibly
  // empty.
  json["ancLevels"] = or_null(caps.ancLevels);
  json["ambientVolumeMax"] = or_null(caps.ambientVolumeMax);
  json["eqPresets"] = array_of(caps.eqPresets);
  json["touchActions"] = array_of(caps.touchActions);
  json["noiseAck"] = caps.noiseAck;
}

void to_json(Json& json, const DeviceState& state) {
  json = Json::object();
  json["model"] = state.model;
  json["battery"] = state.battery;
  json["settings"] = state.settings;
  Json pending = Json::array();
  // Only the setting of each pending entry is written, wrapped as {"setting": ...}.
  for (const auto& p : state.pending) {
    Json entry = Json::object();
    entry["setting"] = p.setting;
    pending.push_back(std::move(entry));
  }
  json["pending"] = std::move(pending);
  json["firmware"] = or_null(state.firmware);
  json["synchronized"] = state.synchronized;
  json["reportedModel"] = or_null(state.reportedModel);
}

void to_json(Json& json, const StateFields& fields) {
  json = Json::array();
  // Each field is converted on its own, so the array keeps the container's iteration order.
  for (const auto field : fields) json.push_back(Json(field));
}

// Gives the same object as assigning the Setting to a Json, that is, kind plus value.
Json serialize_setting(const Setting& setting) { return Json(setting); }

void serialize_listening_mode_field(Json& object, std::string_view key, ListeningMode mode) {
  // An existing member with the same key is overwritten.
  object[std::string(key)] = mode;
}

void serialize_model_field(Json& object, std::string_view key, const std::optional<BudsModel>& model) {
  object[std::string(key)] = or_null(model);
}

void serialize_capabilities_field(Json& object, const std::optional<Capabilities>& capabilities) {
  // Forwards to the pointer overload, so an empty optional and a null pointer both produce
  // "capabilities": null.
  serialize_capabilities_field(object, capabilities ? &*capabilities : nullptr);
}

void serialize_capabilities_field(Json& object, const Capabilities* capabilities) {
  // The key is always written, with null when there are no capabilities, so readers can rely on it
  // being present.
  object["capabilities"] = capabilities ? Json(*capabilities) : Json(nullptr);
}

void serialize_device_field(Json& object, const std::optional<DeviceState>& state) {
  serialize_device_field(object, state ? &*state : nullptr);
}

void serialize_device_field(Json& object, const DeviceState* state) {
  // The same rule applies under "device": the key is always present, with null when there is no
  // state.
  object["device"] = state ? Json(*state) : Json(nullptr);
}

}  // namespace buds_core
