#include "buds_bluetooth/platform/run_loop.hpp"

#include <algorithm>
#include <utility>

namespace buds_bluetooth::platform {

// A thread's own loop, abandoned when the thread ends: nothing can run its blocks any more, and
// a block holding something that holds the loop (a channel, a notification) would keep both
// alive for ever.
class ThreadRunLoop {
 public:
  ThreadRunLoop() = default;
  ThreadRunLoop(const ThreadRunLoop&) = delete;
  ThreadRunLoop& operator=(const ThreadRunLoop&) = delete;
  ~ThreadRunLoop() {
    if (loop) loop->abandon();
  }

  std::shared_ptr<RunLoop> loop;
};

namespace {
thread_local ThreadRunLoop this_thread_loop;
}  // namespace

std::shared_ptr<RunLoop> RunLoop::current() {
  if (!this_thread_loop.loop) this_thread_loop.loop = std::make_shared<RunLoop>(Private{});
  return this_thread_loop.loop;
}

std::shared_ptr<RunLoop> RunLoop::running_here() {
  const auto& loop = this_thread_loop.loop;
  return loop && loop->running_ > 0 ? loop : nullptr;
}

RunLoop::RunLoop(Private) : thread_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() = default;

void RunLoop::perform(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;  // the block goes once the lock is released
    blocks_.push_back(std::move(block));
  }
  wake_.notify_all();
}

void RunLoop::abandon() {
  std::deque<std::function<void()>> blocks;
  std::vector<std::shared_ptr<Timer>> timers;
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    blocks = std::move(blocks_);
    blocks_.clear();
    timers = std::move(timers_);
    timers_.clear();
  }
  // Released without the lock: what they hold may perform on this loop as it goes.
  for (const auto& timer : timers) {
    timer->invalidate();
    timer->block_ = nullptr;  // only this loop's thread touches it, and that is the caller
  }
}

void RunLoop::wake() { wake_.notify_all(); }

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  wake_.notify_all();
}

bool RunLoop::is_current_thread() const { return std::this_thread::get_id() == thread_; }

void RunLoop::add_timer(const std::shared_ptr<Timer>& timer) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_) {
      timer->invalidate();
      return;
    }
    timer->next_fire_ = Clock::now() + timer->interval_;
    timers_.push_back(timer);
  }
  wake_.notify_all();
}

void RunLoop::run() {
  ++running_;
  struct Running {
    int& depth;
    ~Running() { --depth; }
  } running{running_};
  std::unique_lock lock(mutex_);
  // A stop requested while the loop was not running ends the next run at once; either way the
  // request is used up when run returns.
  while (!stop_requested_) {
    if (!blocks_.empty()) {
      auto block = std::move(blocks_.front());
      blocks_.pop_front();
      lock.unlock();
      block();
      block = nullptr;  // whatever it captured goes before the lock is taken again
      lock.lock();
      continue;
    }
    std::erase_if(timers_, [](const std::shared_ptr<Timer>& t) { return !t->is_valid(); });
    auto due = std::ranges::min_element(timers_, {}, [](const auto& t) { return t->next_fire_; });
    if (due == timers_.end()) {
      wake_.wait(lock, [&] { return stop_requested_ || !blocks_.empty() || !timers_.empty(); });
      continue;
    }
    const auto now = Clock::now();
    if ((*due)->next_fire_ > now) {
      const auto when = (*due)->next_fire_;
      const auto count = timers_.size();
      wake_.wait_until(lock, when,
                       [&] { return stop_requested_ || !blocks_.empty() || timers_.size() != count; });
      continue;
    }
    auto timer = *due;
    if (timer->repeats_) {
      // A late tick fires once; the next one keeps the interval from now.
      timer->next_fire_ = std::max(timer->next_fire_ + timer->interval_, now);
    } else {
      timer->invalidate();
    }
    lock.unlock();
    timer->block_(*timer);
    timer.reset();
    lock.lock();
  }
  stop_requested_ = false;
}

std::shared_ptr<Timer> Timer::schedule(const std::shared_ptr<RunLoop>& loop, Clock::duration interval,
                                       bool repeats, std::function<void(Timer&)> block) {
  auto timer = std::make_shared<Timer>(Private{}, interval, repeats, std::move(block));
  loop->add_timer(timer);
  return timer;
}

Timer::Timer(Private, Clock::duration interval, bool repeats, std::function<void(Timer&)> block)
    : interval_(interval), repeats_(repeats), block_(std::move(block)) {}

void Timer::invalidate() {
  std::lock_guard lock(mutex_);
  valid_ = false;
}

bool Timer::is_valid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

}  // namespace buds_bluetooth::platform
