#pragma once

#include <QTimer>
#include <algorithm>
#include <chrono>

namespace corvane::testing {

// How long, at the most, the event loop of this thread went without running a timer due every
// 20 ms, while this lives: the longest time the thread answered nothing.
class EventLoopStalls {
 public:
  EventLoopStalls() {
    timer_.setInterval(std::chrono::milliseconds(20));
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    timer_.start();
  }

  [[nodiscard]] std::chrono::milliseconds longest() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, Clock::now() - last_));
  }

 private:
  using Clock = std::chrono::steady_clock;
  QTimer timer_;
  Clock::time_point last_ = Clock::now();
  Clock::duration longest_{};
};

}  // namespace corvane::testing
