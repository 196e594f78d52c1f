/*
 * Checks `Gate`, which hands out at most one `Permit` at a time through `try_acquire`. It gets the
 * gate back only when the permit that holds it is destroyed, and moving a permit passes the hold
 * along. Also checks the oneshot channel from `make_oneshot`. Its `send` succeeds once and only
 * while the receiver exists. Its awaited `recv()` yields the value, or `nullopt` when the sender
 * went away without sending or the value was already taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/gate.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

TEST(GateTest, OnePermitReleasedWhenItsHolderEnds) {
  Gate gate;
  std::optional<Permit> first = gate.try_acquire();
  ASSERT_TRUE(first);
  // While a permit is held, `try_acquire` returns an empty optional instead of waiting.
  EXPECT_FALSE(gate.try_acquire());

  Permit moved = std::move(*first);  // moving keeps the gate taken
  // Destroying the moved-from permit must not release the gate.
  first.reset();
  EXPECT_FALSE(gate.try_acquire());

  { Permit gone = std::move(moved); }
  auto again = gate.try_acquire();
  EXPECT_TRUE(again);
}

TEST(GateTest, MoveAssigningOverAPermitReleasesTheOldOne) {
  Gate a;
  Gate b;
  auto pa = a.try_acquire();
  auto pb = b.try_acquire();
  *pa = std::move(*pb);  // pa now holds b's permit; a is free
  EXPECT_TRUE(a.try_acquire());
  EXPECT_FALSE(b.try_acquire());
}

// The permit is destroyed after its gate's scope has ended; the test expects this to run to
// completion.
TEST(GateTest, PermitMayOutliveItsGate) {
  std::optional<Permit> permit;
  {
    Gate gate;
    permit = gate.try_acquire();
  }
  permit.reset();
}

TEST(GateTest, ExactlyOneOfManyThreadsGetsThePermit) {
  Gate gate;
  std::atomic<int> winners{0};
  std::atomic<bool> go{false};
  std::vector<std::optional<Permit>> held(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      held[i] = gate.try_acquire();
      // Winners keep their permit in `held` until the threads are joined, so a released gate
      // cannot produce a second winner.
      if (held[i]) ++winners;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
}

TEST(OneShotTest, DeliversTheValueFromAnotherThread) {
  Runtime rt{Logger{}};
  auto [tx, rx] = make_oneshot<bool>();
  std::thread platform([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(tx.send(true));
  });
  EXPECT_EQ(block_on(rt, rx.recv()), std::optional<bool>(true));
  platform.join();
}

TEST(OneShotTest, DroppedSenderIsDetected) {
  Runtime rt{Logger{}};
  auto [tx, rx] = make_oneshot<bool>();
  // The sender is destroyed when the thread ends, without ever sending.
  std::thread platform([tx = std::move(tx)] { std::this_thread::sleep_for(2ms); });
  EXPECT_EQ(block_on(rt, rx.recv()), std::nullopt);
  platform.join();
}

TEST(OneShotTest, SendingToADroppedReceiverFailsAndASenderIsUsedOnce) {
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
  }
  {
    Runtime rt{Logger{}};
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_TRUE(tx.send(1));
    // A sender is spent after one successful send.
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(block_on(rt, rx.recv()), std::optional<int>(1));
    // Once the value has been taken, a second `recv()` yields `nullopt`.
    EXPECT_EQ(block_on(rt, rx.recv()), std::nullopt);
  }
}

TEST(OneShotTest, TimeOutThenDropOfTheReceiverDropsALateValue) {
  Runtime rt{Logger{}};
  auto [tx, rx] = make_oneshot<bool>();
  EXPECT_FALSE(block_on(rt, with_timeout(2ms, rx.recv())).has_value());
  { auto gone = std::move(rx); }
  // After the timed-out wait, destroying the receiver makes the late send fail, so the value goes
  // nowhere.
  EXPECT_FALSE(tx.send(true));
}

}  // namespace
}  // namespace runtime
