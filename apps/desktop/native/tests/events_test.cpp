#include "corvane/events.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "runtime/broadcast.hpp"
#include "runtime/time.hpp"

namespace corvane {
namespace {

using buds_service::AppEvent;
using buds_service::AppEventKind;
using namespace std::chrono_literals;

// What the forwarder did, in order: "hook:<type>", "emit:<type>", "refresh".
class Record {
 public:
  void add(std::string entry) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    const std::lock_guard lock(mutex_);
    return entries_;
  }
  int count(std::string_view entry) {
    const auto list = entries();
    return static_cast<int>(std::count(list.begin(), list.end(), entry));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

std::string type_of(const AppEvent& event) { return std::string(buds_service::wire_name(event.kind())); }

ForwarderParts parts(Record& record, std::chrono::milliseconds refresh_delay) {
  return ForwarderParts{
      .snapshot = [] { return buds_service::Snapshot{}; },
      .emit = [&record](const AppEvent& event) -> std::expected<void, std::string> {
        record.add("emit:" + type_of(event));
        return {};
      },
      .hooks = {.on_event = [&record](const AppEvent& event) { record.add("hook:" + type_of(event)); },
                .refresh_tray = [&record] { record.add("refresh"); }},
      .refresh_delay = refresh_delay,
  };
}

// A timer task on `rt` that writes "passed" once `delay` has gone by. On a run time of one thread,
// timers run in the order they fall due: once it has written, every timer due before it has run.
void mark_after(runtime::Runtime& rt, Record& record, std::chrono::milliseconds delay) {
  runtime::spawn(rt, [&record, delay]() -> asio::awaitable<void> {
    co_await runtime::sleep(delay);
    record.add("passed");
  });
}

template <class F>
bool eventually(F check, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return check();
}

TEST(EventForwarderTest, HooksBeforeDeliveryAndOneRefreshPerBurst) {
  runtime::Runtime rt{runtime::Logger{}, runtime::RuntimeConfig{.worker_threads = 1}};
  Record record;
  auto events = std::make_unique<runtime::Broadcast<AppEvent>>(16);
  // The whole burst is queued before the forwarder reads it: paced sends would make the test
  // depend on every pause between them staying shorter than the refresh delay.
  auto receiver = events->subscribe();
  for (int i = 0; i < 5; ++i)
    events->send(buds_service::app_event::LinkChanged{buds_service::LinkState::Connected});
  // Handling the queued burst must not outlast the delay, not even on a loaded machine.
  constexpr auto kRefreshDelay = 1000ms;
  const runtime::TaskHandle task = runtime::spawn(
      rt, forward_events(rt, std::move(receiver), parts(record, kRefreshDelay), runtime::Logger{}));
  ASSERT_TRUE(eventually([&] { return record.count("refresh") == 1; }));
  // Every refresh the burst armed fell due before this mark: a second one would be here by then.
  mark_after(rt, record, kRefreshDelay);
  ASSERT_TRUE(eventually([&] { return record.count("passed") == 1; }, kRefreshDelay + 5000ms));
  EXPECT_EQ(record.count("refresh"), 1);
  const auto entries = record.entries();
  ASSERT_GE(entries.size(), 2U);
  EXPECT_EQ(entries[0], "hook:linkChanged");
  EXPECT_EQ(entries[1], "emit:linkChanged");
  EXPECT_EQ(record.count("emit:linkChanged"), 5);

  // The broadcast's end ends the task; a refresh armed just before never runs.
  events->send(buds_service::app_event::OperationChanged{});
  events.reset();
  ASSERT_TRUE(eventually([&] { return task.finished(); }));
  ASSERT_EQ(record.count("emit:operationChanged"), 1);
  // The refresh that event armed fell due before this mark.
  mark_after(rt, record, kRefreshDelay);
  ASSERT_TRUE(eventually([&] { return record.count("passed") == 2; }, kRefreshDelay + 5000ms));
  EXPECT_EQ(record.count("refresh"), 1);
}

TEST(EventForwarderTest, ALaggingReceiverGetsASnapshotFirst) {
  runtime::Runtime rt{runtime::Logger{}};
  Record record;
  runtime::Broadcast<AppEvent> events(2);
  auto receiver = events.subscribe();
  for (int i = 0; i < 5; ++i) events.send(buds_service::app_event::OperationChanged{});
  const runtime::TaskHandle task =
      runtime::spawn(rt, forward_events(rt, std::move(receiver), parts(record, 20ms), runtime::Logger{}));
  ASSERT_TRUE(eventually([&] { return record.count("emit:operationChanged") == 2; }));
  const auto entries = record.entries();
  // The snapshot goes to the windows only: the badge waits for the refresh.
  ASSERT_GE(entries.size(), 1U);
  EXPECT_EQ(entries[0], "emit:snapshot");
  EXPECT_EQ(record.count("hook:snapshot"), 0);
  EXPECT_TRUE(eventually([&] { return record.count("refresh") == 1; }));
  task.abort();
}

}  // namespace
}  // namespace corvane
