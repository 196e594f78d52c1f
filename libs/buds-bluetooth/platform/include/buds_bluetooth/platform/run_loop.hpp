#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace buds_bluetooth::platform {

using Clock = std::chrono::steady_clock;

class Timer;

class ThreadRunLoop;

// A thread's event loop: blocks performed on it and timers scheduled on it run on the thread
// that calls run(). Every thread has at most one, made on first use through current(), as the
// system's per-thread run loops are. When the thread ends, the blocks and timers still on the
// loop are released and later ones are dropped. Safe to use from any thread.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  // The calling thread's run loop; made on first use and kept until the thread ends.
  static std::shared_ptr<RunLoop> current();
  // The calling thread's run loop while the thread is running it (inside run()), else null.
  static std::shared_ptr<RunLoop> running_here();

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop();

  // Queues a block and wakes the loop up. Blocks run in the order they were performed.
  void perform(std::function<void()> block);

  // Runs blocks and timers on the calling thread until stop() is called (from any thread, or
  // from a block). Must be called on the loop's own thread.
  void run();
  // Ends the current run; made while the loop is not running, it ends the next run before that
  // runs anything. Each request ends one run.
  void stop();

  [[nodiscard]] bool is_current_thread() const;

 private:
  friend class Timer;
  friend class ThreadRunLoop;
  struct Private {};

 public:
  explicit RunLoop(Private);

 private:
  void add_timer(const std::shared_ptr<Timer>& timer);
  void wake();
  // Called on the loop's thread as it ends.
  void abandon();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> blocks_;
  std::vector<std::shared_ptr<Timer>> timers_;
  bool stop_requested_ = false;
  bool abandoned_ = false;
  // Runs of the loop in progress, nested ones included; touched only on the loop's thread.
  int running_ = 0;
  std::thread::id thread_;
};

// A one-shot or repeating timer on a run loop. The loop holds the timer until it is invalidated
// (a one-shot timer invalidates itself after firing); the block gets the timer so that it can
// invalidate it.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  static std::shared_ptr<Timer> schedule(const std::shared_ptr<RunLoop>& loop, Clock::duration interval,
                                         bool repeats, std::function<void(Timer&)> block);

  // Stops the timer; a block already running finishes. Safe from any thread.
  void invalidate();
  [[nodiscard]] bool is_valid() const;

 private:
  friend class RunLoop;
  struct Private {};

 public:
  Timer(Private, Clock::duration interval, bool repeats, std::function<void(Timer&)> block);

 private:
  const Clock::duration interval_;
  const bool repeats_;
  std::function<void(Timer&)> block_;  // touched only on the loop's thread
  Clock::time_point next_fire_;        // guarded by the loop's mutex
  mutable std::mutex mutex_;
  bool valid_ = true;
};

}  // namespace buds_bluetooth::platform
