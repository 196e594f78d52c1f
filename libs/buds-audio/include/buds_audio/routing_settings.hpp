#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace buds_audio::audio_routing {

// The defaults that the earbuds took over, kept in the settings so that a release can give them back.
struct RoutingMemory {
  std::optional<std::string> previous_output;
  std::optional<std::string> previous_input;

  friend bool operator==(const RoutingMemory&, const RoutingMemory&) = default;
};

// What Connect to Computer and Release to Phone do with the default devices.
struct RoutePreferences {
  bool use_as_output = false;
  bool use_as_input = false;
  bool restore_output = false;
  bool restore_input = false;

  friend bool operator==(const RoutePreferences&, const RoutePreferences&) = default;
};

// {"previousOutput": text or null, "previousInput": text or null}
void to_json(nlohmann::ordered_json& json, const RoutingMemory& memory);
// {"useAsOutput", "useAsInput", "restoreOutput", "restoreInput"}
void to_json(nlohmann::ordered_json& json, const RoutePreferences& preferences);

}  // namespace buds_audio::audio_routing
