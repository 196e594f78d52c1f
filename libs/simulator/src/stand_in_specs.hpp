#pragma once

#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/device.hpp>
#include <optional>
#include <string>

#include "simulator/simulated_earbuds.hpp"
#include "simulator/world.hpp"

// How the parts of a world are set up in the stand-ins, shared by the installation and by the
// changes applied later.
namespace simulator::detail {

[[nodiscard]] buds_audio::coreaudio::control::DeviceSpec audio_device_spec(const AudioDeviceSpec& device);

// The first built-in device with streams in the direction, where a default goes when the
// earbuds leave.
[[nodiscard]] std::optional<std::string> built_in(const World& world, bool input);

// Whether a device's link is up in the world: no link is up while the adapter is off.
[[nodiscard]] bool link_up(const World& world, const PairedDeviceSpec& device);

// How to pair a device; `earbuds` are the simulated earbuds behind it, if any.
[[nodiscard]] buds_bluetooth::platform::DeviceSpec device_spec(const PairedDeviceSpec& device, bool connected,
                                                               const SimulatedEarbuds* earbuds);

// The earbuds behind a paired device of the world, named and addressed as the device.
[[nodiscard]] std::shared_ptr<SimulatedEarbuds> make_earbuds(const PairedDeviceSpec& device);

}  // namespace simulator::detail
