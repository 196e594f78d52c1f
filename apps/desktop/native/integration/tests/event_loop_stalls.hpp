#pragma once

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>

namespace corvane::testing {

// How long, at the most, the event loop of this thread went without running a timer due every
// 20 ms, while this lives: the longest time the thread answered nothing. The time the thread was
// ready to run but waited for a processor is left out: that is the machine's load, not the thread
// waiting on a peer or busy with its own work.
class EventLoopStalls {
 public:
  EventLoopStalls() {
    timer_.setInterval(std::chrono::milliseconds(20));
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const Mark now = mark();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    timer_.start();
  }

  [[nodiscard]] std::chrono::milliseconds longest() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, mark() - last_));
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Mark {
    Clock::time_point at;
    std::chrono::nanoseconds waited_for_a_processor;
    Clock::duration operator-(const Mark& earlier) const {
      return (at - earlier.at) - (waited_for_a_processor - earlier.waited_for_a_processor);
    }
  };

  // The second field of the thread's schedstat is the time it spent runnable on a run queue. A
  // kernel without it counts none, and the measure is the plain time.
  static Mark mark() {
    std::ifstream schedstat("/proc/thread-self/schedstat");
    long long ran = 0;
    long long waited = 0;
    if (!(schedstat >> ran >> waited)) waited = 0;
    return {Clock::now(), std::chrono::nanoseconds(waited)};
  }

  QTimer timer_;
  Mark last_ = mark();
  Clock::duration longest_{};
};

}  // namespace corvane::testing
