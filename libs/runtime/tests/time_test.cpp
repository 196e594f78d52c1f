/*
 * Tests sleep, sleep_until, with_timeout and with_deadline by running each through block_on on the
 * fixture's runtime. Each timeout result is a std::expected whose error is TimedOut. The hour-long
 * inner waits, checked against a loose 1s bound, show that a timeout or failure does not wait for
 * the inner work.
 */
#include "runtime/time.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

class TimeTest : public ::testing::Test {
 protected:
  Runtime rt{Logger{}};
};

// The delay decides which side of a timeout finishes first: 0ms lets the inner value 42 win, and
// 1h lets the timer win.
asio::awaitable<int> answer_after(Clock::duration delay) {
  co_await sleep(delay);
  co_return 42;
}

TEST_F(TimeTest, SleepWaitsAtLeastItsDuration) {
  const auto start = Clock::now();
  block_on(rt, sleep(5ms));
  EXPECT_GE(Clock::now() - start, 5ms);
}

TEST_F(TimeTest, SleepUntilAPastDeadlineReturnsAtOnce) {
  const auto start = Clock::now();
  // The deadline is already an hour past, so no wait should happen.
  block_on(rt, sleep_until(Clock::now() - 1h));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(TimeTest, InnerThatEndsFirstGivesItsValue) {
  auto result = block_on(rt, with_timeout(1h, answer_after(0ms)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
}

TEST_F(TimeTest, TimeOutAbandonsTheInnerWait) {
  const auto start = Clock::now();
  auto result = block_on(rt, with_timeout(5ms, answer_after(1h)));
  EXPECT_EQ(result, std::unexpected(TimedOut{}));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(TimeTest, VoidInnerAndDeadlineForm) {
  auto done = block_on(rt, with_deadline(Clock::now() + 1h, sleep(0ms)));
  EXPECT_TRUE(done.has_value());
  auto late = block_on(rt, with_deadline(Clock::now() + 2ms, sleep(1h)));
  // A 2ms deadline against a 1h sleep gives the unexpected (timed-out) result.
  EXPECT_FALSE(late.has_value());
}

TEST_F(TimeTest, InnerFailureIsRethrownAtOnceNotTurnedIntoATimeOut) {
  const auto start = Clock::now();
  auto failing = []() -> asio::awaitable<int> {
    co_await sleep(0ms);
    throw std::runtime_error("inner failed");
  };
  // The inner exception leaves block_on at once instead of waiting out the hour or becoming
  // TimedOut.
  EXPECT_THROW((void)block_on(rt, with_timeout(1h, failing())), std::runtime_error);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(TimeTest, ReceiverStaysUsableAfterATimedOutWait) {
  auto [tx, rx] = make_oneshot<int>();
  // Nothing has been sent yet, so this wait times out after 2ms.
  auto first = block_on(rt, with_timeout(2ms, rx.recv()));
  EXPECT_FALSE(first.has_value());
  EXPECT_TRUE(tx.send(5));
  auto second = block_on(rt, with_timeout(1h, rx.recv()));
  ASSERT_TRUE(second.has_value());
  // The value sent after the abandoned wait still reaches the same receiver, wrapped as optional
  // 5.
  EXPECT_EQ(*second, std::optional<int>(5));
}

}  // namespace
}  // namespace runtime
