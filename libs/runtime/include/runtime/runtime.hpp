#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/log.hpp"

// A trap for coroutine code built with GCC 12 (seen with 12.2): an aggregate temporary, lambdas
// included, whose members need destruction and that is created in the same full-expression as a
// co_await has those members destroyed twice (a double free, or a reference count dropped twice):
//   co_await spawn_blocking(rt, [name = std::string(n)] { ... });   // broken
//   co_await send(Frame{bytes});                                      // broken if Frame is an aggregate
// Name the value first and co_await with std::move(value). Temporaries of types with a
// user-declared constructor are not affected.

namespace runtime {

struct RuntimeConfig {
  // Threads that run the tasks.
  std::size_t worker_threads = 2;
  // Upper bound of threads running blocking calls at once; more calls wait for a free thread.
  std::size_t max_blocking_threads = 64;
  // How long an idle blocking thread stays for the next call before it ends.
  std::chrono::milliseconds blocking_keep_alive{10'000};
};

namespace detail {
struct RuntimeCore;
struct TaskControl;
}  // namespace detail

// The asynchronous run time: a pool of worker threads for tasks and a growing pool of threads for
// blocking calls. The program creates one and passes it (by reference) to whatever spawns.
// Destroying it aborts every task still running, waits for them to end, then waits for the
// blocking calls in flight.
class Runtime {
 public:
  explicit Runtime(Logger logger, RuntimeConfig config = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of the worker pool. Coroutines must run on a strand (time-outs race two waits
  // inside one task): start them with `spawn` or `block_on`, which give each its own.
  [[nodiscard]] asio::any_io_executor executor() const;

  // Where the run time logs escaped exceptions; handy for what it runs.
  [[nodiscard]] const Logger& logger() const noexcept;

  // Internal: for spawn and spawn_blocking.
  [[nodiscard]] detail::RuntimeCore& core() const noexcept { return *core_; }

 private:
  std::shared_ptr<detail::RuntimeCore> core_;
};

// A spawned task. Dropping the handle detaches the task; it runs on.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskControl> control) : control_(std::move(control)) {}

  // Asks the task to stop: it ends at its next wait (sleep, receive, blocking call, time-out),
  // by an operation_aborted exception that unwinds it quietly. Nothing when it has ended.
  // Callable from any thread.
  void abort() const;

  // True once the task's coroutine has ended, however it ended.
  [[nodiscard]] bool finished() const noexcept;

 private:
  std::shared_ptr<detail::TaskControl> control_;
};

// Starts `task` on the worker pool, on a strand of its own, and returns at once. An exception that
// escapes the task is logged at ERROR (target "runtime", message "task failed", fields task and
// error); an abort is not logged. Pass a coroutine *function's* result here; a lambda coroutine
// with captures goes through the overload below, which keeps the lambda alive.
TaskHandle spawn(Runtime& rt, asio::awaitable<void> task, std::string_view name = "task");

namespace detail {
template <class F>
asio::awaitable<void> run_owned(F make_task) {
  co_await make_task();
}
}  // namespace detail

// Starts the coroutine that `make_task()` returns; the callable (and its captures) lives as long
// as the task: `spawn(rt, [svc]() -> asio::awaitable<void> { co_await svc.run(); })`.
template <class F>
requires std::invocable<F&> && std::same_as<std::invoke_result_t<F&>, asio::awaitable<void>> TaskHandle
spawn(Runtime& rt, F make_task, std::string_view name = "task") {
  return spawn(rt, detail::run_owned(std::move(make_task)), name);
}

namespace detail {
template <class T>
asio::awaitable<void> fulfil(asio::awaitable<T> task, std::promise<T>& promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(task));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}
}  // namespace detail

// Runs `task` on the worker pool and blocks the calling thread until it ends; returns its value
// or rethrows its exception. For start-up code and tests: never call it from a worker thread.
template <class T>
T block_on(Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> promise;
  std::future<T> result = promise.get_future();
  // fulfil catches everything, so nothing can escape unnoticed here.
  asio::co_spawn(asio::make_strand(rt.executor()), detail::fulfil(std::move(task), promise),
                 [](const std::exception_ptr&) {});
  return result.get();
}

}  // namespace runtime
