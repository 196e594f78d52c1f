/*
 * Exercises the shim's channel calls (cvb_open_rfcomm, cvb_write, cvb_close_rfcomm) against the
 * platform layer's simulated stack, with a RecordingPeer acting as the earbuds' end. Each test
 * pairs the earbuds, attaches the peer, opens a channel under a handle the caller picks, and then
 * checks two things: what the peer received, and which events for that handle reached the
 * EventLog, in order. Channel events arrive on the shim's own thread, so tests wait on the log or
 * the peer instead of asserting at once. LateHandOverTest parks the Bluetooth thread inside the
 * peer's receive hook to show that work whose caller already timed out still runs later, in the
 * order it was handed over.
 */
#include <latch>
#include <thread>

#include "shim_fixture.hpp"

namespace cvb_test {
namespace {

using platform::ChannelResponse;

// Adds a RecordingPeer to the base fixture; pair_with_peer must run before any open so that the
// earbuds' channels report to peer_.
class ChannelTest : public ShimTest {
 protected:
  void SetUp() override {
    ShimTest::SetUp();
    // A fresh peer for each test, so pieces and the open and close counts start empty.
    peer_ = std::make_shared<RecordingPeer>();
  }

  // set_peer follows pair_earbuds so the peer is attached to the device just paired; tests that
  // pair again call this again.
  void pair_with_peer(platform::DeviceBehaviour behaviour = {}) {
    pair_earbuds(behaviour);
    platform::stack().set_peer(earbuds, peer_);
  }

  std::shared_ptr<RecordingPeer> peer_;
};

TEST_F(ChannelTest, OpenExchangeAndRemoteClose) {
  // The mtu chosen here comes back as the value of the CHANNEL_OPENED event, checked below as 672.
  pair_with_peer({.mtu = 672});
  // The address is given in lower case with hyphens and is still taken as the same paired device
  // as earbuds.
  ASSERT_EQ(cvb_open_rfcomm("aa-bb-cc-dd-ee-01", vendor_channel, 7), CVB_OK);
  const auto opened = log_.wait_for_kind(CVB_EVENT_CHANNEL_OPENED, 7);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->value, 672);

  const std::vector<std::uint8_t> frame = {0xFD, 0x03, 0x00, 0x61, 0x12, 0x34, 0xDD};
  EXPECT_EQ(cvb_write(7, frame.data(), frame.size()), CVB_OK);
  // Seven bytes under an mtu of 672 go out as a single piece, unchanged.
  EXPECT_EQ(peer_->pieces(), std::vector<std::vector<std::uint8_t>>{frame});

  const std::vector<std::uint8_t> reply = {0xFD, 0x05, 0x00, 0x61, 0x01, 0x02, 0xAB, 0xCD, 0xDD};
  // A send from the earbuds' side reaches the shim, which raises CHANNEL_DATA carrying the same
  // bytes.
  ASSERT_TRUE(peer_->last_channel()->send(reply));
  const auto data = log_.wait_for_kind(CVB_EVENT_CHANNEL_DATA, 7);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data, reply);

  // The close comes from the earbuds' end, not from the shim.
  peer_->last_channel()->close();
  ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_CLOSED, 7));
  // kinds_for keeps only channel events for handle 7, so this checks the whole order: open, data,
  // close.
  EXPECT_EQ(log_.kinds_for(7), (std::vector<std::int32_t>{CVB_EVENT_CHANNEL_OPENED, CVB_EVENT_CHANNEL_DATA,
                                                          CVB_EVENT_CHANNEL_CLOSED}));
  // After the remote close the handle is forgotten, so writes find no channel and the peer's side
  // can no longer send.
  EXPECT_EQ(cvb_write(7, frame.data(), frame.size()), CVB_ERR_NO_SUCH_CHANNEL);
  EXPECT_FALSE(peer_->last_channel()->send(reply));
  EXPECT_EQ(platform::stack().live_channel_count(earbuds), 0u);
}

