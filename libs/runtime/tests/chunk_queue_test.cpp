/*
 * Checks the bounded chunk queue made by `make_chunk_queue(capacity)`. The sender's `try_send`
 * never waits and answers `Ok`, `Full` or `Closed`. The receiver's `recv()` is awaited on a
 * `Runtime` and yields chunks in send order. Once the sender is gone and every queued chunk is
 * read, it yields `nullopt`, and keeps doing so.
 */
#include "runtime/chunk_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

TEST(ChunkQueueTest, TrySendAnswersOkFullAndClosed) {
  auto [tx, rx] = make_chunk_queue(2);
  EXPECT_EQ(tx.try_send({1}), TrySend::Ok);
  EXPECT_EQ(tx.try_send({2}), TrySend::Ok);
  // With capacity 2, the third chunk finds no room.
  EXPECT_EQ(tx.try_send({3}), TrySend::Full);
  { ChunkReceiver gone = std::move(rx); }
  EXPECT_EQ(tx.try_send({4}), TrySend::Closed);
  EXPECT_EQ(debug_name(TrySend::Full), "Full");
}

TEST(ChunkQueueTest, DrainsEveryQueuedChunkThenEnds) {
  Runtime rt{Logger{}};
  auto [tx, rx] = make_chunk_queue(256);
  for (std::uint8_t i = 0; i < 3; ++i) ASSERT_EQ(tx.try_send(Chunk{i, i}), TrySend::Ok);
  { ChunkSender gone = std::move(tx); }
  auto got = block_on(rt, [&]() -> asio::awaitable<std::vector<Chunk>> {
    std::vector<Chunk> out;
    while (auto chunk = co_await rx.recv()) out.push_back(std::move(*chunk));
    co_return out;
  }());
  const std::vector<Chunk> expected{{0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(block_on(rt, rx.recv()), std::nullopt);  // stays ended
}

TEST(ChunkQueueTest, ReceiverWaitsForAForeignThreadAndSeesTheEnd) {
  Runtime rt{Logger{}};
  auto [tx, rx] = make_chunk_queue(4);
  // The sender moves into the thread and is destroyed when the lambda ends, which is what makes
  // the second `recv()` return `nullopt`.
  std::thread platform([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(tx.try_send({0xFD, 0x01}), TrySend::Ok);
    std::this_thread::sleep_for(2ms);
    // tx goes with the thread: the channel closed
  });
  auto first = block_on(rt, rx.recv());
  EXPECT_EQ(first, (Chunk{0xFD, 0x01}));
  EXPECT_EQ(block_on(rt, rx.recv()), std::nullopt);
  platform.join();
}

TEST(ChunkQueueTest, FullQueueKeepsItsChunksAndAcceptsAgainAfterARead) {
  Runtime rt{Logger{}};
  auto [tx, rx] = make_chunk_queue(256);
  // Exactly 256 chunks fill a queue of capacity 256; one more is refused.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(tx.try_send(Chunk{std::uint8_t(i)}), TrySend::Ok);
  EXPECT_EQ(tx.try_send(Chunk{0xEE}), TrySend::Full);
  EXPECT_EQ(block_on(rt, rx.recv()), Chunk{0});
  // Reading chunk 0 frees one slot, so the refused chunk now fits.
  EXPECT_EQ(tx.try_send(Chunk{0xEE}), TrySend::Ok);
  { ChunkSender gone = std::move(tx); }
  int count = 0;
  Chunk last;
  while (auto chunk = block_on(rt, rx.recv())) {
    ++count;
    last = *chunk;
  }
  // 255 chunks remain after the first read, plus the late 0xEE, for 256 in all; FIFO order puts
  // 0xEE last.
  EXPECT_EQ(count, 256);
  EXPECT_EQ(last, Chunk{0xEE});
}

TEST(ChunkQueueTest, TimedOutReceiveLosesNothing) {
  Runtime rt{Logger{}};
  auto [tx, rx] = make_chunk_queue(4);
  // An abandoned wait must not consume or lose the chunk sent afterwards.
  EXPECT_FALSE(block_on(rt, with_timeout(2ms, rx.recv())).has_value());
  ASSERT_EQ(tx.try_send({7}), TrySend::Ok);
  EXPECT_EQ(block_on(rt, rx.recv()), Chunk{7});
}

}  // namespace
}  // namespace runtime
