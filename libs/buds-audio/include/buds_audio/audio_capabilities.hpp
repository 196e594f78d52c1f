#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace buds_audio {

// What an audio back end can do.
struct AudioCapabilities {
  bool can_list = false;
  bool can_set_default_output = false;
  bool can_set_default_input = false;
  // Remarks; the first is the reason the router gives when a default may not be changed.
  std::vector<std::string> notes;

  friend bool operator==(const AudioCapabilities&, const AudioCapabilities&) = default;
};

void to_json(nlohmann::ordered_json& json, const AudioCapabilities& capabilities);

}  // namespace buds_audio
