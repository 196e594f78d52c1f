/*
 * Defines the kinds of Bluetooth error and the error value that carries one. Each kind has a debug
 * name in the EnumNames table and a display entry in kBluetoothErrorInfo, both indexed by the
 * kind's numeric value, so the enum and both tables must keep the same order. BluetoothError is
 * built only through its named factories, which decide whether a detail is stored; message() puts
 * the detail into the display text, and the fmt formatter prints that message.
 */
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "buds_core/enum_names.hpp"

namespace buds_bluetooth {

// Each kind's numeric value indexes both tables below; a new kind must go in at the same place in
// each.
enum class BluetoothErrorKind : std::uint8_t {
  PoweredOff,
  PermissionDenied,
  AdapterUnavailable,
  ServiceUnavailable,
  DeviceNotFound,
  NotPaired,
  DeviceBusy,
  Timeout,
  ServiceNotFound,
  ControlUnavailable,
  ControlClosed,
  Unsupported,
  Platform,
};

}  // namespace buds_bluetooth

template <>
struct buds_core::EnumNames<buds_bluetooth::BluetoothErrorKind> {
  // Thirteen names, one for each kind in declaration order.
  static constexpr std::array<std::string_view, 13> debug{
      "PoweredOff",      "PermissionDenied",   "AdapterUnavailable", "ServiceUnavailable",
      "DeviceNotFound",  "NotPaired",          "DeviceBusy",         "Timeout",
      "ServiceNotFound", "ControlUnavailable", "ControlClosed",      "Unsupported",
      "Platform"};
};

namespace buds_bluetooth {

// Found by argument-dependent lookup, so log fields print the kind's debug name.
using buds_core::debug_name;

// The kind count from buds_core; it sizes the display table.
inline constexpr std::size_t kBluetoothErrorKindCount = buds_core::enum_count<BluetoothErrorKind>;

struct BluetoothErrorInfo {
  // True exactly for the six entries whose text holds the placeholder, the same kinds whose
  // factories take a detail.
  bool has_detail;
  // The display text; "{}" stands for the detail where the variant carries one.
  std::string_view text;
};

// Entries follow kind order; for example Timeout, the eighth kind, reads "operation timed out" and
// has no detail.
inline constexpr std::array<BluetoothErrorInfo, kBluetoothErrorKindCount> kBluetoothErrorInfo{{
    {false, "Bluetooth is turned off"},
    {false, "Bluetooth permission denied"},
    {true, "no Bluetooth adapter available: {}"},
    {true, "the Bluetooth service is not running: {}"},
    {false, "device not found"},
    {false, "device is not paired with this computer"},
    {true, "device is busy or connected elsewhere: {}"},
    {false, "operation timed out"},
    {false, "control service not found on the device"},
    {true, "control channel unavailable: {}"},
    {false, "control channel closed"},
    {true, "not supported on this platform: {}"},
    {true, "Bluetooth error: {}"},
}};

// Indexes the table by the kind's value with no range check, so only declared kinds may be passed.
[[nodiscard]] constexpr const BluetoothErrorInfo& info(BluetoothErrorKind kind) noexcept {
  return kBluetoothErrorInfo[static_cast<std::size_t>(kind)];
}

// The error of every fallible Bluetooth operation. Six kinds carry a detail text;
// the others always have an empty one.
class BluetoothError {
 public:
  // The factories are the only way to build an error; those without a detail parameter leave the
  // detail empty, which matches has_detail being false for their kind.
  [[nodiscard]] static BluetoothError powered_off() { return BluetoothError(BluetoothErrorKind::PoweredOff); }
  [[nodiscard]] static BluetoothError permission_denied() {
    return BluetoothError(BluetoothErrorKind::PermissionDenied);
  }
  [[nodiscard]] static BluetoothError adapter_unavailable(std::string detail) {
    return BluetoothError(BluetoothErrorKind::AdapterUnavailable, std::move(detail));
  }
  [[nodiscard]] static BluetoothError service_unavailable(std::string detail) {
    return BluetoothError(BluetoothErrorKind::ServiceUnavailable, std::move(detail));
  }
  [[nodiscard]] static BluetoothError device_not_found() {
    return BluetoothError(BluetoothErrorKind::DeviceNotFound);
  }
  [[nodiscard]] static BluetoothError not_paired() { return BluetoothError(BluetoothErrorKind::NotPaired); }
  [[nodiscard]] static BluetoothError device_busy(std::string detail) {
    return BluetoothError(BluetoothErrorKind::DeviceBusy, std::move(detail));
  }
  [[nodiscard]] static BluetoothError timeout() { return BluetoothError(BluetoothErrorKind::Timeout); }
  [[nodiscard]] static BluetoothError service_not_found() {
    return BluetoothError(BluetoothErrorKind::ServiceNotFound);
  }
  [[nodiscard]] static BluetoothError control_unavailable(std::string detail) {
    return BluetoothError(BluetoothErrorKind::ControlUnavailable, std::move(detail));
  }
  [[nodiscard]] static BluetoothError control_closed() {
    return BluetoothError(BluetoothErrorKind::ControlClosed);
  }
  [[nodiscard]] static BluetoothError unsupported(std::string detail) {
    return BluetoothError(BluetoothErrorKind::Unsupported, std::move(detail));
  }
  [[nodiscard]] static BluetoothError platform(std::string detail) {
    return BluetoothError(BluetoothErrorKind::Platform, std::move(detail));
  }

  [[nodiscard]] BluetoothErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  // The display text, the detail in place of the placeholder.
  [[nodiscard]] std::string message() const;

  // Equality compares kind and detail, so two Platform errors with different texts are not equal.
  friend bool operator==(const BluetoothError&, const BluetoothError&) = default;

 private:
  // Private, so a kind cannot be paired with a detail its factory would not give.
  explicit BluetoothError(BluetoothErrorKind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}

  BluetoothErrorKind kind_;
  std::string detail_;
};

}  // namespace buds_bluetooth

template <>
struct fmt::formatter<buds_bluetooth::BluetoothError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const buds_bluetooth::BluetoothError& e, FormatContext& ctx) const -> decltype(ctx.out()) {
    // The message is built into a local string that lives through the call; the inherited
    // string_view formatter applies any width and fill to the whole message.
    const std::string text = e.message();
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
