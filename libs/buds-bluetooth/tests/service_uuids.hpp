#pragma once

namespace buds_bluetooth::platform::macos::testing {

// The serial port service, over which earbuds take their control channel.
inline constexpr const char* kSpp = "00001101-0000-1000-8000-00805f9b34fb";

}  // namespace buds_bluetooth::platform::macos::testing
