#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "buds_bluetooth/discovery.hpp"
#include "buds_core/enum_names.hpp"

namespace buds_bluetooth {

enum class AdapterStateKind : std::uint8_t { PoweredOn, PoweredOff, Unauthorized, Unavailable, Unknown };

enum class LinkStatus : std::uint8_t { Connected, Disconnected, Unknown };

}  // namespace buds_bluetooth

template <>
struct buds_core::EnumNames<buds_bluetooth::AdapterStateKind> {
  static constexpr std::array<std::string_view, 5> wire{"poweredOn", "poweredOff", "unauthorized",
                                                        "unavailable", "unknown"};
  static constexpr std::array<std::string_view, 5> debug{"PoweredOn", "PoweredOff", "Unauthorized",
                                                         "Unavailable", "Unknown"};
};

template <>
struct buds_core::EnumNames<buds_bluetooth::LinkStatus> {
  static constexpr std::array<std::string_view, 3> debug{"Connected", "Disconnected", "Unknown"};
};

namespace buds_bluetooth {

// Found by argument-dependent lookup: log fields print the debug name, JSON the wire name.
using buds_core::debug_name;
using buds_core::wire_name;

// The adapter's power and authorisation state; only `Unavailable` carries a detail text.
class AdapterState {
 public:
  [[nodiscard]] static AdapterState powered_on() { return AdapterState(AdapterStateKind::PoweredOn); }
  [[nodiscard]] static AdapterState powered_off() { return AdapterState(AdapterStateKind::PoweredOff); }
  [[nodiscard]] static AdapterState unauthorized() { return AdapterState(AdapterStateKind::Unauthorized); }
  [[nodiscard]] static AdapterState unavailable(std::string detail) {
    return AdapterState(AdapterStateKind::Unavailable, std::move(detail));
  }
  [[nodiscard]] static AdapterState unknown() { return AdapterState(AdapterStateKind::Unknown); }

  [[nodiscard]] AdapterStateKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

  friend bool operator==(const AdapterState&, const AdapterState&) = default;

 private:
  explicit AdapterState(AdapterStateKind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}

  AdapterStateKind kind_;
  std::string detail_;
};

// {"state": wire name} plus "detail" for unavailable.
void to_json(nlohmann::ordered_json& j, const AdapterState& state);

// One device paired with this computer, as listed by the back end.
struct PairedDevice {
  discovery::DeviceId id;
  std::string name;
  // The platform's connection flag when the list was made.
  bool connected = false;
  // Service-class UUIDs in lower-case 8-4-4-4-12 form, each once, in the order first met.
  std::vector<std::string> uuids;

  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

struct BluetoothCapabilities {
  bool can_connect_link = false;
  bool can_disconnect_link = false;
  bool can_open_control = false;
  bool link_status_reliable = false;
  std::vector<std::string> notes;

  friend bool operator==(const BluetoothCapabilities&, const BluetoothCapabilities&) = default;
};

// Keys "canConnectLink", "canDisconnectLink", "canOpenControl", "linkStatusReliable", "notes".
void to_json(nlohmann::ordered_json& j, const BluetoothCapabilities& caps);

struct AdapterChanged {
  AdapterState state;
  friend bool operator==(const AdapterChanged&, const AdapterChanged&) = default;
};
struct DeviceConnected {
  discovery::DeviceId id;
  friend bool operator==(const DeviceConnected&, const DeviceConnected&) = default;
};
struct DeviceDisconnected {
  discovery::DeviceId id;
  friend bool operator==(const DeviceDisconnected&, const DeviceDisconnected&) = default;
};

// What the back end broadcasts about the adapter and device connections.
using BackendEvent = std::variant<AdapterChanged, DeviceConnected, DeviceDisconnected>;

inline constexpr std::array<std::string_view, 3> kBackendEventDebugNames{"AdapterChanged", "DeviceConnected",
                                                                         "DeviceDisconnected"};

[[nodiscard]] constexpr std::string_view debug_name(const BackendEvent& e) noexcept {
  return kBackendEventDebugNames[e.index()];
}

}  // namespace buds_bluetooth
