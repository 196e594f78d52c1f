#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/blocking.hpp"

namespace runtime::detail {

// Threads for blocking calls: an idle thread takes the next call; when none is idle a new one
// starts (up to a bound), so several long calls never wait for each other. Idle threads end
// after the keep-alive.
class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::shared_ptr<BlockingJob> job);

  // Refuses further calls, fails the queued ones, waits for the running ones.
  void shutdown();

 private:
  void thread_main(std::size_t index);

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<BlockingJob>> queue_;
  std::vector<std::thread> threads_;   // slot per thread ever started; empty when joined
  std::vector<std::size_t> finished_;  // threads that ended and wait to be joined
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace runtime::detail
