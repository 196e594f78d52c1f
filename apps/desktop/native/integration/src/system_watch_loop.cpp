/*
 * Runs the system watch as an endless coroutine. Each tick checks for a wake from sleep, idle time
 * past the release threshold and newly started meeting apps, and awaits on_trigger for each
 * trigger in that order. Settings are read again on every tick.
 */
#include "corvane_integration/system_watch_loop.hpp"

#include <utility>

#include "runtime/time.hpp"

namespace corvane {

using buds_automation::Trigger;

asio::awaitable<void> watch_system(SystemWatchInputs inputs, runtime::Logger log) {
  SystemWatchDecisions watcher(inputs.wall_clock(), inputs.make_process_list);
  // The first deadline is now, so the first tick runs immediately.
  auto deadline = runtime::Clock::now();
  while (true) {
    co_await runtime::sleep_until(deadline);
    // A late tick (a trigger took long) moves the following ones instead of firing a burst.
    deadline = std::max(deadline, runtime::Clock::now()) + inputs.interval;

    if (const auto wake = watcher.check_wake(inputs.wall_clock())) {
      const auto gap_secs = static_cast<std::uint64_t>(wake->gap.count());
      log.info("corvane_lib::system", "system woke from sleep", runtime::field("gap_secs", gap_secs));
      Trigger woke = Trigger::SystemWoke{};
      co_await inputs.on_trigger(std::move(woke));
    }
    const auto settings = inputs.settings();
    // The idle source is queried only when idle release is enabled and a source exists.
    if (settings.release_when_idle_minutes != 0 && inputs.idle) {
      const std::optional<double> idle_seconds = inputs.idle->idle_seconds();
      if (auto idle = watcher.check_idle(settings, idle_seconds))
        co_await inputs.on_trigger(std::move(*idle));
    }
    auto started = watcher.check_meeting_apps(settings);
    for (auto& trigger : started) co_await inputs.on_trigger(std::move(trigger));
  }
}

}  // namespace corvane
