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

namespace buds_bluetooth {

enum class AdapterStateKind : std::uint8_t { PoweredOn, PoweredOff, Unauthorized, Unavailable, Unknown };

struct EnumNames {
  std::string_view wire;
  std::string_view debug;
};

inline constexpr std::array<EnumNames, 5> kAdapterStateNames{{
    {"poweredOn", "PoweredOn"},
    {"poweredOff", "PoweredOff"},
    {"unauthorized", "Unauthorized"},
    {"unavailable", "Unavailable"},
    {"unknown", "Unknown"},
}};

[[nodiscard]] constexpr std::string_view wire_name(AdapterStateKind k) noexcept {
  return kAdapterStateNames[static_cast<std::size_t>(k)].wire;
}
[[nodiscard]] constexpr std::string_view debug_name(AdapterStateKind k) noexcept {
  return kAdapterStateNames[static_cast<std::size_t>(k)].debug;
}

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

enum class LinkStatus : std::uint8_t { Connected, Disconnected, Unknown };

inline constexpr std::array<std::string_view, 3> kLinkStatusDebugNames{"Connected", "Disconnected",
                                                                       "Unknown"};

[[nodiscard]] constexpr std::string_view debug_name(LinkStatus s) noexcept {
  return kLinkStatusDebugNames[static_cast<std::size_t>(s)];
}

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