// Each case gives the mtu, the number of bytes written and the piece sizes the peer must see. For
// 1000 bytes at mtu 127, seven full pieces carry 889 bytes and an eighth carries the last 111. An
// mtu of 0 is expected to behave like an mtu of 1.
TEST_F(ChannelTest, WritesGoOutInMtuSizedPieces) {
  const struct {
    std::uint16_t mtu;
    std::size_t count;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {127, 1000, {127, 127, 127, 127, 127, 127, 127, 111}},
      {127, 127, {127}},
      {0, 3, {1, 1, 1}},
      {1, 3, {1, 1, 1}},
      {2, 5, {2, 2, 1}},
  };
  // Each case opens a new handle (101, 102, ...) so an OPENED event left from an earlier case
  // cannot satisfy this case's wait.
  std::int64_t handle = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mtu);
    // A new peer for each case, so pieces() holds only this case's writes.
    peer_ = std::make_shared<RecordingPeer>();
    pair_with_peer({.mtu = c.mtu});
    open_channel(++handle);
    std::vector<std::uint8_t> bytes(c.count);
    // i * 7 truncated to a byte gives varied content, so comparing the joined pieces also checks
    // their order.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(cvb_write(handle, bytes.data(), bytes.size()), CVB_OK);
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> joined;
    for (const auto& piece : peer_->pieces()) {
      sizes.push_back(piece.size());
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, bytes);
  }
}

TEST_F(ChannelTest, FailedPieceEndsTheWrite) {
  // With mtu 4 the 12 bytes need three pieces; two go out and the third fails, which fails the
  // whole write.
  pair_with_peer({.mtu = 4, .pieces_before_write_failure = 2});
  open_channel(1);
  const std::vector<std::uint8_t> bytes(12, 0x42);
  EXPECT_EQ(cvb_write(1, bytes.data(), bytes.size()), CVB_ERR_WRITE_FAILED);
  EXPECT_EQ(peer_->pieces().size(), 2u);  // the rest is not sent
}

TEST_F(ChannelTest, WritesThatCannotGoAnywhere) {
  // A channel that never opens lets handle 2 exist while it is still opening.
  pair_with_peer({.channel = ChannelResponse::never_opens});
  const std::uint8_t byte = 0x61;
  // Handle 1 was never opened here, yet a null pointer or a zero length gives BAD_ARGUMENTS, so
  // the arguments are checked before the handle is looked up.
  EXPECT_EQ(cvb_write(1, nullptr, 1), CVB_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(cvb_write(1, &byte, 0), CVB_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(cvb_write(999, &byte, 1), CVB_ERR_NO_SUCH_CHANNEL);
  ASSERT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, 2), CVB_OK);
  EXPECT_EQ(cvb_write(2, &byte, 1), CVB_ERR_NO_SUCH_CHANNEL);  // still opening

  // Pairing again with default behaviour gives a channel that does open, used for handle 3.
  pair_with_peer();
  open_channel(3);
  EXPECT_EQ(cvb_write(3, &byte, 0), CVB_ERR_BAD_ARGUMENTS);  // even on an open channel
  EXPECT_TRUE(peer_->pieces().empty());
}

// cvb_close_rfcomm returns 1 for an open channel, for one still opening and for an unknown handle
// alike. The events differ: CLOSED for the open one, FAILED for the opening one, and none for the
// unknown one.
TEST_F(ChannelTest, ClosingReportsWhetherTheChannelHadOpened) {
  pair_with_peer();
  open_channel(1);
  EXPECT_EQ(cvb_close_rfcomm(1), 1);
  ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_CLOSED, 1));
  // The peer sees the close as well, not only the log.
  EXPECT_TRUE(peer_->wait_until([](int, int closed, std::size_t) { return closed == 1; }));

  // Only the behaviour changes; the device stays paired with its peer.
  platform::stack().set_behaviour(earbuds, {.channel = ChannelResponse::never_opens});
  ASSERT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, 2), CVB_OK);
  EXPECT_EQ(cvb_close_rfcomm(2), 1);
  ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_FAILED, 2));

  EXPECT_EQ(cvb_close_rfcomm(3), 1);  // unknown: nothing to do, nothing raised
  // Two drains: the first lets the queued closes run, the second lets the events they raised be
  // delivered, before the log is read.
  ASSERT_EQ(cvb_drain(3000), 1);
  ASSERT_EQ(cvb_drain(3000), 1);
  EXPECT_EQ(log_.kinds_for(1),
            (std::vector<std::int32_t>{CVB_EVENT_CHANNEL_OPENED, CVB_EVENT_CHANNEL_CLOSED}));
  EXPECT_EQ(log_.kinds_for(2), std::vector<std::int32_t>{CVB_EVENT_CHANNEL_FAILED});
  EXPECT_TRUE(log_.kinds_for(3).empty());
  EXPECT_EQ(platform::stack().live_channel_count(earbuds), 0u);
}

