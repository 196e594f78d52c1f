/*
 * Runs blocking jobs on threads that are started on demand, up to a limit, and end after sitting
 * idle for the keep-alive time. submit queues a job, then either wakes an idle thread or starts
 * one in a free slot. thread_main drains the shared queue, and when it ends on its own it records
 * its slot in finished_; the next submit joins that thread and reuses the slot. shutdown fails
 * every queued job and joins every thread, and jobs submitted afterwards fail at once.
 */
#include "blocking_pool.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace runtime {

std::string BlockingError::message() const {
  if (kind == Kind::TimedOut) return "timed out";
  return "worker failed: " + detail;
}

std::string_view debug_name(BlockingError::Kind kind) noexcept {
  constexpr std::string_view names[] = {"TimedOut", "Failed"};
  return names[static_cast<std::uint8_t>(kind)];
}

namespace detail {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(std::shared_ptr<BlockingJob> job) {
  std::vector<std::thread> ended;
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job->fail("the run time is shutting down");
    return;
  }
  for (std::size_t index : finished_) ended.push_back(std::move(threads_[index]));
  finished_.clear();
  queue_.push_back(job);
  // The count includes the new job: with 1 idle thread and 2 queued jobs, a thread is started
  // instead.
  if (idle_ >= queue_.size()) {
    ready_.notify_one();
  } else if (live_ < max_threads_) {
    try {
      std::size_t index = threads_.size();
      // A slot whose thread was moved into ended is not joinable, so it is reused rather than
      // growing threads_.
      for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (!threads_[i].joinable()) {
          index = i;
          break;
        }
      }
      if (index == threads_.size()) threads_.emplace_back();
      threads_[index] = std::thread([this, index] { thread_main(index); });
      ++live_;
    } catch (const std::system_error& e) {
      // With no thread at all the call would wait forever; with some, it waits its turn.
      if (live_ == 0) {
        queue_.pop_back();
        lock.unlock();
        job->fail(fmt::format("could not start a blocking thread: {}", e.what()));
      }
    }
  }
  if (lock.owns_lock()) lock.unlock();
  for (auto& thread : ended) thread.join();
}

void BlockingPool::thread_main(std::size_t index) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      std::shared_ptr<BlockingJob> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // The job runs unlocked so other threads keep taking jobs, and it is reset before relocking
      // so its destruction is unlocked too.
      job->run();
      job.reset();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    // False only when the keep-alive time passed with no job and no stop, which ends this thread.
    const bool woken = ready_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  --live_;
  // While stopping, shutdown already holds this thread and joins it.
  if (!stopping_) finished_.push_back(index);
}

void BlockingPool::shutdown() {
  std::deque<std::shared_ptr<BlockingJob>> queued;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queued.swap(queue_);
    threads.swap(threads_);
    finished_.clear();
  }
  ready_.notify_all();
  // Threads are woken first so idle ones see stopping_ and exit; jobs are failed outside the lock.
  for (auto& job : queued) job->fail("the run time is shutting down");
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace detail
}  // namespace runtime
