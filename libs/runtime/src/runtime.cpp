/*
 * Runs coroutine tasks on worker threads over one io_context, each task on its own strand, with a
 * BlockingPool for blocking calls. spawn registers a TaskControl and launches the task; its
 * completion handler calls task_ended. Aborts emit a terminal cancellation on the task's strand.
 * shutdown aborts every task, drains and joins the workers, then stops the pool.
 */
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <system_error>
#include <utility>

#include "runtime_core.hpp"

namespace runtime {
namespace detail {

namespace {
constexpr std::string_view log_target = "runtime";

// True only for a std::system_error carrying operation_aborted.
bool is_abort(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

RuntimeCore::RuntimeCore(Logger logger_, RuntimeConfig config_)
    : logger(std::move(logger_)),
      config(config_),
      context(static_cast<int>(config.worker_threads == 0 ? 1 : config.worker_threads)),
      blocking(config.max_blocking_threads, config.blocking_keep_alive) {}

void RuntimeCore::start() {
  // The work guard keeps run() from returning while idle; shutdown releases it.
  work.emplace(context.get_executor());
  const std::size_t count = config.worker_threads == 0 ? 1 : config.worker_threads;
  for (std::size_t i = 0; i < count; ++i) {
    workers.emplace_back([this] {
      // run() is restarted after a handler throws, so a worker returns only when run() returns
      // normally.
      for (;;) {
        try {
          context.run();
          return;
        } catch (const std::exception& e) {
          // A handler threw; the worker carries on with the others.
          logger.error(log_target, "worker handler failed", field("error", e.what()));
        } catch (...) {
          logger.error(log_target, "worker handler failed", field("error", "unknown exception"));
        }
      }
    });
  }
}

void RuntimeCore::shutdown() {
  std::vector<std::shared_ptr<TaskControl>> running;
  {
    std::lock_guard lock(tasks_mutex);
    stopping = true;
    // stopping is set and the set copied under one lock, so a concurrent spawn either is in this
    // copy or sees stopping.
    running.assign(tasks.begin(), tasks.end());
  }
  for (const auto& control : running) abort_task(control);
  // Once every task has unwound, the workers run out of work and return.
  work.reset();
  for (auto& worker : workers) worker.join();
  workers.clear();
  blocking.shutdown();
}

void RuntimeCore::task_ended(const std::shared_ptr<TaskControl>& control, const std::exception_ptr& error) {
  control->ended = true;
  {
    std::lock_guard lock(control->mutex);
    control->strand.reset();
  }
  control->finished.store(true, std::memory_order_release);
  {
    std::lock_guard lock(tasks_mutex);
    tasks.erase(control);
  }
  if (!error) return;
  // An aborted task ending in operation_aborted is not logged; any other error is, aborted or not.
  if (control->aborted.load(std::memory_order_acquire) && is_abort(error)) return;
  logger.error(log_target, "task failed", field("task", control->name), field("error", describe(error)));
}

void abort_task(const std::shared_ptr<TaskControl>& control) {
  control->aborted.store(true, std::memory_order_release);
  std::optional<Strand> strand;
  {
    std::lock_guard lock(control->mutex);
    // Before launch the signal is not wired up; aborted is already set, and spawn sends the abort
    // once launched.
    if (!control->launched) return;
    strand = control->strand;
  }
  if (!strand) return;
  asio::post(*strand, [control] {
    // ended is read on the strand, so a task that ended before this ran gets no signal.
    if (!control->ended) control->signal.emit(asio::cancellation_type::terminal);
  });
}

}  // namespace detail

Runtime::Runtime(Logger logger, RuntimeConfig config)
    : core_(std::make_shared<detail::RuntimeCore>(std::move(logger), config)) {
  core_->start();
}

Runtime::~Runtime() { core_->shutdown(); }

asio::any_io_executor Runtime::executor() const { return core_->context.get_executor(); }

const Logger& Runtime::logger() const noexcept { return core_->logger; }

void TaskHandle::abort() const {
  if (control_ && !control_->finished.load(std::memory_order_acquire)) {
    detail::abort_task(control_);
  }
}

bool TaskHandle::finished() const noexcept {
  return !control_ || control_->finished.load(std::memory_order_acquire);
}

TaskHandle spawn(Runtime& rt, asio::awaitable<void> task, std::string_view name) {
  detail::RuntimeCore& core = rt.core();
  auto control = std::make_shared<detail::TaskControl>(asio::make_strand(core.context), std::string(name));
  bool stopping = false;
  {
    std::lock_guard lock(core.tasks_mutex);
    core.tasks.insert(control);
    stopping = core.stopping;
  }
  asio::co_spawn(
      *control->strand, std::move(task),
      asio::bind_cancellation_slot(control->signal.slot(), [&core, control](std::exception_ptr error) {
        core.task_ended(control, error);
      }));
  {
    // spawn sets launched under the mutex and then reads aborted; abort_task sets aborted and then
    // reads launched under it. At least one of the two sends the abort.
    std::lock_guard lock(control->mutex);
    control->launched = true;
  }
  // An abort that came before the launch (a concurrent shutdown, an early handle) is sent now.
  if (stopping || control->aborted.load(std::memory_order_acquire)) detail::abort_task(control);
  return TaskHandle(control);
}

namespace detail {
void submit_blocking(Runtime& rt, std::shared_ptr<BlockingJob> job) {
  rt.core().blocking.submit(std::move(job));
}
}  // namespace detail

}  // namespace runtime
