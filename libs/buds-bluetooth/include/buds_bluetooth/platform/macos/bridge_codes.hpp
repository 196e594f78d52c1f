#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "buds_bluetooth/error.hpp"
#include "buds_bluetooth/types.hpp"

// Pure conversions between the shim's codes and texts and the back end's values.
namespace buds_bluetooth::platform::macos {

// Shim status codes with a meaning of their own.
inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusNotPoweredOn = -1;
inline constexpr std::int32_t kStatusNotPaired = -2;
inline constexpr std::int32_t kStatusTimeout = -3;
inline constexpr std::int32_t kStatusNoChannel = -4;
inline constexpr std::int32_t kStatusChannelNotCreated = -5;
inline constexpr std::int32_t kStatusWriteFailed = -6;
inline constexpr std::int32_t kStatusChannelUnknown = -7;
inline constexpr std::int32_t kStatusBadArguments = -8;

// Adapter state codes, as reported by `cvb_adapter_state` and event kind 1.
inline constexpr std::int32_t kAdapterNotKnown = 0;
inline constexpr std::int32_t kAdapterResetting = 1;
inline constexpr std::int32_t kAdapterUnsupported = 2;
inline constexpr std::int32_t kAdapterUnauthorized = 3;
inline constexpr std::int32_t kAdapterPoweredOff = 4;
inline constexpr std::int32_t kAdapterPoweredOn = 5;

// Event kinds of the shim's callback.
inline constexpr std::int32_t kEventAdapterState = 1;
inline constexpr std::int32_t kEventChannelOpened = 2;
inline constexpr std::int32_t kEventChannelFailed = 3;  // closed before it was reported open
inline constexpr std::int32_t kEventChannelData = 4;
inline constexpr std::int32_t kEventChannelClosed = 5;  // closed after it was reported open
inline constexpr std::int32_t kEventDeviceConnected = 6;
inline constexpr std::int32_t kEventDeviceDisconnected = 7;

inline constexpr std::string_view kRestartingText = "Bluetooth is restarting";
inline constexpr std::string_view kNoControllerText = "this Mac has no supported Bluetooth controller";
inline constexpr std::string_view kNotKnownYetText = "adapter state not known yet";
inline constexpr std::string_view kNotReadyText = "Bluetooth is not ready";

// A non-zero shim status as an error.
[[nodiscard]] BluetoothError bridge_error(std::int32_t code);

// An adapter state code as the state it stands for; unknown codes are `Unknown`.
[[nodiscard]] AdapterState adapter_state_from_code(std::int32_t code);

// The error that an operation fails with for an adapter code other than powered on.
[[nodiscard]] BluetoothError adapter_code_error(std::int32_t code);

// Bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// The shim's paired-device JSON: one array of records {"address", "name", "connected", "uuids"},
// other keys ignored. Records whose address does not parse are left out.
[[nodiscard]] std::expected<std::vector<PairedDevice>, BluetoothError> parse_paired_devices(
    std::string_view json);

}  // namespace buds_bluetooth::platform::macos