// Both a refused open and an open that never answers end in one CHANNEL_FAILED after the last open
// poll. With fast_timing's 10 polls of 5 ms, that takes at least 50 ms.
TEST_F(ChannelTest, ChannelsThatNeverOpenAreGivenUpAfterTheLastPoll) {
  for (const auto response : {ChannelResponse::refuses, ChannelResponse::never_opens}) {
    SCOPED_TRACE(static_cast<int>(response));
    // The log is shared by both rounds; clearing it stops round one's FAILED for handle 4 from
    // satisfying round two's wait.
    log_.clear();
    pair_with_peer({.channel = response});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, 4), CVB_OK);
    ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_FAILED, 4));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);  // 10 polls of 5 ms
    EXPECT_EQ(log_.kinds_for(4), std::vector<std::int32_t>{CVB_EVENT_CHANNEL_FAILED});
    EXPECT_EQ(platform::stack().live_channel_count(earbuds), 0u);
  }
}

TEST_F(ChannelTest, AChannelTheEarbudsDoNotOfferIsRefused) {
  pair_with_peer();
  // Channel 28 is not offered by the earbuds, so the open fails.
  ASSERT_EQ(cvb_open_rfcomm(earbuds, vendor_channel + 1, 4), CVB_OK);
  ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_FAILED, 4));
  // A wait of 0 ms checks the counts once: the peer never saw an open.
  EXPECT_TRUE(peer_->wait_until([](int opened, int, std::size_t) { return opened == 0; }, 0ms));
}

TEST_F(ChannelTest, NoChannelObjectMeansNotCreated) {
  pair_with_peer({.channel = ChannelResponse::not_created});
  // When the stack gives back no channel object, the failure is returned at once; after a drain,
  // still no channel event has been raised for the handle.
  EXPECT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, 1), CVB_ERR_NOT_CREATED);
  ASSERT_EQ(cvb_drain(3000), 1);
  EXPECT_TRUE(log_.kinds_for(1).empty());
}

TEST_F(ChannelTest, TheOpenTimerFindsAnUnannouncedOpen) {
  // The channel opens without announcing it; only the open poll timer finds it, and it still
  // reports the mtu.
  pair_with_peer({.channel = ChannelResponse::opens_unannounced, .mtu = 127});
  ASSERT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, 1), CVB_OK);
  const auto opened = log_.wait_for_kind(CVB_EVENT_CHANNEL_OPENED, 1);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->value, 127);
}

TEST_F(ChannelTest, DataBeforeAnyOpenReportsTheOpenFirst) {
  auto timing = fast_timing();
  timing.open_poll_interval_ms = 60'000;  // only the data can tell the shim the channel is open
  cvb_set_timing(&timing);
  pair_with_peer({.channel = ChannelResponse::opens_unannounced, .mtu = 127});
  const std::vector<std::uint8_t> hello = {0x01, 0x02};
  // The peer sends as soon as its side opens, so the data reaches the shim long before the
  // 60-second poll could run.
  peer_->on_open([hello](const auto& channel) { channel->send(hello); });
  ASSERT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, 1), CVB_OK);
  ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_DATA, 1));
  // The shim raises OPENED, carrying the mtu, ahead of the first DATA, even though it learned of
  // the open from the data.
  EXPECT_EQ(log_.kinds_for(1), (std::vector<std::int32_t>{CVB_EVENT_CHANNEL_OPENED, CVB_EVENT_CHANNEL_DATA}));
  EXPECT_EQ(log_.wait_for_kind(CVB_EVENT_CHANNEL_OPENED, 1)->value, 127);
}

TEST_F(ChannelTest, ADroppedLinkClosesItsChannels) {
  pair_with_peer();
  ASSERT_EQ(cvb_watch_devices(), CVB_OK);
  open_channel(1);
  // With the watch on, dropping the link both closes channel 1 and reports the device
  // disconnected.
  platform::stack().set_link(earbuds, false);
  ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_CLOSED, 1));
  ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_DEVICE_DISCONNECTED));
  EXPECT_EQ(cvb_is_connected(earbuds), 0);
}

TEST_F(ChannelTest, OpeningBringsTheLinkUp) {
  // Paired but not linked: opening a channel pages the earbuds first and leaves the link up.
  pair_earbuds({}, false);
  platform::stack().set_peer(earbuds, peer_);
  open_channel(1);
  EXPECT_EQ(cvb_is_connected(earbuds), 1);

  pair_earbuds({.page = platform::PageResponse::no_answer}, false);  // in the case
  // When the page gets no answer, the open fails and the link stays down.
  ASSERT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, 2), CVB_OK);
  ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_FAILED, 2));
  EXPECT_EQ(cvb_is_connected(earbuds), 0);
}

