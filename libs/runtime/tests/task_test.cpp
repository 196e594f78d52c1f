/*
 * Tests how spawn runs coroutines on a Runtime and how a TaskHandle ends them. Dropping a handle
 * detaches its task, abort() takes effect at the task's next wait, and an exception that escapes a
 * task is logged with the task's name. The fixture gives each test a Runtime over a capturing
 * logger, so a test can read the error records after its tasks end. The RuntimeTest cases cover
 * destroying a runtime, which ends waiting tasks, including one spawned during that shutdown, and
 * block_on, which returns a value or rethrows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "runtime/broadcast.hpp"
#include "runtime/chunk_queue.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "support.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::capturing_logger;
using testing::eventually;

class TaskTest : public ::testing::Test {
 protected:
  // The logger is handed to the runtime, and the subscriber is kept so records can be read back.
  std::pair<Logger, std::shared_ptr<testing::CaptureSubscriber>> log = capturing_logger();
  // Members initialise in declaration order, so `log` must stay above `rt`, which reads log.first.
  Runtime rt{log.first};

  // Keeps only Error records; an empty result shows that an abort was not reported as a failure.
  std::vector<testing::Captured> errors() const {
    std::vector<testing::Captured> out;
    for (auto& r : log.second->records()) {
      if (r.level == Level::Error) out.push_back(r);
    }
    return out;
  }
};

// `flag` is a reference, so it must outlive the task.
asio::awaitable<void> set_after(std::atomic<bool>& flag, Clock::duration delay) {
  co_await sleep(delay);
  flag = true;
}

TEST_F(TaskTest, SpawnedTaskRunsAndFinishes) {
  std::atomic<bool> done{false};
  TaskHandle handle = spawn(rt, set_after(done, 0ms));
  EXPECT_TRUE(eventually([&] { return handle.finished(); }));
  EXPECT_TRUE(done);
  EXPECT_TRUE(errors().empty());
}

TEST_F(TaskTest, DroppingTheHandleDetaches) {
  std::atomic<bool> done{false};
  { TaskHandle dropped = spawn(rt, set_after(done, 5ms)); }
  // The handle was destroyed inside the block, yet the flag still gets set, so dropping a handle
  // detaches its task rather than aborting it.
  EXPECT_TRUE(eventually([&] { return done.load(); }));
}

TEST_F(TaskTest, LambdaCapturesLiveAsLongAsTheTask) {
  std::atomic<int> seen{0};
  auto text = std::make_shared<std::string>("kept");
  // The by-value capture copies the shared_ptr into the task. The reset below drops only the outer
  // copy, so the text stays alive until the task reads its size, which is 4 for "kept".
  TaskHandle handle = spawn(rt, [text, &seen]() -> asio::awaitable<void> {
    co_await sleep(2ms);  // the spawning scope's copy is gone by now
    seen = static_cast<int>(text->size());
  });
  text.reset();
  EXPECT_TRUE(eventually([&] { return handle.finished(); }));
  EXPECT_EQ(seen, 4);
}

TEST_F(TaskTest, AbortStopsATaskAtItsWaitWithoutAnErrorLog) {
  std::atomic<bool> after_wait{false};
  TaskHandle handle = spawn(rt, [&]() -> asio::awaitable<void> {
    // An hour-long sleep means only the abort can end this task within the test.
    co_await sleep(1h);
    after_wait = true;
  });
  // Gives the task time to reach its wait before the abort.
  std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(handle.finished());
  handle.abort();
  EXPECT_TRUE(eventually([&] { return handle.finished(); }));
  EXPECT_FALSE(after_wait);
  EXPECT_TRUE(errors().empty());
}

TEST_F(TaskTest, AbortWhileRunningTakesEffectAtTheNextWait) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> progress{0};
  TaskHandle handle = spawn(rt, [&, released]() -> asio::awaitable<void> {
    started.set_value();
    // A blocking wait, not a co_await, so the abort cannot interrupt it.
    released.wait();  // busy between waits when the abort arrives
    progress = 1;     // the step in progress completes
    co_await sleep(0ms);
    progress = 2;
  });
  started.get_future().wait();
  handle.abort();
  // The task is released only after abort() returns, so the abort lands mid-step.
  release.set_value();
  EXPECT_TRUE(eventually([&] { return handle.finished(); }));
  // Progress 1 shows the step finished and the abort took effect at sleep(0ms), the next wait, so
  // 2 is never written.
  EXPECT_EQ(progress, 1);
  EXPECT_TRUE(errors().empty());
}

TEST_F(TaskTest, AbortReachesWaitsOnChannelsAndBlockingCalls) {
  Broadcast<int> events(4);
  // tx and one_tx stay in scope for the whole test, so nothing closes these channels while the
  // tasks wait.
  auto [tx, rx] = make_chunk_queue(4);
  auto [one_tx, one_rx] = make_oneshot<int>();
  auto bcast_rx = events.subscribe();
  std::vector<TaskHandle> handles;
  handles.push_back(spawn(rt, [&]() -> asio::awaitable<void> { (void)co_await bcast_rx.recv(); }));
  handles.push_back(spawn(rt, [&]() -> asio::awaitable<void> { (void)co_await rx.recv(); }));
  handles.push_back(spawn(rt, [&]() -> asio::awaitable<void> { (void)co_await one_rx.recv(); }));
  // The inner sleep is nested inside with_timeout, so the abort must reach a wait inside a
  // wrapper.
  handles.push_back(spawn(rt, [&]() -> asio::awaitable<void> { co_await with_timeout(1h, sleep(1h)); }));
  std::this_thread::sleep_for(2ms);
  // All four handles are aborted before any is checked, so each check sees a task that was already
  // aborted.
  for (auto& h : handles) h.abort();
  for (auto& h : handles) EXPECT_TRUE(eventually([&] { return h.finished(); }));
  EXPECT_TRUE(errors().empty());
}

TEST_F(TaskTest, EscapedExceptionIsLogged) {
  TaskHandle handle = spawn(
      rt,
      []() -> asio::awaitable<void> {
        // Suspending once makes the throw happen on a resumed worker, not inside spawn().
        co_await sleep(0ms);
        throw std::runtime_error("reader broke");
      },
      "control reader");
  ASSERT_TRUE(eventually([&] { return handle.finished(); }));
  // The record gets its own wait rather than being assumed present once finished() is true.
  ASSERT_TRUE(eventually([&] { return !errors().empty(); }));
  const auto e = errors().front();
  EXPECT_EQ(e.target, "runtime");
  EXPECT_EQ(e.message, "task failed");
  // Exactly two fields: the name passed to spawn, then the exception's what() text.
  ASSERT_EQ(e.fields.size(), 2u);
  EXPECT_EQ(e.fields[0], (std::pair<std::string, std::string>{"task", "control reader"}));
  EXPECT_EQ(e.fields[1], (std::pair<std::string, std::string>{"error", "reader broke"}));
}

TEST_F(TaskTest, AbortAfterTheEndIsHarmless) {
  TaskHandle handle = spawn(rt, []() -> asio::awaitable<void> { co_return; });
  ASSERT_TRUE(eventually([&] { return handle.finished(); }));
  // Aborting a finished task, twice, must neither fail nor log.
  handle.abort();
  handle.abort();
  // A default-constructed handle has no task; abort() on it does nothing, and finished() reports
  // true.
  TaskHandle empty;
  empty.abort();
  EXPECT_TRUE(empty.finished());
}

TEST_F(TaskTest, WakeUpRunsOnAWorkerNotOnTheSendersThread) {
  Broadcast<int> events(4);
  auto rx = events.subscribe();
  std::promise<std::thread::id> woke_on;
  std::promise<void> waiting;
  TaskHandle handle = spawn(rt, [&]() -> asio::awaitable<void> {
    // This signals just before the await; the extra 2ms sleep below lets the task reach recv().
    waiting.set_value();
    auto value = co_await rx.recv();
    EXPECT_EQ(value, 7);
    woke_on.set_value(std::this_thread::get_id());
  });
  waiting.get_future().wait();
  std::this_thread::sleep_for(2ms);
  std::thread::id sender_id;
  // If send() resumed the receiver inline, the task would run on the sender thread under this
  // lock, and woke_on would equal sender_id.
  std::mutex platform_lock;  // a platform thread sends while holding its own lock
  std::thread sender([&] {
    std::lock_guard lock(platform_lock);
    sender_id = std::this_thread::get_id();
    events.send(7);
  });
  sender.join();
  // get() blocks until the task has recorded the thread it woke on.
  EXPECT_NE(woke_on.get_future().get(), sender_id);
}

TEST(RuntimeTest, DestroyingTheRuntimeEndsWaitingTasks) {
  auto [tx, rx] = make_chunk_queue(4);
  std::atomic<bool> unwound{false};
  {
    Runtime rt{Logger{}};
    spawn(rt, [&]() -> asio::awaitable<void> {
      // The destructor runs only when the coroutine frame is torn down, so `unwound` shows that
      // shutdown destroyed the frame.
      struct Flag {
        std::atomic<bool>& f;
        ~Flag() { f = true; }
      } flag{unwound};
      (void)co_await rx.recv();  // the sender stays alive: only shutdown ends this wait
    });
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(unwound);
}

TEST(RuntimeTest, TaskSpawnedWhileShuttingDownIsAbortedToo) {
  auto [tx, rx] = make_chunk_queue(4);
  std::atomic<bool> late_unwound{false};
  {
    Runtime rt{Logger{}};
    spawn(rt, [&]() -> asio::awaitable<void> {
      struct SpawnOnUnwind {
        Runtime& rt;
        ChunkReceiver& rx;
        std::atomic<bool>& flag;
        ~SpawnOnUnwind() {
          // The init-captures bind to the objects the members refer to, so the new task never
          // points into this struct while it is being destroyed.
          spawn(rt, [&rx = rx, &flag = flag]() -> asio::awaitable<void> {
            struct Flag {
              std::atomic<bool>& f;
              ~Flag() { f = true; }
            } unwound{flag};
            (void)co_await rx.recv();
          });
        }
      } on_unwind{rt, rx, late_unwound};
      // Only shutdown ends this sleep; the unwind then spawns the late task.
      co_await sleep(1h);
    });
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(late_unwound);
}

TEST(RuntimeTest, BlockOnReturnsTheValueOrRethrows) {
  Runtime rt{Logger{}};
  EXPECT_EQ(block_on(rt, []() -> asio::awaitable<int> { co_return 42; }()), 42);
  EXPECT_THROW(block_on(rt,
                        []() -> asio::awaitable<void> {
                          throw std::logic_error("no");
                          // This co_return makes the lambda a coroutine. Without it, the lambda
                          // would be a plain function that throws when called, before block_on
                          // runs.
                          co_return;
                        }()),
               std::logic_error);
}

}  // namespace
}  // namespace runtime
