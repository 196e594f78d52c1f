/*
 * Declares the platform layer's status type and its named codes, shared by every device, channel
 * and SDP call. Each failure is an unsigned literal cast to the signed type, so every failure
 * compares negative and unequal to success.
 */
#pragma once

#include <cstdint>

namespace buds_bluetooth::platform {

// The system's status type: 0 for success, failures with the top bit set.
using IOReturn = std::int32_t;

namespace io_return {
inline constexpr IOReturn success = 0;
// The generic failure, used as the default for page, channel-refusal and write failures in
// DeviceBehaviour.
inline constexpr IOReturn error = static_cast<IOReturn>(0xE00002BCu);
inline constexpr IOReturn no_device = static_cast<IOReturn>(0xE00002C0u);
inline constexpr IOReturn bad_argument = static_cast<IOReturn>(0xE00002C2u);
inline constexpr IOReturn unsupported = static_cast<IOReturn>(0xE00002C7u);
// Returned by write_sync when the channel is not open.
inline constexpr IOReturn not_open = static_cast<IOReturn>(0xE00002CDu);
inline constexpr IOReturn busy = static_cast<IOReturn>(0xE00002D5u);
// What open_connection returns when a page gets no answer.
inline constexpr IOReturn timeout = static_cast<IOReturn>(0xE00002D6u);
inline constexpr IOReturn not_ready = static_cast<IOReturn>(0xE00002D8u);
inline constexpr IOReturn not_found = static_cast<IOReturn>(0xE00002F0u);
inline constexpr IOReturn aborted = static_cast<IOReturn>(0xE00002EBu);
}  // namespace io_return

}  // namespace buds_bluetooth::platform
