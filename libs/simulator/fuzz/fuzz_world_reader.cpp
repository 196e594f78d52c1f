// Input: a world file's text. A refused world names its fault; an accepted one holds together.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "simulator/world.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// True when some audio device with this uid has inputs (or outputs, when `input` is false).
bool has_streams(const simulator::World& world, const std::string& uid, bool input) {
  return std::any_of(world.audio_devices.begin(), world.audio_devices.end(),
                     [&](const auto& d) { return d.uid == uid && (input ? d.inputs : d.outputs) > 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto world = simulator::parse_world(text);
  if (!world) {
    // A refused world must say why.
    check(!world.error().message.empty());
    return 0;
  }
  std::set<std::string> addresses;
  for (const auto& device : world->paired_devices) {
    // An address has 17 characters, as in "AC:80:0A:5E:3F:9B".
    check(device.address.size() == 17);
    // insert reports false on a duplicate address.
    check(addresses.insert(device.address).second);
    if (device.earbuds) {
      check(device.earbuds->address == device.address && device.earbuds->name == device.name);
      // The earbuds' channel must lie in the range 1 to 30.
      check(device.earbuds->channel >= 1 && device.earbuds->channel <= 30);
      check(device.uuids.empty());
    }
  }
  std::set<std::string> uids;
  for (const auto& device : world->audio_devices)
    check(!device.uid.empty() && uids.insert(device.uid).second);
  // A default device must name an audio device that has streams in that direction.
  if (world->default_output) check(has_streams(*world, *world->default_output, false));
  if (world->default_input) check(has_streams(*world, *world->default_input, true));
  return 0;
}
