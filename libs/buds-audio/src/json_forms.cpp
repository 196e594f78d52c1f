#include <fmt/format.h>

#include <array>
#include <string_view>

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
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

std::string_view type_name(const nlohmann::ordered_json& json) {
  if (json.is_boolean()) return "boolean";
  if (json.is_number()) return "number";
  return json.type_name();
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const RouteResult& result) {
  json = nlohmann::ordered_json::object();
  json["result"] = wire_name(result.kind);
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

std::expected<RoutingMemory, std::string> routing_memory_from_json(const nlohmann::ordered_json& json) {
  if (!json.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct RoutingMemory", type_name(json)));
  }
  RoutingMemory memory;
  const std::array<std::pair<std::string_view, std::optional<std::string>*>, 2> fields{
      {{"previousOutput", &memory.previous_output}, {"previousInput", &memory.previous_input}}};
  for (const auto& [key, field] : fields) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) continue;
    if (!it->is_string()) {
      return std::unexpected(
          fmt::format("invalid type: {}, expected a string for `{}`", type_name(*it), key));
    }
    *field = it->get<std::string>();
  }
  return memory;
}

std::expected<RoutePreferences, std::string> route_preferences_from_json(const nlohmann::ordered_json& json) {
  if (!json.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct RoutePreferences", type_name(json)));
  }
  RoutePreferences preferences;
  const std::array<std::pair<std::string_view, bool*>, 4> fields{
      {{"useAsOutput", &preferences.use_as_output},
       {"useAsInput", &preferences.use_as_input},
       {"restoreOutput", &preferences.restore_output},
       {"restoreInput", &preferences.restore_input}}};
  for (const auto& [key, field] : fields) {
    auto it = json.find(key);
    if (it == json.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_boolean()) {
      return std::unexpected(
          fmt::format("invalid type: {}, expected a boolean for `{}`", type_name(*it), key));
    }
    *field = it->get<bool>();
  }
  return preferences;
}

}  // namespace buds_audio::audio_routing
