#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "buds_bluetooth/platform/run_loop.hpp"

namespace buds_bluetooth::platform {

// A serial dispatch queue: blocks run one at a time, in order, on the queue's own thread.
// Destroying the queue finishes the block that is running and drops the rest.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue();

  void async(std::function<void()> block);
  void async_after(Clock::duration delay, std::function<void()> block);

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] bool is_current() const;

 private:
  void run(const std::stop_token& stop);

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Ordered by due time, then by the order of submission.
  std::multimap<Clock::time_point, std::function<void()>> pending_;
  std::jthread thread_;
};

}  // namespace buds_bluetooth::platform
