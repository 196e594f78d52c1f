#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "buds_automation/enum_names.hpp"

namespace buds_automation {
inline namespace handoff {

enum class HandoffKind : std::uint8_t { connect_to_computer, release_to_phone };

inline constexpr std::array<EnumNames, 2> kHandoffKindNames{{
    {"connectToComputer", "ConnectToComputer"},
    {"releaseToPhone", "ReleaseToPhone"},
}};

// The first seven steps belong to Connect to Computer, the last six to Release to Phone.
enum class StepId : std::uint8_t {
  check_paired,
  connect_link,
  verify_link,
  open_control,
  read_status,
  route_output,
  route_input,
  suppress_reconnect,
  restore_output,
  restore_input,
  close_control,
  disconnect_link,
  verify_release,
};

inline constexpr std::array<EnumNames, 13> kStepIdNames{{
    {"checkPaired", "CheckPaired"},
    {"connectLink", "ConnectLink"},
    {"verifyLink", "VerifyLink"},
    {"openControl", "OpenControl"},
    {"readStatus", "ReadStatus"},
    {"routeOutput", "RouteOutput"},
    {"routeInput", "RouteInput"},
    {"suppressReconnect", "SuppressReconnect"},
    {"restoreOutput", "RestoreOutput"},
    {"restoreInput", "RestoreInput"},
    {"closeControl", "CloseControl"},
    {"disconnectLink", "DisconnectLink"},
    {"verifyRelease", "VerifyRelease"},
}};

// Each flow's steps in the order the flow runs them.
inline constexpr std::array<StepId, 7> kConnectSteps{
    StepId::check_paired, StepId::connect_link, StepId::verify_link, StepId::open_control,
    StepId::read_status,  StepId::route_output, StepId::route_input,
};
inline constexpr std::array<StepId, 6> kReleaseSteps{
    StepId::suppress_reconnect, StepId::restore_output,  StepId::restore_input,
    StepId::close_control,      StepId::disconnect_link, StepId::verify_release,
};

[[nodiscard]] constexpr std::span<const StepId> steps_of(HandoffKind kind) noexcept {
  if (kind == HandoffKind::release_to_phone) {
    return kReleaseSteps;
  }
  return kConnectSteps;
}

// The tag of `StepState`, in the order of its alternatives.
enum class StepStateKind : std::uint8_t { pending, running, done, skipped, warning, failed };

inline constexpr std::array<EnumNames, 6> kStepStateKindNames{{
    {"pending", "Pending"},
    {"running", "Running"},
    {"done", "Done"},
    {"skipped", "Skipped"},
    {"warning", "Warning"},
    {"failed", "Failed"},
}};

struct StepState {
  struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Running {
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Done {
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Skipped {
    std::string detail;  // why, for the user
    friend bool operator==(const Skipped&, const Skipped&) = default;
  };
  struct Warning {
    std::string detail;
    friend bool operator==(const Warning&, const Warning&) = default;
  };
  struct Failed {
    std::string detail;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  using Value = std::variant<Pending, Running, Done, Skipped, Warning, Failed>;
  Value value;

  StepState() = default;  // pending
  template <typename T>
  requires std::constructible_from<Value, T&&> StepState(T&& alternative)
      : value(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  [[nodiscard]] StepStateKind kind() const noexcept { return static_cast<StepStateKind>(value.index()); }
  // Pending and running; the other four states are final.
  [[nodiscard]] bool unfinished() const noexcept {
    return kind() == StepStateKind::pending || kind() == StepStateKind::running;
  }
  // The detail of skipped, warning and failed; null for the others.
  [[nodiscard]] const std::string* detail() const noexcept;

  friend bool operator==(const StepState&, const StepState&) = default;
};

struct HandoffStep {
  StepId id{};
  StepState state;

  friend bool operator==(const HandoffStep&, const HandoffStep&) = default;
};

// The tag of `HandoffOutcome`, in the order of its alternatives.
enum class HandoffOutcomeKind : std::uint8_t {
  connected,
  connect_failed,
  released,
  release_unverified,
  release_unsupported,
  release_failed,
};

inline constexpr std::array<EnumNames, 6> kHandoffOutcomeKindNames{{
    {"connected", "Connected"},
    {"connectFailed", "ConnectFailed"},
    {"released", "Released"},
    {"releaseUnverified", "ReleaseUnverified"},
    {"releaseUnsupported", "ReleaseUnsupported"},
    {"releaseFailed", "ReleaseFailed"},
}};

struct HandoffOutcome {
  struct Connected {
    bool control = false;                      // whether the control channel opened
    std::optional<std::string> control_error;  // the message of the error that kept it closed
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  struct ConnectFailed {
    std::string reason;
    friend bool operator==(const ConnectFailed&, const ConnectFailed&) = default;
  };
  struct Released {
    friend bool operator==(const Released&, const Released&) = default;
  };
  struct ReleaseUnverified {
    std::string detail;
    friend bool operator==(const ReleaseUnverified&, const ReleaseUnverified&) = default;
  };
  struct ReleaseUnsupported {
    std::string manual_steps;  // how to drop the link by hand
    friend bool operator==(const ReleaseUnsupported&, const ReleaseUnsupported&) = default;
  };
  struct ReleaseFailed {
    std::string reason;
    friend bool operator==(const ReleaseFailed&, const ReleaseFailed&) = default;
  };

  using Value =
      std::variant<Connected, ConnectFailed, Released, ReleaseUnverified, ReleaseUnsupported, ReleaseFailed>;
  Value value;

  template <typename T>
  requires std::constructible_from<Value, T&&> HandoffOutcome(T&& alternative)
      : value(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  [[nodiscard]] HandoffOutcomeKind kind() const noexcept {
    return static_cast<HandoffOutcomeKind>(value.index());
  }

  friend bool operator==(const HandoffOutcome&, const HandoffOutcome&) = default;
};

// The live record of one connect or release run: its steps in the flow's order and,
// once the flow has ended, the outcome. Plain data; the owner serialises access.
struct HandoffProgress {
  HandoffKind kind{};
  std::vector<HandoffStep> steps;
  std::optional<HandoffOutcome> outcome;  // empty while the flow runs

  // The flow's own steps, all pending, no outcome.
  explicit HandoffProgress(HandoffKind flow);

  // Replaces the state of the first step with `id`. A step of the other flow is not in
  // the record, so the state is dropped.
  void set(StepId id, StepState state);

  // Marks every unfinished step skipped "not reached" and stores `result`, replacing any
  // outcome stored earlier.
  void finish(HandoffOutcome result);

  friend bool operator==(const HandoffProgress&, const HandoffProgress&) = default;
};

inline constexpr std::string_view kNotReached = "not reached";

[[nodiscard]] constexpr std::string_view wire_name(HandoffKind value) noexcept {
  return detail::wire_name_in(kHandoffKindNames, value);
}
[[nodiscard]] constexpr std::string_view debug_name(HandoffKind value) noexcept {
  return detail::debug_name_in(kHandoffKindNames, value);
}
[[nodiscard]] constexpr std::string_view wire_name(StepId value) noexcept {
  return detail::wire_name_in(kStepIdNames, value);
}
[[nodiscard]] constexpr std::string_view debug_name(StepId value) noexcept {
  return detail::debug_name_in(kStepIdNames, value);
}
[[nodiscard]] constexpr std::string_view wire_name(StepStateKind value) noexcept {
  return detail::wire_name_in(kStepStateKindNames, value);
}
[[nodiscard]] constexpr std::string_view debug_name(StepStateKind value) noexcept {
  return detail::debug_name_in(kStepStateKindNames, value);
}
[[nodiscard]] constexpr std::string_view wire_name(HandoffOutcomeKind value) noexcept {
  return detail::wire_name_in(kHandoffOutcomeKindNames, value);
}
[[nodiscard]] constexpr std::string_view debug_name(HandoffOutcomeKind value) noexcept {
  return detail::debug_name_in(kHandoffOutcomeKindNames, value);
}

}  // namespace handoff
}  // namespace buds_automation
