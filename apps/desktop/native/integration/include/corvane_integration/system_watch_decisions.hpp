#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "buds_automation/rules.hpp"
#include "corvane_integration/system_sources.hpp"

namespace corvane {

// How often the watcher looks, and the wall-clock gap between two looks that counts as a wake.
inline constexpr std::chrono::seconds kSystemWatchInterval{15};
inline constexpr std::chrono::seconds kWakeGap{60};

// The system watcher's decisions, one check at a time so that the caller can await each trigger
// before the next check reads the settings. Each tick runs check_wake, then (with fresh settings)
// check_idle and check_meeting_apps.
class SystemWatchDecisions {
 public:
  using ProcessListFactory = std::function<std::unique_ptr<ProcessList>()>;

  // `started` is the wall-clock time the watcher starts; the process list is made when meeting-app
  // detection first needs it and dropped while the option is off.
  SystemWatchDecisions(std::chrono::system_clock::time_point started, ProcessListFactory make_process_list);

  struct Wake {
    std::chrono::seconds gap;  // whole seconds, for the log line
  };
  // A wall-clock gap of more than 60 s since the previous check is a wake (a sleep the timer could
  // not see, or the clock set forward); it also ends the current idle period. A clock set back
  // gives a gap of 0.
  [[nodiscard]] std::optional<Wake> check_wake(std::chrono::system_clock::time_point now);

  // Idle {minutes} once per idle period when the idle time reaches the setting; input within the
  // last minute starts a new period. Does nothing with the setting at 0 or without a usable time.
  [[nodiscard]] std::optional<buds_automation::Trigger> check_idle(
      const buds_automation::AutomationSettings& settings, std::optional<double> idle_seconds);

  // MeetingAppStarted for each configured entry that matches a running process and did not at the
  // previous check, in the entries' order.
  [[nodiscard]] std::vector<buds_automation::Trigger> check_meeting_apps(
      const buds_automation::AutomationSettings& settings);

  [[nodiscard]] bool idle_fired() const { return idle_fired_; }
  [[nodiscard]] bool has_process_list() const { return process_list_ != nullptr; }

 private:
  std::chrono::system_clock::time_point last_wall_;
  bool idle_fired_ = false;
  ProcessListFactory make_process_list_;
  std::unique_ptr<ProcessList> process_list_;
  std::set<std::string> apps_seen_;
};

}  // namespace corvane
