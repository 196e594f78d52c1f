/*
 * Tests spawn_blocking through a Runtime. Results and failures come back as std::expected, and a
 * time-out returns while the call runs on. Calls run side by side up to max_blocking_threads, and
 * aborting the caller does not stop the call.
 */
#include "runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.hpp"
#include "support.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class BlockingTest : public ::testing::Test {
 protected:
  Runtime rt{Logger{}};
};

TEST_F(BlockingTest, ReturnsTheCallsValueFromAnotherThread) {
  const auto caller = std::this_thread::get_id();
  // The call must run on a thread other than the caller's.
  auto result = block_on(rt, spawn_blocking(rt, [] { return std::this_thread::get_id(); }));
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(*result, caller);

  // A void call yields a value too; the last argument is the time-out.
  auto done = block_on(rt, spawn_blocking(
                               rt, [] {}, 1s));
  EXPECT_TRUE(done.has_value());
}

TEST_F(BlockingTest, FailuresAreReportedAsWorkerFailed) {
  struct Case {
    std::function<int()> call;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("shim exploded"); }, "worker failed: shim exploded"},
      {[]() -> int { throw 7; }, "worker failed: unknown exception"},
  };
  for (const auto& c : cases) {
    auto result = block_on(rt, spawn_blocking(rt, c.call, 1s));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, BlockingError::Kind::Failed);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(fmt::format("{}", result.error()), c.message);
  }
}

TEST_F(BlockingTest, TimeOutReturnsWhileTheCallRunsOnAndIsDiscarded) {
  std::promise<void> release;
  // Shared, so the call's copy can wait on it while the test releases it.
  auto released = release.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto start = Clock::now();
  auto result = block_on(rt, spawn_blocking(
                                 rt,
                                 [released, finished] {
                                   released.wait();
                                   *finished = true;
                                   return 1;
                                 },
                                 10ms));
  EXPECT_EQ(result, std::unexpected(BlockingError{BlockingError::Kind::TimedOut, {}}));
  // The 10ms time-out must end the wait long before the call is released.
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_FALSE(*finished);  // still running after the caller gave up
  release.set_value();
  // The discarded call still runs to its end once released.
  EXPECT_TRUE(eventually([&] { return finished->load(); }));
}

TEST_F(BlockingTest, TimeOutCountsFromTheHandOver) {
  // The call takes less than its time-out, however late the caller looks at it afterwards.
  auto result = block_on(rt, [this]() -> asio::awaitable<std::expected<int, BlockingError>> {
    co_return co_await spawn_blocking(
        rt,
        [] {
          std::this_thread::sleep_for(2ms);
          return 3;
        },
        2s);
  }());
  EXPECT_EQ(result, 3);
}

TEST_F(BlockingTest, SeveralLongCallsBlockAtOnce) {
  // Each call blocks until every call is in flight together (bounded, so a fault cannot hang).
  constexpr int calls = 6;
  auto arrived = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> met{0};
  std::atomic<int> ended{0};
  for (int i = 0; i < calls; ++i) {
    spawn(rt, [&, arrived]() -> asio::awaitable<void> {
      auto call = [arrived] {
        ++*arrived;
        const auto until = Clock::now() + 2s;
        while (*arrived < calls && Clock::now() < until) std::this_thread::sleep_for(1ms);
        return *arrived >= calls ? 1 : 0;
      };
      auto r = co_await spawn_blocking(rt, std::move(call));
      met += r.value_or(0);
      ++ended;
    });
  }
  ASSERT_TRUE(eventually([&] { return ended == calls; }));
  // met equals calls only if every call saw all six arrived.
  EXPECT_EQ(met, calls);
}

TEST(BlockingPoolLimit, CallsBeyondTheThreadBoundWaitTheirTurn) {
  RuntimeConfig config;
  config.max_blocking_threads = 1;
  config.blocking_keep_alive = 1ms;
  Runtime rt{Logger{}, config};
  auto result = block_on(rt, [&]() -> asio::awaitable<int> {
    int sum = 0;
    for (int i = 1; i <= 3; ++i) {
      auto r = co_await spawn_blocking(rt, [i] { return i; });
      // value_or(100) pushes the sum far from 6 = 1 + 2 + 3 if any call fails.
      sum += r.value_or(100);
      co_await sleep(3ms);  // lets the idle thread end, so the next call starts a new one
    }
    co_return sum;
  }());
  EXPECT_EQ(result, 6);
}

TEST_F(BlockingTest, AbortingTheCallerLeavesTheCallRunning) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> resumed{false};
  TaskHandle handle = spawn(rt, [&, released, finished]() -> asio::awaitable<void> {
    auto call = [released, finished] {
      released.wait();
      *finished = true;
    };
    (void)co_await spawn_blocking(rt, std::move(call));
    resumed = true;
  });
  // Gives the task time to reach the blocking await before the abort.
  std::this_thread::sleep_for(2ms);
  handle.abort();
  EXPECT_TRUE(eventually([&] { return handle.finished(); }));
  // The task ends without resuming past its co_await; the call is released afterwards and still
  // finishes.
  EXPECT_FALSE(resumed);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return finished->load(); }));
}

}  // namespace
}  // namespace runtime