// The Bluetooth thread is held up by a write the earbuds take their time over, so that the
// callers' waits run out while their work is still queued behind it.
class LateHandOverTest : public ChannelTest {
 protected:
  // The blocker's one-byte write reaches the peer on the Bluetooth thread; the receive hook
  // signals entered_ and then waits on release_, holding that thread. Timing is shortened only
  // once the thread is held, so the blocker's own write keeps the 3000 ms wait, while later calls
  // give up after 30 ms.
  void hold_the_thread() {
    pair_with_peer();
    open_channel(1);
    peer_->on_receive([this] {
      entered_.count_down();
      release_.wait();
    });
    blocker_ = std::jthread([] {
      const std::uint8_t byte = 0xEE;
      EXPECT_EQ(cvb_write(1, &byte, 1), CVB_OK);
    });
    entered_.wait();
    auto timing = fast_timing();
    timing.handover_wait_ms = 30;
    timing.open_wait_ms = 30;
    cvb_set_timing(&timing);
  }

  void let_go() {
    // The hook is cleared before the release so that later receives, such as the late write, do
    // not wait on release_.
    peer_->on_receive({});
    release_.count_down();
    blocker_.join();
  }

  // A test that failed before let_go still frees the thread here, so the fixture's teardown is not
  // queued behind a blocked write.
  void TearDown() override {
    if (blocker_.joinable()) let_go();
    ChannelTest::TearDown();
  }

  // entered_ tells the test the Bluetooth thread is inside the hook; release_ lets the hook
  // return.
  std::latch entered_{1};
  std::latch release_{1};
  std::jthread blocker_;
};

TEST_F(LateHandOverTest, LateWorkStillRunsAfterTheCallerGaveUp) {
  hold_the_thread();
  const std::uint8_t late_byte = 0x77;
  // Each call gives up after 30 ms while it waits behind the held write, but its work stays queued
  // and runs once let_go frees the thread.
  EXPECT_EQ(cvb_write(1, &late_byte, 1), CVB_ERR_TIMEOUT);
  // The paired-devices listing is also handed over, so it returns null when the wait runs out.
  EXPECT_EQ(cvb_paired_devices_json(), nullptr);
  EXPECT_EQ(cvb_watch_devices(), CVB_OK);  // whether or not the wait ran out
  let_go();
  // The late write goes out after the one that held the thread.
  ASSERT_TRUE(peer_->wait_until([](int, int, std::size_t pieces) { return pieces == 2; }));
  EXPECT_EQ(peer_->pieces().back(), std::vector<std::uint8_t>{late_byte});
  // And the late watch registration is made: a new connection is reported.
  platform::DeviceSpec other;
  // A second device, paired and linked after the thread is freed, must be reported, which shows
  // the late watch registration took effect.
  other.address = "AA:BB:CC:DD:EE:02";
  platform::stack().pair(other);
  platform::stack().set_link("AA:BB:CC:DD:EE:02", true);
  EXPECT_TRUE(log_.wait_for([](const Event& e) {
    return e.kind == CVB_EVENT_DEVICE_CONNECTED &&
           e.address == std::optional<std::string>("AA:BB:CC:DD:EE:02");
  }));
}

TEST_F(LateHandOverTest, LateCloseStillCloses) {
  hold_the_thread();
  // 0 here because the hand-over's wait ran out before the close ran; the close still happens
  // later.
  EXPECT_EQ(cvb_close_rfcomm(1), 0);
  let_go();
  EXPECT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_CLOSED, 1));
}

TEST_F(LateHandOverTest, AnAbandonedOpenIsClosedWhenItOpens) {
  hold_the_thread();
  // The caller gets TIMEOUT, but the open is still queued and later reaches the earbuds.
  EXPECT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, 2), CVB_ERR_TIMEOUT);
  let_go();
  // The late open still reaches the earbuds, and the shim closes the channel it was left with.
  ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_FAILED, 2));
  EXPECT_TRUE(
      peer_->wait_until([](int opened, int closed, std::size_t) { return opened == 2 && closed == 1; }));
  EXPECT_EQ(log_.kinds_for(2), std::vector<std::int32_t>{CVB_EVENT_CHANNEL_FAILED});
  EXPECT_EQ(platform::stack().live_channel_count(earbuds), 1u);  // only the first channel is left
  const std::uint8_t byte = 0x01;
  // Handle 2 was never recorded as open, so writes to it find no channel.
  EXPECT_EQ(cvb_write(2, &byte, 1), CVB_ERR_NO_SUCH_CHANNEL);
}

}  // namespace
}  // namespace cvb_test
