#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "buds_core/enum_names.hpp"
#include "buds_service/json.hpp"

namespace buds_core {
class CommandError;
}
namespace buds_bluetooth {
class BluetoothError;
}

namespace buds_service {

enum class ServiceErrorKind : std::uint8_t {
  BluetoothDisabled,
  PermissionDenied,
  AdapterUnavailable,
  DaemonUnavailable,
  DeviceNotFound,
  NotPaired,
  DeviceBusy,
  Timeout,
  ControlUnavailable,
  ControlLost,
  UnsupportedDevice,
  Unsupported,
  NoDeviceSelected,
  Busy,
  CommandRejected,
  NotConfirmed,
  InvalidArgument,
  AudioUnavailable,
  Internal,
};

}  // namespace buds_service

template <>
struct buds_core::EnumNames<buds_service::ServiceErrorKind> {
  static constexpr std::array<std::string_view, 19> wire{"bluetoothDisabled",
                                                         "permissionDenied",
                                                         "adapterUnavailable",
                                                         "daemonUnavailable",
                                                         "deviceNotFound",
                                                         "notPaired",
                                                         "deviceBusy",
                                                         "timeout",
                                                         "controlUnavailable",
                                                         "controlLost",
                                                         "unsupportedDevice",
                                                         "unsupported",
                                                         "noDeviceSelected",
                                                         "busy",
                                                         "commandRejected",
                                                         "notConfirmed",
                                                         "invalidArgument",
                                                         "audioUnavailable",
                                                         "internal"};
  static constexpr std::array<std::string_view, 19> debug{"BluetoothDisabled",
                                                          "PermissionDenied",
                                                          "AdapterUnavailable",
                                                          "DaemonUnavailable",
                                                          "DeviceNotFound",
                                                          "NotPaired",
                                                          "DeviceBusy",
                                                          "Timeout",
                                                          "ControlUnavailable",
                                                          "ControlLost",
                                                          "UnsupportedDevice",
                                                          "Unsupported",
                                                          "NoDeviceSelected",
                                                          "Busy",
                                                          "CommandRejected",
                                                          "NotConfirmed",
                                                          "InvalidArgument",
                                                          "AudioUnavailable",
                                                          "Internal"};
};

namespace buds_service {

// The service's enumerations take their names from buds_core's tables; these declarations let
// argument-dependent lookup find them, which is how log fields print the debug name
// (code=ControlLost) while JSON writes the wire name (controlLost).
using buds_core::debug_name;
using buds_core::wire_name;

// Every named enumeration of the service is written as its wire name.
template <buds_core::NamedEnum E>
void to_json(Json& json, E value) {
  json = wire_name(value);
}

// The error of every fallible service operation: what went wrong, one sentence for the user and,
// as a rule, the lower layer's own text for diagnostics.
struct ServiceError {
  ServiceErrorKind kind = ServiceErrorKind::Internal;
  std::string message;
  std::optional<std::string> detail;

  [[nodiscard]] static ServiceError control_not_open();
  [[nodiscard]] static ServiceError no_device();
  [[nodiscard]] static ServiceError busy();

  // Fixed kind and message per variant; the detail is the lower error's display text.
  [[nodiscard]] static ServiceError from(const buds_core::CommandError& error);
  [[nodiscard]] static ServiceError from(const buds_bluetooth::BluetoothError& error);

  // {"code", "message", "detail"}: the form of command replies, events and the snapshot alike.
  [[nodiscard]] Json serialize() const;

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

void to_json(Json& json, const ServiceError& error);

// The text form is the message alone.
std::ostream& operator<<(std::ostream& out, const ServiceError& error);

}  // namespace buds_service

template <>
struct fmt::formatter<buds_service::ServiceError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const buds_service::ServiceError& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
