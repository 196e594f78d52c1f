/*
 * Converts capabilities, routing results, routing memory and route preferences to JSON objects for
 * nlohmann's to_json lookup, with camel-case key names. ordered_json keeps the keys in the order
 * they are assigned.
 */
#include <optional>
#include <string>

#include "buds_audio/audio_capabilities.hpp"
#include "buds_audio/route_result.hpp"
#include "buds_audio/routing_settings.hpp"

namespace buds_audio {

void to_json(nlohmann::ordered_json& json, const AudioCapabilities& capabilities) {
  json = nlohmann::ordered_json::object();
  json["canList"] = capabilities.can_list;
  json["canSetDefaultOutput"] = capabilities.can_set_default_output;
  json["canSetDefaultInput"] = capabilities.can_set_default_input;
  json["notes"] = capabilities.notes;
}

}  // namespace buds_audio

namespace buds_audio::audio_routing {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  // An absent value is written as JSON null rather than leaving the key out.
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const RouteResult& result) {
  json = nlohmann::ordered_json::object();
  json["result"] = wire_name(result.kind);
  // The detail key appears only for kinds that has_detail accepts, so other results carry just
  // "result".
  if (has_detail(result.kind)) json["detail"] = result.detail;
}

void to_json(nlohmann::ordered_json& json, const RoutingMemory& memory) {
  json = nlohmann::ordered_json::object();
  json["previousOutput"] = optional_text(memory.previous_output);
  json["previousInput"] = optional_text(memory.previous_input);
}

void to_json(nlohmann::ordered_json& json, const RoutePreferences& preferences) {
  json = nlohmann::ordered_json::object();
  json["useAsOutput"] = preferences.use_as_output;
  json["useAsInput"] = preferences.use_as_input;
  json["restoreOutput"] = preferences.restore_output;
  json["restoreInput"] = preferences.restore_input;
}

}  // namespace buds_audio::audio_routing
