#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "buds_automation/rules.hpp"
#include "corvane_integration/system_sources.hpp"
#include "corvane_integration/system_watch_decisions.hpp"
#include "runtime/log.hpp"

namespace corvane {

// What the watcher looks at and where its triggers go.
struct SystemWatchInputs {
  // The automation settings as they are now (a brief read of the service's state).
  std::function<buds_automation::AutomationSettings()> settings;
  // Hands one trigger to the service and returns when it has been dealt with.
  std::function<asio::awaitable<void>(buds_automation::Trigger)> on_trigger;
  // May be null: no idle detection.
  std::shared_ptr<IdleSource> idle;
  SystemWatchDecisions::ProcessListFactory make_process_list;
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] {
    return std::chrono::system_clock::now();
  };
  // The time between two looks; the first comes at once, a late one delays those after it.
  std::chrono::steady_clock::duration interval = kSystemWatchInterval;
};

// The system watcher: wake, idle time and meeting applications, one trigger in flight at a time.
// Runs until its task is aborted. Log target corvane_lib::system.
asio::awaitable<void> watch_system(SystemWatchInputs inputs, runtime::Logger log);

}  // namespace corvane
