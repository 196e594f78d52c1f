/*
 * Checks a bounded multi-receiver broadcast channel. Each `subscribe()` gets its own receiver,
 * which sees only values sent after it subscribed. A receiver that falls more than the capacity
 * behind gets one `Lagged` error carrying the count of lost values, then resumes at the oldest
 * value still kept. `Closed` is reported only once every `Broadcast` copy is destroyed and the
 * remaining values are read. The async tests await `recv()` inside `block_on` on a `Runtime`, with
 * sends coming from plain threads.
 */
#include "runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

// Builds the expected error for a receiver that missed `n` values, so expectations can state the
// count directly.
RecvError lagged(std::uint64_t n) { return {RecvStatus::Lagged, n}; }
const RecvError closed{RecvStatus::Closed};
const RecvError empty{RecvStatus::Empty};

TEST(BroadcastTest, ReceiverSeesOnlyWhatIsSentAfterSubscribing) {
  Broadcast<int> events(4);
  events.send(1);  // no receiver yet: dropped silently
  auto early = events.subscribe();
  events.send(2);
  auto late = events.subscribe();
  events.send(3);
  EXPECT_EQ(early.try_recv(), 2);
  EXPECT_EQ(early.try_recv(), 3);
  EXPECT_EQ(early.try_recv(), std::unexpected(empty));
  EXPECT_EQ(late.try_recv(), 3);
  EXPECT_EQ(late.try_recv(), std::unexpected(empty));
}

TEST(BroadcastTest, LaggingReceiverIsToldOnceThenGetsTheOldestKept) {
  Broadcast<int> events(4);
  auto slow = events.subscribe();
  auto fast = events.subscribe();
  for (int i = 0; i < 10; ++i) {
    events.send(i);
    EXPECT_EQ(fast.try_recv(), i);
  }
  // Capacity 4 and ten sends (0 to 9) leave 6, 7, 8 and 9 kept, so `slow` lost 0 to 5, six values.
  EXPECT_EQ(slow.try_recv(), std::unexpected(lagged(6)));
  for (int i = 6; i < 10; ++i) EXPECT_EQ(slow.try_recv(), i);
  EXPECT_EQ(slow.try_recv(), std::unexpected(empty));

  // Falling behind again is reported again, counting only the new losses.
  for (int i = 10; i < 15; ++i) events.send(i);
  // `slow` had read up to 9; sends 10 to 14 are five values in a ring of four, so 11 to 14 are
  // kept and only 10 counts as missed.
  EXPECT_EQ(slow.try_recv(), std::unexpected(lagged(1)));
  EXPECT_EQ(slow.try_recv(), 11);
}

// Three sends into a capacity of three overwrite nothing, so the first read must return 0 rather
// than a lag.
TEST(BroadcastTest, ExactlyFullIsNotALag) {
  Broadcast<int> events(3);
  auto rx = events.subscribe();
  for (int i = 0; i < 3; ++i) events.send(i);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.try_recv(), i);
}

TEST(BroadcastTest, ClosedAfterEverySenderIsGoneAndTheRestIsRead) {
  auto events = std::make_unique<Broadcast<std::string>>(4);
  // The copy is a second sender on the same channel; the channel stays open until both are
  // destroyed.
  auto copy = std::make_unique<Broadcast<std::string>>(*events);
  auto rx = events->subscribe();
  events->send("a");
  events.reset();
  EXPECT_EQ(rx.try_recv(), "a");
  EXPECT_EQ(rx.try_recv(), std::unexpected(empty));  // a sender copy remains
  copy->send("b");
  copy.reset();
  EXPECT_EQ(rx.try_recv(), "b");
  EXPECT_EQ(rx.try_recv(), std::unexpected(closed));
  EXPECT_EQ(rx.try_recv(), std::unexpected(closed));
}

TEST(BroadcastTest, AsyncReceiveWaitsForSendsFromAnyThread) {
  Runtime rt{Logger{}};
  Broadcast<int> events(16);
  auto rx = events.subscribe();
  // Capturing `events` by value gives the thread its own sender copy, which lives until the lambda
  // is destroyed.
  std::thread sender([events] {
    std::this_thread::sleep_for(2ms);
    for (int i = 0; i < 3; ++i) events.send(i);
  });
  auto sum = block_on(rt, [&]() -> asio::awaitable<int> {
    int total = 0;
    // `value()` assumes no error; the capacity of 16 holds all three sends, so no lag is expected.
    for (int i = 0; i < 3; ++i) total += (co_await rx.recv()).value();
    co_return total;
  }());
  sender.join();
  EXPECT_EQ(sum, 3);
}

TEST(BroadcastTest, AsyncReceiveReportsLagAndClose) {
  Runtime rt{Logger{}};
  // Held in an optional so the only sender can be destroyed while the receiver is still in use.
  std::optional<Broadcast<int>> events(std::in_place, 2);
  auto rx = events->subscribe();
  for (int i = 0; i < 5; ++i) events->send(i);
  events.reset();
  auto seen = block_on(rt, [&]() -> asio::awaitable<std::vector<std::expected<int, RecvError>>> {
    std::vector<std::expected<int, RecvError>> out;
    for (int i = 0; i < 4; ++i) out.push_back(co_await rx.recv());
    co_return out;
  }());
  // Capacity 2 and sends 0 to 4 keep only 3 and 4, so 0, 1 and 2 are reported missed (3). The
  // sender was reset, so `Closed` follows the last value.
  const std::vector<std::expected<int, RecvError>> expected{std::unexpected(lagged(3)), 3, 4,
                                                            std::unexpected(closed)};
  EXPECT_EQ(seen, expected);
}

TEST(BroadcastTest, TimedOutReceiveLeavesTheReceiverUsable) {
  Runtime rt{Logger{}};
  Broadcast<int> events(4);
  auto rx = events.subscribe();
  // A timeout yields an empty result; the following send must still reach the same receiver, so an
  // abandoned `recv()` must not spoil it.
  EXPECT_FALSE(block_on(rt, with_timeout(2ms, rx.recv())).has_value());
  events.send(9);
  auto next = block_on(rt, with_timeout(1h, rx.recv()));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 9);
}

TEST(BroadcastTest, ManySendersAndReceiversAcrossThreads) {
  Runtime rt{Logger{}, RuntimeConfig{.worker_threads = 2}};
  Broadcast<int> events(64);
  constexpr int per_sender = 200;
  auto a = events.subscribe();
  auto b = events.subscribe();
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s) {
    senders.emplace_back([events] {
      for (int i = 0; i < per_sender; ++i) events.send(1);
    });
  }
  auto drain = [&](BroadcastReceiver<int>& rx) -> asio::awaitable<std::uint64_t> {
    std::uint64_t accounted = 0;  // received plus reported as missed
    // Each result counts either one received value or the number reported missed, so the total
    // reaches 600 whether or not the ring of 64 overflowed.
    while (accounted < 3 * per_sender) {
      auto r = co_await rx.recv();
      accounted += r ? 1 : r.error().missed;
    }
    co_return accounted;
  };
  // `a` is drained while the senders may still be running; `b` is drained only after they finish,
  // so most of its share arrives as lag counts.
  EXPECT_EQ(block_on(rt, drain(a)), 3u * per_sender);
  for (auto& t : senders) t.join();
  EXPECT_EQ(block_on(rt, drain(b)), 3u * per_sender);
}

}  // namespace
}  // namespace runtime
