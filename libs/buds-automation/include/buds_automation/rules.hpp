#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace buds_automation {
inline namespace rules {

// The automation part of the user's settings. The values reach `decide` as stored:
// range limits belong to the settings file, not to the rules.
struct AutomationSettings {
  bool auto_open_control = true;
  bool connect_on_launch = false;
  bool connect_on_wake = false;
  std::uint32_t release_when_idle_minutes = 0;  // 0 turns the idle rule off
  bool suggest_on_meeting_apps = false;
  std::vector<std::string> meeting_apps{"zoom.us", "Microsoft Teams", "Webex"};

  [[nodiscard]] static AutomationSettings defaults() { return {}; }

  friend bool operator==(const AutomationSettings&, const AutomationSettings&) = default;
};

// What happened.
struct Trigger {
  struct AppLaunched {
    friend bool operator==(const AppLaunched&, const AppLaunched&) = default;
  };
  struct SystemWoke {
    friend bool operator==(const SystemWoke&, const SystemWoke&) = default;
  };
  struct Idle {
    std::uint32_t minutes = 0;  // whole minutes the computer has been idle
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct LinkCameUp {
    friend bool operator==(const LinkCameUp&, const LinkCameUp&) = default;
  };
  struct MeetingAppStarted {
    std::string app;  // the matched meeting-app entry, as stored
    friend bool operator==(const MeetingAppStarted&, const MeetingAppStarted&) = default;
  };

  using Value = std::variant<AppLaunched, SystemWoke, Idle, LinkCameUp, MeetingAppStarted>;
  Value value;

  template <typename T>
  requires std::constructible_from<Value, T&&> Trigger(T&& alternative)
      : value(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  friend bool operator==(const Trigger&, const Trigger&) = default;
};

// What to do about it.
struct Action {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct OpenControl {
    friend bool operator==(const OpenControl&, const OpenControl&) = default;
  };
  struct ConnectToComputer {
    friend bool operator==(const ConnectToComputer&, const ConnectToComputer&) = default;
  };
  struct ReleaseToPhone {
    friend bool operator==(const ReleaseToPhone&, const ReleaseToPhone&) = default;
  };
  struct SuggestConnect {
    std::string app;
    friend bool operator==(const SuggestConnect&, const SuggestConnect&) = default;
  };

  using Value = std::variant<None, OpenControl, ConnectToComputer, ReleaseToPhone, SuggestConnect>;
  Value value;

  template <typename T>
  requires std::constructible_from<Value, T&&> Action(T&& alternative)
      : value(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  friend bool operator==(const Action&, const Action&) = default;
};

// The service's facts at one moment, taken together under its state lock.
struct RuleContext {
  bool released_to_phone = false;      // the release pause is on
  bool link_connected = false;         // the tracked link state is connected
  bool control_open = false;           // a control session exists, synchronised or not
  bool busy = false;                   // a service operation is in progress
  std::optional<bool> earbuds_in_use;  // empty when the audio status does not know

  friend bool operator==(const RuleContext&, const RuleContext&) = default;
};

// The one action a trigger leads to; the first rule that applies wins.
[[nodiscard]] Action decide(const Trigger& trigger, const AutomationSettings& settings,
                            const RuleContext& context);

// The first entry of `meeting_apps` that names the process, returned as stored (a view
// into the settings). Both sides are compared trimmed of Unicode white space and fully
// lower-cased; the process name also loses one trailing ".exe". Blank entries never match.
[[nodiscard]] std::optional<std::string_view> matching_meeting_app(const AutomationSettings& settings,
                                                                   std::string_view process_name);
[[nodiscard]] std::optional<std::string_view> matching_meeting_app(
    const std::vector<std::string>& meeting_apps, std::string_view process_name);
// The result views into the argument, so a temporary would leave it dangling.
std::optional<std::string_view> matching_meeting_app(const AutomationSettings&&, std::string_view) = delete;
std::optional<std::string_view> matching_meeting_app(const std::vector<std::string>&&,
                                                     std::string_view) = delete;

// Log-field forms: AppLaunched, Idle { minutes: 10 }, MeetingAppStarted("zoom.us"),
// SuggestConnect { app: "zoom.us" }.
[[nodiscard]] std::string debug_text(const Trigger& trigger);
[[nodiscard]] std::string debug_text(const Action& action);

}  // namespace rules
}  // namespace buds_automation
