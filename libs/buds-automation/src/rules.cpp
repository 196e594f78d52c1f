/*
 * Picks the single automation action for a trigger from the settings and a snapshot of service
 * facts, and renders triggers and actions as log-field text. decide returns None at once while
 * busy. Otherwise it dispatches on the trigger's alternative through std::visit with an Overloaded
 * set of lambdas, and launch and wake share launch_or_wake. The text forms quote app names through
 * buds_core's append_debug_quote.
 */
#include "buds_automation/rules.hpp"

#include <fmt/format.h>

#include "buds_core/debug_quote.hpp"

namespace buds_automation {
inline namespace rules {

namespace {

// Merges the lambdas into one callable that has all of their call operators; C++20 aggregate
// deduction makes a deduction guide unneeded.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Launch and wake share one rule; only the setting that allows connecting differs.
Action launch_or_wake(bool connect_allowed, const AutomationSettings& settings, const RuleContext& context) {
  // The release pause outranks everything, even opening control on a linked device.
  if (context.released_to_phone) {
    return Action::None{};
  }
  if (context.link_connected) {
    // With the link up, a connect is never asked for again; at most control is opened, and only
    // when none exists and auto-open is on. For example, connect_on_launch on and
    // auto_open_control off while linked gives None.
    if (!context.control_open && settings.auto_open_control) {
      return Action::OpenControl{};
    }
    return Action::None{};
  }
  if (connect_allowed) {
    return Action::ConnectToComputer{};
  }
  return Action::None{};
}

}  // namespace

Action decide(const Trigger& trigger, const AutomationSettings& settings, const RuleContext& context) {
  // Busy is checked before the trigger is looked at, so no rule can act while another operation
  // runs.
  if (context.busy) {
    return Action::None{};
  }
  return std::visit(
      Overloaded{
          [&](const Trigger::AppLaunched&) {
            return launch_or_wake(settings.connect_on_launch, settings, context);
          },
          [&](const Trigger::SystemWoke&) {
            return launch_or_wake(settings.connect_on_wake, settings, context);
          },
          [&](const Trigger::Idle& idle) -> Action {
            // An unknown in-use state never releases: the earbuds might be playing.
            const bool known_not_in_use = context.earbuds_in_use.has_value() && !*context.earbuds_in_use;
            // A threshold of 0 is tested first because otherwise idle 0 >= 0 would release. With a
            // 10-minute threshold, 9 gives None and 10 gives ReleaseToPhone; an open control
            // session does not block it.
            if (settings.release_when_idle_minutes != 0 &&
                idle.minutes >= settings.release_when_idle_minutes && context.link_connected &&
                !context.released_to_phone && known_not_in_use) {
              return Action::ReleaseToPhone{};
            }
            return Action::None{};
          },
          [&](const Trigger::LinkCameUp&) -> Action {
            // The link event is itself the evidence, so the tracked link state is not consulted.
            if (settings.auto_open_control && !context.control_open && !context.released_to_phone) {
              return Action::OpenControl{};
            }
            return Action::None{};
          },
          [&](const Trigger::MeetingAppStarted& started) -> Action {
            // A suggestion only informs the user, so the release pause does not hold it back.
            if (settings.suggest_on_meeting_apps && !context.link_connected) {
              // The app name is copied into the action, so the action does not depend on the
              // trigger staying alive.
              return Action::SuggestConnect{started.app};
            }
            return Action::None{};
          },
      },
      trigger.value);
}

std::string debug_text(const Trigger& trigger) {
  return std::visit(
      Overloaded{
          [](const Trigger::AppLaunched&) { return std::string("AppLaunched"); },
          [](const Trigger::SystemWoke&) { return std::string("SystemWoke"); },
          [](const Trigger::Idle& idle) { return fmt::format("Idle {{ minutes: {} }}", idle.minutes); },
          [](const Trigger::LinkCameUp&) { return std::string("LinkCameUp"); },
          [](const Trigger::MeetingAppStarted& started) {
            std::string out = "MeetingAppStarted(";
            buds_core::append_debug_quote(out, started.app);
            out += ')';
            return out;
          },
      },
      trigger.value);
}

std::string debug_text(const Action& action) {
  return std::visit(Overloaded{
                        [](const Action::None&) { return std::string("None"); },
                        [](const Action::OpenControl&) { return std::string("OpenControl"); },
                        [](const Action::ConnectToComputer&) { return std::string("ConnectToComputer"); },
                        [](const Action::ReleaseToPhone&) { return std::string("ReleaseToPhone"); },
                        [](const Action::SuggestConnect& suggest) {
                          std::string out = "SuggestConnect { app: ";
                          buds_core::append_debug_quote(out, suggest.app);
                          out += " }";
                          return out;
                        },
                    },
                    action.value);
}

}  // namespace rules
}  // namespace buds_automation
