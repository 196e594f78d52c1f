/*
 * Drives watch_system on a runtime task with fake inputs: a fixed idle time, a process list that
 * always reports zoom.us, and a scripted wall clock. Each trigger is collected under a mutex until
 * four have arrived. The test then checks their order, and checks that a captured info log line
 * reports the clock jump as a wake.
 */
#include "corvane_integration/system_watch_loop.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "runtime/runtime.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using buds_automation::AutomationSettings;
using buds_automation::Trigger;

// Reports whatever `seconds` holds on every query.
class FixedIdle final : public IdleSource {
 public:
  std::optional<double> idle_seconds() override { return seconds; }
  double seconds = 0;
};

class FixedProcesses final : public ProcessList {
 public:
  std::vector<std::string> refresh() override { return {"zoom.us"}; }
};

// Flattens each log record into "target message name=value ..." so a whole line can be matched.
// The lock orders on_record against the test's final read, which may run on another thread.
class LogLines final : public runtime::Subscriber {
 public:
  void on_record(const runtime::Record& record) noexcept override {
    std::string line = fmt::format("{} {}", record.target, record.message.value_or(""));
    for (const auto& field : record.fields) line += fmt::format(" {}={}", field.name, field.value);
    const std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Ticks 5 ms apart on a wall clock that jumps two minutes at the third tick.
TEST(WatchSystem, TicksInOrderWakeIdleMeetingApps) {
  runtime::Runtime rt{runtime::Logger{}};
  std::mutex mutex;
  std::vector<Trigger> triggers;
  std::promise<void> enough;
  int clock_reads = 0;
  const auto start = std::chrono::system_clock::time_point(1'800'000'000s);

  SystemWatchInputs inputs;
  inputs.settings = [] {
    AutomationSettings settings;
    settings.release_when_idle_minutes = 10;
    settings.suggest_on_meeting_apps = true;
    return settings;
  };
  inputs.on_trigger = [&](Trigger trigger) -> asio::awaitable<void> {
    const std::lock_guard lock(mutex);
    triggers.push_back(std::move(trigger));
    // The check is for exactly four, so set_value runs once; a second call on the same promise
    // would throw.
    if (triggers.size() == 4) enough.set_value();
    co_return;
  };
  auto idle = std::make_shared<FixedIdle>();
  // 660 s is 11 minutes, above the 10-minute release threshold, which the expectations below see
  // as Idle{11}.
  idle->seconds = 11 * 60;
  inputs.idle = idle;
  inputs.make_process_list = [] { return std::make_unique<FixedProcesses>(); };
  // Read once at the start, then once per tick.
  inputs.wall_clock = [&] {
    const int n = clock_reads++;
    // Successive reads give start+0, +15 s, +30 s, then +165 s (the 120 s jump plus 3·15 s). That
    // last step is a 135 s gap from the previous read, the gap_secs=135 expected below.
    return start + (n >= 3 ? 120s : 0s) + n * 15s;
  };
  inputs.interval = 5ms;

  runtime::Logger log;
  auto lines = std::make_shared<LogLines>();
  log.add_subscriber(*runtime::Filter::parse("info"), lines);
  auto task = runtime::spawn(rt, watch_system(std::move(inputs), log), "watch_system");
  ASSERT_EQ(enough.get_future().wait_for(5s), std::future_status::ready);
  // Stops further ticks; the lock below still orders the read against any on_trigger call.
  task.abort();
  const std::lock_guard lock(mutex);
  // At least four, since more triggers can be collected between the promise firing and the abort.
  ASSERT_GE(triggers.size(), 4u);
  EXPECT_EQ(triggers[0], Trigger(Trigger::Idle{11}));
  EXPECT_EQ(triggers[1], Trigger(Trigger::MeetingAppStarted{"zoom.us"}));
  EXPECT_EQ(triggers[2], Trigger(Trigger::SystemWoke{}));
  // The wake ended the idle period, so the same idle time is reported again.
  EXPECT_EQ(triggers[3], Trigger(Trigger::Idle{11}));
  const std::lock_guard log_lock(lines->mutex);
  EXPECT_THAT(lines->lines, ::testing::Contains("corvane_lib::system system woke from sleep gap_secs=135"));
}

}  // namespace
}  // namespace corvane
