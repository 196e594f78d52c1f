#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "buds_core/enum_names.hpp"
#include "buds_service/error.hpp"
#include "buds_service/json.hpp"

namespace buds_service {

// The Bluetooth link to the selected earbuds as the service tracks it.
enum class LinkState : std::uint8_t { Unknown, Disconnected, Connecting, Connected, Disconnecting };

// The tag of ControlStatus, in the order of its alternatives.
enum class ControlStatusKind : std::uint8_t { Closed, Opening, Synchronizing, Open, Unsupported, Failed };

// The user-visible operation in progress. Refreshing belongs to the wire vocabulary only: the
// service never sets it.
enum class Operation : std::uint8_t { Refreshing, ConnectingToComputer, ReleasingToPhone, OpeningControl };

// Why automatic reconnection is off; derived from the state, never stored.
enum class Suppression : std::uint8_t { ReleasedToPhone, ManualDisconnect, RetriesExhausted };

}  // namespace buds_service

template <>
struct buds_core::EnumNames<buds_service::LinkState> {
  static constexpr std::array<std::string_view, 5> wire{"unknown", "disconnected", "connecting", "connected",
                                                        "disconnecting"};
  static constexpr std::array<std::string_view, 5> debug{"Unknown", "Disconnected", "Connecting", "Connected",
                                                         "Disconnecting"};
};

template <>
struct buds_core::EnumNames<buds_service::ControlStatusKind> {
  static constexpr std::array<std::string_view, 6> wire{"closed", "opening",     "synchronizing",
                                                        "open",   "unsupported", "failed"};
  static constexpr std::array<std::string_view, 6> debug{"Closed", "Opening",     "Synchronizing",
                                                         "Open",   "Unsupported", "Failed"};
};

template <>
struct buds_core::EnumNames<buds_service::Operation> {
  static constexpr std::array<std::string_view, 4> wire{"refreshing", "connectingToComputer",
                                                        "releasingToPhone", "openingControl"};
  static constexpr std::array<std::string_view, 4> debug{"Refreshing", "ConnectingToComputer",
                                                         "ReleasingToPhone", "OpeningControl"};
};

template <>
struct buds_core::EnumNames<buds_service::Suppression> {
  static constexpr std::array<std::string_view, 3> wire{"releasedToPhone", "manualDisconnect",
                                                        "retriesExhausted"};
  static constexpr std::array<std::string_view, 3> debug{"ReleasedToPhone", "ManualDisconnect",
                                                         "RetriesExhausted"};
};

namespace buds_service {

// The state of the control channel to the selected earbuds.
struct ControlStatus {
  struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
  };
  struct Opening {
    friend bool operator==(const Opening&, const Opening&) = default;
  };
  // The channel is open and the first full status has not arrived.
  struct Synchronizing {
    friend bool operator==(const Synchronizing&, const Synchronizing&) = default;
  };
  struct Open {
    friend bool operator==(const Open&, const Open&) = default;
  };
  // The model offers no controls or could not be identified; the reason says which.
  struct Unsupported {
    std::string reason;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  struct Failed {
    ServiceError error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  using Value = std::variant<Closed, Opening, Synchronizing, Open, Unsupported, Failed>;
  Value value;

  ControlStatus() = default;  // closed
  template <typename T>
  requires std::constructible_from<Value, T&&> ControlStatus(T&& alternative)
      : value(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  [[nodiscard]] ControlStatusKind kind() const noexcept {
    return static_cast<ControlStatusKind>(value.index());
  }

  friend bool operator==(const ControlStatus&, const ControlStatus&) = default;
};

// Tagged by "state": {"state":"open"}, {"state":"unsupported","reason":...},
// {"state":"failed","error":{...}}.
void to_json(Json& json, const ControlStatus& status);

}  // namespace buds_service
