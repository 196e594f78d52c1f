#pragma once

#include <string>
#include <string_view>

#include "buds_audio/audio_device.hpp"

namespace buds_audio::audio_routing {

// The comparable form of a device name: the part before the first " (", without Unicode white
// space at either end, in Unicode's full lower case.
[[nodiscard]] std::string normalize_device_name(std::string_view name);

// Whether the device is the earbuds with this address and name. A device with an address is judged
// by the address alone (ASCII case ignored); one without, by name, and only when it is Bluetooth.
[[nodiscard]] bool matches_earbuds(const AudioDevice& device, std::string_view address,
                                   std::string_view name);

}  // namespace buds_audio::audio_routing
