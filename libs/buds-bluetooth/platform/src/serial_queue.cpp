/*
 * Runs submitted blocks one at a time on a single jthread, earliest due time first. async_after
 * files each block in a multimap under its due time, so equal times keep submission order. run
 * waits for the earliest entry and runs it with the mutex released. The destructor's stop request
 * wakes those waits, and entries not yet run are discarded once the loop ends.
 */
#include "buds_bluetooth/platform/serial_queue.hpp"

#include <utility>

namespace buds_bluetooth::platform {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

SerialQueue::~SerialQueue() {
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

void SerialQueue::async(std::function<void()> block) {
  async_after(Clock::duration::zero(), std::move(block));
}

void SerialQueue::async_after(Clock::duration delay, std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    pending_.emplace(Clock::now() + delay, std::move(block));
  }
  wake_.notify_all();
}

bool SerialQueue::is_current() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (pending_.empty()) {
      wake_.wait(lock, stop, [&] { return !pending_.empty(); });
      continue;
    }
    auto first = pending_.begin();
    if (first->first > Clock::now()) {
      const auto when = first->first;
      // The wait also ends when a block due before `when` is filed, so a shorter delay submitted
      // later runs first.
      wake_.wait_until(lock, stop, when, [&] { return pending_.begin()->first < when; });
      continue;
    }
    // The block is moved out before erasing and run unlocked, so it may call async itself.
    // Clearing it before relocking releases its captures without the lock.
    auto block = std::move(first->second);
    pending_.erase(first);
    lock.unlock();
    block();
    block = nullptr;
    lock.lock();
  }
  auto dropped = std::move(pending_);
  lock.unlock();  // what the dropped blocks captured is released without the lock
}

}  // namespace buds_bluetooth::platform
