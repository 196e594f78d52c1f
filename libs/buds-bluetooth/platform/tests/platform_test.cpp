/*
 * Tests the platform layer under the Bluetooth code: per-thread run loops with blocks and timers,
 * a serial queue, SDP UUIDs, and a simulated stack whose paired devices, RFCOMM channels and
 * earbud-side peers the tests drive. LoopThread gives a test a thread running its own loop. Its
 * sync runs a block there and waits, which also flushes every block queued on that loop before it.
 * StackTest resets the global stack around each test, pairs one device offering an RFCOMM service
 * on channel 5, and shortens the stack's timings to milliseconds. Delegate and the peers lock a
 * mutex because their callbacks arrive on other threads while the test reads the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "buds_bluetooth/platform/run_loop.hpp"
#include "buds_bluetooth/platform/sdp.hpp"
#include "buds_bluetooth/platform/serial_queue.hpp"
#include "buds_bluetooth/platform/stack.hpp"

namespace {

namespace platform = buds_bluetooth::platform;
using namespace std::chrono_literals;

// A thread running its own run loop until the test ends.
class LoopThread {
 public:
  // RunLoop::current() is called on the new thread so the loop belongs to it, and the promise
  // hands it back. The constructor returns only after loop.get(), so loop_ is set by then and the
  // local promise outlives the thread's use of it.
  LoopThread() {
    std::promise<std::shared_ptr<platform::RunLoop>> ready;
    auto loop = ready.get_future();
    thread_ = std::jthread([&ready] {
      auto own = platform::RunLoop::current();
      ready.set_value(own);
      own->run();
    });
    loop_ = loop.get();
  }
  // stop makes run return, so thread_ can join when it is destroyed after this body.
  ~LoopThread() { loop_->stop(); }

  const std::shared_ptr<platform::RunLoop>& loop() const { return loop_; }

  // Runs `block` on the loop and waits for it.
  template <typename F>
  auto sync(F block) {
    // The packaged_task carries the block's result or exception back to the caller. The lambda
    // holds task by reference, which lasts because result.get() waits until the task has run.
    std::packaged_task<decltype(block())()> task(std::move(block));
    auto result = task.get_future();
    loop_->perform([&task] { task(); });
    return result.get();
  }

 private:
  std::shared_ptr<platform::RunLoop> loop_;
  // Declared after loop_, so it is destroyed first: the jthread joins the stopped loop's thread
  // while loop_ still holds the loop.
  std::jthread thread_;
};

// Five blocks queued from the test thread must run first to last on the loop's thread. The latch
// released by the last block makes its writes to order visible to the test thread before the
// comparison.
TEST(RunLoop, BlocksRunInOrderOnTheLoopsThread) {
  LoopThread thread;
  std::vector<int> order;
  std::latch done(1);
  for (int i = 0; i < 5; ++i) {
    thread.loop()->perform([&, i] {
      EXPECT_TRUE(thread.loop()->is_current_thread());
      order.push_back(i);
      if (i == 4) done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(order, (std::vector{0, 1, 2, 3, 4}));
  EXPECT_FALSE(thread.loop()->is_current_thread());
}

TEST(RunLoop, TimersRepeatUntilInvalidatedAndOneShotsFireOnce) {
  LoopThread thread;
  std::atomic<int> repeats{0};
  std::atomic<int> once{0};
  std::latch stopped(1);
  // A repeating 2ms timer invalidates itself from its own callback on the third firing, so repeats
  // should stay at 3.
  platform::Timer::schedule(thread.loop(), 2ms, true, [&](platform::Timer& timer) {
    if (++repeats == 3) {
      timer.invalidate();
      stopped.count_down();
    }
  });
  std::latch fired(1);
  auto one_shot = platform::Timer::schedule(thread.loop(), 1ms, false, [&](platform::Timer&) {
    if (++once == 1) fired.count_down();
  });
  stopped.wait();
  fired.wait();
  // Time for a timer that wrongly fires again.
  std::this_thread::sleep_for(10ms);
  // After the sleep, this sync flushes any firing already queued on the loop before the counts are
  // read.
  thread.sync([] { return 0; });
  EXPECT_EQ(repeats.load(), 3);
  EXPECT_EQ(once.load(), 1);
  // A one-shot timer reports itself invalid once it has fired.
  EXPECT_FALSE(one_shot->is_valid());

  // Made, come due and invalidated while its loop is busy: the loop never fires it. (Made from
  // another thread, a short timer could fire before that thread got to invalidate it.)
  thread.sync([&] {
    auto never = platform::Timer::schedule(thread.loop(), 1ms, false, [&](platform::Timer&) { ++once; });
    std::this_thread::sleep_for(5ms);
    never->invalidate();
    return 0;
  });
  // This gives the loop a turn after the busy block, when the expired but invalidated timer would
  // have fired.
  thread.sync([] { return 0; });
  EXPECT_EQ(once.load(), 1);
}

TEST(RunLoop, AStopRequestedBeforeRunIsHonouredOnce) {
  std::vector<std::string> order;
  // Both blocks are queued before the early stop. The first run returns at once. The second runs
  // "a", whose stop ends that run, so "b" is never reached before the thread ends.
  std::jthread([&] {
    auto loop = platform::RunLoop::current();
    for (const auto* name : {"a", "b"}) {
      loop->perform([&, name] {
        order.push_back(name);
        loop->stop();
      });
    }
    loop->stop();
    loop->run();
    order.push_back("returned");
    loop->run();
    order.push_back("returned");
  }).join();
  // The pending stop ends the first run before any block; the second runs until a block stops it.
  EXPECT_EQ(order, (std::vector<std::string>{"returned", "a", "returned"}));
}

TEST(RunLoop, AnEndedThreadsLoopLetsGoOfItsBlocksAndTimers) {
  std::weak_ptr<platform::RunLoop> loop;
  std::shared_ptr<platform::Timer> timer;
  std::jthread([&] {
    auto own = platform::RunLoop::current();
    loop = own;
    // Each holds the loop, as a channel's callbacks do; neither ever runs.
    own->perform([own] { ADD_FAILURE() << "a block ran after the stop"; });
    timer = platform::Timer::schedule(own, 1h, false, [own](platform::Timer&) {});
    own->stop();
    own->run();
  }).join();
  EXPECT_TRUE(loop.expired());
  EXPECT_FALSE(timer->is_valid());
}

TEST(SerialQueue, DelayedBlocksRunByDueTimeThenInOrder) {
  std::mutex mutex;
  std::vector<int> order;
  std::latch done(4);
  {
    // The queue is scoped so it is destroyed only after done.wait(). record's blocks hold it by
    // reference and must not outlive it.
    platform::SerialQueue queue("test.queue");
    EXPECT_EQ(queue.label(), "test.queue");
    const auto record = [&](int value) {
      return [&, value] {
        EXPECT_TRUE(queue.is_current());
        std::lock_guard lock(mutex);
        order.push_back(value);
        done.count_down();
      };
    };
    // Immediate blocks 1 and 2 run in order first. The delayed ones follow by due time, 20ms
    // before 40ms, whatever order they were queued in.
    queue.async_after(20ms, record(3));
    queue.async(record(1));
    queue.async(record(2));
    queue.async_after(40ms, record(4));
    done.wait();
  }
  EXPECT_EQ(order, (std::vector{1, 2, 3, 4}));
}

TEST(SdpUuid, ShortFormsStandForTheBaseUuid) {
  // The short form is 2 bytes. Widening it to 16 gives the base-UUID form, and narrowing gives the
  // short form back. A UUID not on the base cannot narrow, a string one digit short or with a
  // non-hex digit fails to parse, and 3 bytes is not a UUID length.
  const auto spp = platform::SdpUuid::short_form(0x1101);
  EXPECT_EQ(spp.bytes().size(), 2u);
  const auto full = spp.with_length(16);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->same_uuid(*platform::SdpUuid::parse("00001101-0000-1000-8000-00805F9B34FB")));
  EXPECT_EQ(full->with_length(2), spp);
  EXPECT_FALSE(platform::SdpUuid::parse("12345678-9abc-def0-1234-56789abcdef0")->with_length(2));
  EXPECT_FALSE(platform::SdpUuid::parse("00001101-0000-1000-8000-00805F9B34F"));
  EXPECT_FALSE(platform::SdpUuid::parse("00001101-0000-1000-8000-00805F9B34FG"));
  const std::uint8_t three[] = {1, 2, 3};
  EXPECT_FALSE(platform::SdpUuid::with_bytes(three));
}

// Records what a channel's delegate hears.
class Delegate : public platform::RfcommChannelDelegate {
 public:
  void rfcomm_channel_open_complete(platform::RfcommChannel&, platform::IOReturn status) override {
    std::lock_guard lock(mutex);
    heard.push_back(status == platform::io_return::success ? "open" : "refused");
  }
  void rfcomm_channel_data(platform::RfcommChannel&, const void*, std::size_t length) override {
    std::lock_guard lock(mutex);
    heard.push_back("data " + std::to_string(length));
  }
  void rfcomm_channel_closed(platform::RfcommChannel&) override {
    std::lock_guard lock(mutex);
    heard.push_back("closed");
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return heard;
  }
  std::mutex mutex;
  std::vector<std::string> heard;
};

// Sends each received chunk back on the same channel, so the opener's delegate hears data of the
// same length it wrote.
class Echo : public platform::RfcommPeer {
 public:
  void received(const std::shared_ptr<platform::RemoteChannel>& channel,
                std::span<const std::uint8_t> bytes) override {
    channel->send(bytes);
  }
  void channel_closed(const std::shared_ptr<platform::RemoteChannel>&) override { ++closed; }
  std::atomic<int> closed{0};
};

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::stack().reset();
    // Reset first so nothing from an earlier test remains. The channel id 5 in the service record
    // is the one every test opens.
    platform::stack().set_timing({.page = 1ms, .page_timeout = 20ms, .sdp_query = 5ms, .rfcomm_open = 1ms});
    platform::DeviceSpec spec;
    spec.address = "AA:BB:CC:DD:EE:01";
    spec.services = {platform::ServiceRecord::rfcomm({platform::SdpUuid::short_form(0x1101)}, 5)};
    device_ = platform::stack().pair(spec);
  }
  void TearDown() override { platform::stack().reset(); }

  // Waits until the delegate heard `count` things.
  std::vector<std::string> heard(Delegate& delegate, std::size_t count) {
    // Polls about 300ms at most for count entries. The sync then lets callbacks already queued on
    // the loop land, so extras beyond count also show up and fail the comparison. On a timeout the
    // shorter list fails it too.
    for (int i = 0; i < 300 && delegate.snapshot().size() < count; ++i) std::this_thread::sleep_for(1ms);
    thread_.sync([] { return 0; });
    return delegate.snapshot();
  }

  LoopThread thread_;
  std::shared_ptr<platform::Device> device_;
};

TEST_F(StackTest, ChannelCallbacksComeOnTheOpenersLoopAndPeersEcho) {
  auto echo = std::make_shared<Echo>();
  // The peer is keyed as aa-bb-cc-dd-ee-01, yet it echoes for the device paired as
  // AA:BB:CC:DD:EE:01. So set_peer matches addresses across case and separator.
  platform::stack().set_peer("aa-bb-cc-dd-ee-01", echo);
  auto delegate = std::make_shared<Delegate>();
  // The channel is opened on the loop's thread, so its delegate callbacks come on that loop.
  auto channel = thread_.sync([&] { return device_->open_rfcomm_channel_async(5, delegate).channel; });
  ASSERT_TRUE(channel);
  EXPECT_EQ(heard(*delegate, 1), std::vector<std::string>{"open"});
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(channel->write_sync(bytes, 3), platform::io_return::success);
  EXPECT_EQ(channel->mtu(), 1011);
  EXPECT_EQ(heard(*delegate, 2), (std::vector<std::string>{"open", "data 3"}));
  EXPECT_EQ(platform::stack().live_channel_count("AA:BB:CC:DD:EE:01"), 1u);

  // After the close, the peer heard it once, writes report not_open, and the stack counts no live
  // channel.
  EXPECT_EQ(channel->close_channel(), platform::io_return::success);
  EXPECT_EQ(heard(*delegate, 3), (std::vector<std::string>{"open", "data 3", "closed"}));
  EXPECT_EQ(echo->closed.load(), 1);
  EXPECT_EQ(channel->write_sync(bytes, 3), platform::io_return::not_open);
  EXPECT_EQ(platform::stack().live_channel_count("AA:BB:CC:DD:EE:01"), 0u);
}

// Keeps the earbuds' end of the last channel opened.
class Holder : public platform::RfcommPeer {
 public:
  // Keeps the earbuds' side so a test can send from it. received ignores bytes, so nothing is
  // echoed.
  void channel_opened(const std::shared_ptr<platform::RemoteChannel>& channel) override {
    std::lock_guard lock(mutex);
    remote = channel;
  }
  void received(const std::shared_ptr<platform::RemoteChannel>&, std::span<const std::uint8_t>) override {}
  std::shared_ptr<platform::RemoteChannel> last() {
    std::lock_guard lock(mutex);
    return remote;
  }
  std::mutex mutex;
  std::shared_ptr<platform::RemoteChannel> remote;
};

TEST_F(StackTest, BytesSentBeforeACloseArriveBeforeIt) {
  const struct {
    const char* name;
    std::function<void(platform::RemoteChannel&, platform::RfcommChannel&)> close;
  } cases[] = {
      {"by the earbuds", [](platform::RemoteChannel& remote, platform::RfcommChannel&) { remote.close(); }},
      {"every channel", [](auto&, auto&) { platform::stack().close_channels("AA:BB:CC:DD:EE:01"); }},
      {"link dropped", [](auto&, auto&) { platform::stack().set_link("AA:BB:CC:DD:EE:01", false); }},
      {"by the computer", [](auto&, platform::RfcommChannel& channel) { (void)channel.close_channel(); }},
  };
  // Each case installs a new holder and opens a new channel, since the previous case closed its
  // channel.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = std::make_shared<Holder>();
    platform::stack().set_peer("AA:BB:CC:DD:EE:01", holder);
    auto delegate = std::make_shared<Delegate>();
    auto channel = thread_.sync([&] { return device_->open_rfcomm_channel_async(5, delegate).channel; });
    ASSERT_EQ(heard(*delegate, 1), std::vector<std::string>{"open"});
    const auto remote = holder->last();
    ASSERT_TRUE(remote);

    // The loop is busy while the earbuds send and the channel closes.
    std::latch busy(1);
    std::latch release(1);
    // This block holds the loop until release, so the two sends and the close are all pending
    // before anything is delivered. The delegate must still hear both data chunks before "closed".
    thread_.loop()->perform([&] {
      busy.count_down();
      release.wait();
    });
    busy.wait();
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_TRUE(remote->send(bytes));
    EXPECT_TRUE(remote->send(std::span(bytes, 2)));
    c.close(*remote, *channel);
    // Once the channel is closed, the earbuds' send is refused.
    EXPECT_FALSE(remote->send(bytes));
    release.count_down();
    EXPECT_EQ(heard(*delegate, 4), (std::vector<std::string>{"open", "data 3", "data 2", "closed"}));
  }
}

TEST_F(StackTest, ObserversSeeTheLinkAndResetClearsTheWorld) {
  std::mutex mutex;
  std::vector<std::string> seen;
  platform::stack().add_link_observer([&](const std::string& address, bool up) {
    std::lock_guard lock(mutex);
    seen.push_back(address + (up ? " up" : " down"));
  });
  // The seen list is checked right after these calls with no wait, so observers run before
  // open_connection and close_connection return.
  EXPECT_EQ(device_->open_connection(), platform::io_return::success);
  EXPECT_EQ(device_->close_connection(), platform::io_return::success);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"AA:BB:CC:DD:EE:01 up", "AA:BB:CC:DD:EE:01 down"}));
  }

  auto delegate = std::make_shared<Delegate>();
  auto channel = thread_.sync([&] { return device_->open_rfcomm_channel_async(5, delegate).channel; });
  ASSERT_EQ(heard(*delegate, 1), std::vector<std::string>{"open"});
  // reset closes the open channel, so the delegate hears "closed". It unpairs everything, and the
  // old device handle reports no link and no_device.
  platform::stack().reset();
  EXPECT_EQ(heard(*delegate, 2), (std::vector<std::string>{"open", "closed"}));
  EXPECT_TRUE(platform::stack().paired_devices().empty());
  EXPECT_FALSE(device_->is_connected());
  EXPECT_EQ(device_->open_connection(), platform::io_return::no_device);
  {
    std::lock_guard lock(mutex);
    // The open brought the link up again; the reset removed the observers before dropping it.
    EXPECT_EQ(seen.size(), 3u);
  }
}

TEST_F(StackTest, AnEndedLoopThreadReleasesWhatItsBlocksHold) {
  // The channel's closed callback is queued on the stopped loop before its thread ends, or
  // performed after.
  for (const bool close_before_end : {true, false}) {
    SCOPED_TRACE(close_before_end);
    std::promise<std::shared_ptr<platform::RunLoop>> made;
    std::latch stopped(1);
    std::latch may_end(1);
    // After its loop stops, the opener thread waits on may_end, so the test can close the channel
    // while the thread is alive or after it has ended.
    std::jthread opener([&] {
      auto own = platform::RunLoop::current();
      made.set_value(own);
      own->run();
      stopped.count_down();
      may_end.wait();
    });
    // Only weak_ptrs to the loop and channel are kept, so their expiry shows the stack and the
    // loop dropped every strong reference. The closed callback is never delivered on the stopped
    // loop.
    std::weak_ptr<platform::RunLoop> loop = made.get_future().get();
    auto delegate = std::make_shared<Delegate>();
    std::promise<std::shared_ptr<platform::RfcommChannel>> opened;
    loop.lock()->perform([&] { opened.set_value(device_->open_rfcomm_channel_async(5, delegate).channel); });
    std::weak_ptr<platform::RfcommChannel> channel = opened.get_future().get();
    for (int i = 0; i < 300 && delegate->snapshot().empty(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(delegate->snapshot(), std::vector<std::string>{"open"});

    loop.lock()->stop();
    stopped.wait();
    if (close_before_end) platform::stack().close_channels("AA:BB:CC:DD:EE:01");
    may_end.count_down();
    opener.join();
    if (!close_before_end) platform::stack().close_channels("AA:BB:CC:DD:EE:01");
    EXPECT_TRUE(loop.expired());
    EXPECT_TRUE(channel.expired());
    EXPECT_EQ(delegate->snapshot(), std::vector<std::string>{"open"});
  }
}

TEST_F(StackTest, PowerOffDropsLinksAndRefusesPages) {
  EXPECT_EQ(device_->open_connection(), platform::io_return::success);
  platform::stack().set_powered(false);
  EXPECT_FALSE(device_->is_connected());
  // Powered off, pages are refused with not_ready, and an RFCOMM open yields no channel.
  EXPECT_EQ(device_->open_connection(), platform::io_return::not_ready);
  auto delegate = std::make_shared<Delegate>();
  EXPECT_FALSE(thread_.sync([&] { return device_->open_rfcomm_channel_async(5, delegate).channel; }));
}

TEST_F(StackTest, DevicesPairedAsConnectedWhilePoweredOffHaveNoLink) {
  std::atomic<int> ups{0};
  platform::stack().add_link_observer([&](const std::string&, bool up) { ups += up ? 1 : 0; });
  std::atomic<int> notified{0};
  // Registered on the loop's thread. The syncs below flush notifications queued to that loop
  // before the counts are read.
  const auto registration = thread_.sync([&] {
    return platform::stack().register_for_connect_notifications(
        [&](platform::UserNotification&, const std::shared_ptr<platform::Device>&) { ++notified; });
  });
  platform::stack().set_powered(false);
  platform::DeviceSpec spec;
  spec.address = "AA:BB:CC:DD:EE:02";
  spec.connected = true;
  // Paired as connected while powered off, the device gets no link, and powering on does not bring
  // one up. So no observer or notification fires.
  const auto device = platform::stack().pair(spec);
  EXPECT_FALSE(device->is_connected());
  platform::stack().set_powered(true);
  EXPECT_FALSE(device->is_connected());
  thread_.sync([] { return 0; });
  EXPECT_EQ(ups.load(), 0);
  EXPECT_EQ(notified.load(), 0);

  // Powered on, the same spec brings the link up.
  EXPECT_TRUE(platform::stack().pair(spec)->is_connected());
  thread_.sync([] { return 0; });
  EXPECT_EQ(ups.load(), 1);
  EXPECT_EQ(notified.load(), 1);
  registration->unregister();
}

}  // namespace
