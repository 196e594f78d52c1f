/*
 * Converts notices and application events to JSON. Each event becomes an envelope holding its type
 * name and a payload. Each notice becomes an object holding its kind plus the fields of its
 * alternative. Both dispatch on the variant with compile-time type checks and end in a
 * static_assert on the last alternative, so an alternative added without a branch here stops the
 * build.
 */
#include "buds_service/events.hpp"

#include <type_traits>

#include "buds_core/json.hpp"
#include "buds_service/automation_json.hpp"

namespace buds_service {

// The alternative's fields sit beside kind in one flat object; for example, a low-battery notice
// yields kind, part and level.
void to_json(Json& json, const Notice& notice) {
  json = Json::object();
  json["kind"] = notice.kind();
  std::visit(
      [&json](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, Notice::LowBattery>) {
          json["part"] = variant.part;
          json["level"] = variant.level;
        } else if constexpr (std::is_same_v<T, Notice::Connected>) {
          json["name"] = variant.name;
          json["control"] = variant.control;
        } else if constexpr (std::is_same_v<T, Notice::Released>) {
          json["verified"] = variant.verified;
        } else {
          // Placed as the final case so that a new Notice alternative cannot be silently
          // serialized as a connect suggestion.
          static_assert(std::is_same_v<T, Notice::SuggestConnect>);
          json["app"] = variant.app;
        }
      },
      notice.value);
}

// Payloads with their own to_json are converted whole. DevicesChanged, DeviceStateChanged and
// ReleaseChanged are assembled here as objects from several members.
Json serialize_event_payload(const AppEvent& event) {
  return std::visit(
      [](const auto& payload) -> Json {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, app_event::Snapshot>) {
          return Json(payload.snapshot);
        } else if constexpr (std::is_same_v<T, app_event::AdapterChanged>) {
          return Json(payload.state);
        } else if constexpr (std::is_same_v<T, app_event::DevicesChanged>) {
          Json json = Json::object();
          json["devices"] = serialize_devices(payload.devices);
          // No selected device is written as null rather than omitted.
          json["selected"] = or_null(payload.selected);
          return json;
        } else if constexpr (std::is_same_v<T, app_event::LinkChanged>) {
          return Json(payload.link);
        } else if constexpr (std::is_same_v<T, app_event::ControlChanged>) {
          return Json(payload.status);
        } else if constexpr (std::is_same_v<T, app_event::DeviceStateChanged>) {
          Json json = Json::object();
          // The buds_core helpers add their own keys to this object, and the changed fields follow
          // as an array under fields.
          buds_core::serialize_device_field(json, payload.device);
          buds_core::serialize_capabilities_field(json, payload.capabilities);
          Json fields = Json::array();
          for (const auto field : payload.fields) fields.push_back(Json(field));
          json["fields"] = std::move(fields);
          return json;
        } else if constexpr (std::is_same_v<T, app_event::AudioChanged>) {
          return Json(payload.status);
        } else if constexpr (std::is_same_v<T, app_event::HandoffProgress>) {
          return serialize_handoff_progress(payload.progress);
        } else if constexpr (std::is_same_v<T, app_event::ReleaseChanged>) {
          Json json = Json::object();
          json["releasedToPhone"] = payload.released_to_phone;
          json["suppression"] = or_null(payload.suppression);
          return json;
        } else if constexpr (std::is_same_v<T, app_event::OperationChanged>) {
          // With no operation, the whole payload is null rather than an object.
          return or_null(payload.operation);
        } else if constexpr (std::is_same_v<T, app_event::SettingsChanged>) {
          return Json(payload.settings);
        } else if constexpr (std::is_same_v<T, app_event::Error>) {
          return Json(payload.error);
        } else {
          static_assert(std::is_same_v<T, app_event::Notice>);
          return Json(payload.notice);
        }
      },
      event.value);
}

// The envelope holds type, from the event's kind, and payload, from serialize_event_payload.
Json serialize_event(const AppEvent& event) {
  Json json = Json::object();
  json["type"] = event.kind();
  json["payload"] = serialize_event_payload(event);
  return json;
}

}  // namespace buds_service
