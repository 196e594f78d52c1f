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

#include "buds_core/enum_names.hpp"

namespace buds_automation {
inline namespace handoff {

enum class HandoffKind : std::uint8_t { ConnectToComputer, ReleaseToPhone };

// The first seven steps belong to Connect to Computer, the last six to Release to Phone.
enum class StepId : std::uint8_t {
  CheckPaired,
  ConnectLink,
  VerifyLink,
  OpenControl,
  ReadStatus,
  RouteOutput,
  RouteInput,
  SuppressReconnect,
  RestoreOutput,
  RestoreInput,
  CloseControl,
  DisconnectLink,
  VerifyRelease,
};

// The tag of `StepState`, in the order of its alternatives.
enum class StepStateKind : std::uint8_t { Pending, Running, Done, Skipped, Warning, Failed };

// The tag of `HandoffOutcome`, in the order of its alternatives.
enum class HandoffOutcomeKind : std::uint8_t {
  Connected,
  ConnectFailed,
  Released,
  ReleaseUnverified,
  ReleaseUnsupported,
  ReleaseFailed,
};

}  // namespace handoff
}  // namespace buds_automation

template <>
struct buds_core::EnumNames<buds_automation::HandoffKind> {
  static constexpr std::array<std::string_view, 2> wire{"connectToComputer", "releaseToPhone"};
  static constexpr std::array<std::string_view, 2> debug{"ConnectToComputer", "ReleaseToPhone"};
};

template <>
struct buds_core::EnumNames<buds_automation::StepId> {
  static constexpr std::array<std::string_view, 13> wire{
      "checkPaired",  "connectLink",    "verifyLink",        "openControl",   "readStatus",
      "routeOutput",  "routeInput",     "suppressReconnect", "restoreOutput", "restoreInput",
      "closeControl", "disconnectLink", "verifyRelease"};
  static constexpr std::array<std::string_view, 13> debug{
      "CheckPaired",  "ConnectLink",    "VerifyLink",        "OpenControl",   "ReadStatus",
      "RouteOutput",  "RouteInput",     "SuppressReconnect", "RestoreOutput", "RestoreInput",
      "CloseControl", "DisconnectLink", "VerifyRelease"};
};

template <>
struct buds_core::EnumNames<buds_automation::StepStateKind> {
  static constexpr std::array<std::string_view, 6> wire{"pending", "running", "done",
                                                        "skipped", "warning", "failed"};
  static constexpr std::array<std::string_view, 6> debug{"Pending", "Running", "Done",
                                                         "Skipped", "Warning", "Failed"};
};

template <>
struct buds_core::EnumNames<buds_automation::HandoffOutcomeKind> {
  static constexpr std::array<std::string_view, 6> wire{
      "connected", "connectFailed", "released", "releaseUnverified", "releaseUnsupported", "releaseFailed"};
  static constexpr std::array<std::string_view, 6> debug{
      "Connected", "ConnectFailed", "Released", "ReleaseUnverified", "ReleaseUnsupported", "ReleaseFailed"};
};

namespace buds_automation {

// The names come from buds_core's tables; these declarations let argument-dependent lookup find
// them, which is how log fields print the debug name while JSON writes the wire name.
using buds_core::debug_name;
using buds_core::wire_name;

inline namespace handoff {

// Each flow's steps in the order the flow runs them.
inline constexpr std::array<StepId, 7> kConnectSteps{
    StepId::CheckPaired, StepId::ConnectLink, StepId::VerifyLink, StepId::OpenControl,
    StepId::ReadStatus,  StepId::RouteOutput, StepId::RouteInput,
};
inline constexpr std::array<StepId, 6> kReleaseSteps{
    StepId::SuppressReconnect, StepId::RestoreOutput,  StepId::RestoreInput,
    StepId::CloseControl,      StepId::DisconnectLink, StepId::VerifyRelease,
};

[[nodiscard]] constexpr std::span<const StepId> steps_of(HandoffKind kind) noexcept {
  if (kind == HandoffKind::ReleaseToPhone) {
    return kReleaseSteps;
  }
  return kConnectSteps;
}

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
    return kind() == StepStateKind::Pending || kind() == StepStateKind::Running;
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

}  // namespace handoff
}  // namespace buds_automation
