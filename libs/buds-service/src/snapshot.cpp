/*
 * Turns the service's snapshot and its parts into JSON objects with camelCase keys, for whoever
 * reads the service's state. Each to_json starts from an empty object and fills its keys one by
 * one; nested parts go through the other overloads here or through helpers from buds_core and the
 * automation JSON code. Optional members pass through or_null, and the handoff, which has no
 * to_json here, is written as an explicit null when absent.
 */
#include "buds_service/snapshot.hpp"

#include "buds_core/json.hpp"
#include "buds_service/automation_json.hpp"

namespace buds_service {

void to_json(Json& json, const DeviceSummary& summary) {
  // Assigning a fresh object drops whatever the target held, so a reused Json ends up with only
  // these keys.
  json = Json::object();
  json["id"] = summary.id;
  json["name"] = summary.name;
  json["model"] = or_null(summary.model);
  json["modelName"] = or_null(summary.model_name);
  json["identifiedBy"] = or_null(summary.identified_by);
  json["tier"] = or_null(summary.tier);
  json["connected"] = or_null(summary.connected);
  json["preferred"] = summary.preferred;
}

void to_json(Json& json, const PlatformInfo& platform) {
  json = Json::object();
  json["os"] = platform.os;
  json["bluetoothBackend"] = platform.bluetooth_backend;
  json["bluetooth"] = platform.bluetooth;
  json["audioBackend"] = platform.audio_backend;
  json["audio"] = platform.audio;
  json["manualReleaseSteps"] = platform.manual_release_steps;
}

void to_json(Json& json, const LastRoute& route) {
  json = Json::object();
  json["output"] = route.output;
  json["input"] = route.input;
}

void to_json(Json& json, const AudioStatus& status) {
  json = Json::object();
  json["earbudsPresent"] = status.earbuds_present;
  json["outputIsEarbuds"] = status.output_is_earbuds;
  json["inputIsEarbuds"] = status.input_is_earbuds;
  json["earbudsInUse"] = or_null(status.earbuds_in_use);
  json["lastRoute"] = or_null(status.last_route);
  json["error"] = or_null(status.error);
}

Json serialize_devices(const std::vector<DeviceSummary>& devices) {
  Json list = Json::array();
  // Json(summary) goes through the DeviceSummary overload above; the list keeps the vector's
  // order, and an empty vector gives an empty array.
  for (const auto& summary : devices) list.push_back(Json(summary));
  return list;
}

void to_json(Json& json, const Snapshot& snapshot) {
  json = Json::object();
  // Nested structs such as the platform and audio status are converted by their own to_json
  // overloads through this assignment.
  json["platform"] = snapshot.platform;
  json["adapter"] = snapshot.adapter;
  json["devices"] = serialize_devices(snapshot.devices);
  json["selected"] = or_null(snapshot.selected);
  json["link"] = snapshot.link;
  json["control"] = snapshot.control;
  // The device and capabilities keys are written by buds_core's helpers straight into this object,
  // not assigned here.
  buds_core::serialize_device_field(json, snapshot.device);
  buds_core::serialize_capabilities_field(json, snapshot.capabilities);
  json["audio"] = snapshot.audio;
  // The handoff has no to_json of its own, so its serializer is called by hand, and an absent
  // handoff still writes the key with a JSON null.
  json["handoff"] = snapshot.handoff ? serialize_handoff_progress(*snapshot.handoff) : Json(nullptr);
  json["releasedToPhone"] = snapshot.released_to_phone;
  json["suppression"] = or_null(snapshot.suppression);
  json["operation"] = or_null(snapshot.operation);
  json["settings"] = snapshot.settings;
  json["lastError"] = or_null(snapshot.last_error);
}

}  // namespace buds_service
