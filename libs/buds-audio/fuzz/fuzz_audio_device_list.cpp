// The back end reads whatever text the shim hands it; the address search runs on every UID.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "buds_audio/audio_device.hpp"
#include "buds_audio/device_list.hpp"
#include "buds_audio/matching.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)buds_audio::audio_device::address_from_text(text);
  (void)buds_audio::audio_routing::normalize_device_name(text);
  if (auto devices = buds_audio::platform::macos::parse_device_list(text)) {
    for (const auto& device : *devices) (void)buds_audio::audio_routing::matches_earbuds(device, text, text);
  }
  return 0;
}
