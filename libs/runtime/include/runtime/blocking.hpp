#pragma once

#include <fmt/format.h>

#include <asio/awaitable.hpp>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/detail/wait.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace runtime {

// Why a blocking call gave no result.
struct BlockingError {
  enum class Kind : std::uint8_t {
    TimedOut,  // the caller's time-out ran out; the call itself may still be running
    Failed,    // the call threw, or could not be run at all
  };
  Kind kind;
  std::string detail;  // Failed: the description of the failure (an exception's what())

  // "timed out", or "worker failed: " followed by the detail.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const BlockingError&, const BlockingError&) = default;
};

[[nodiscard]] std::string_view debug_name(BlockingError::Kind kind) noexcept;

namespace detail {

// One call handed to the blocking threads.
class BlockingJob {
 public:
  virtual ~BlockingJob() = default;
  virtual void run() noexcept = 0;
  // The job will never run (the run time is shutting down, no thread could be started).
  virtual void fail(std::string reason) noexcept = 0;
};

// Hands `job` to a blocking thread, starting a new one when none is idle.
void submit_blocking(Runtime& rt, std::shared_ptr<BlockingJob> job);

// The shared state of one call. It owns the callable and the result, so nothing the blocking
// thread touches lives in the waiting coroutine's frame; a caller that stops waiting simply
// leaves the result here to be discarded.
template <class R>
class BlockingCall final : public BlockingJob {
 public:
  using Result = std::expected<R, BlockingError>;

  explicit BlockingCall(std::move_only_function<R()> fn) : fn_(std::move(fn)) {}

  void run() noexcept override {
    Result result = invoke();
    fn_ = nullptr;  // release the call's inputs on its own thread, right after the call
    finish(std::move(result));
  }

  void fail(std::string reason) noexcept override {
    finish(std::unexpected(BlockingError{BlockingError::Kind::Failed, std::move(reason)}));
  }

  // Waits for the result; cancelling the wait leaves the call running.
  asio::awaitable<Result> wait(std::shared_ptr<BlockingCall> self) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (result_) co_return std::move(*result_);
      }
      co_await detail::wait(self, mutex_, slot_, [this] { return result_.has_value(); });
    }
  }

 private:
  Result invoke() noexcept {
    try {
      if constexpr (std::is_void_v<R>) {
        fn_();
        return {};
      } else {
        return fn_();
      }
    } catch (const std::exception& e) {
      return std::unexpected(BlockingError{BlockingError::Kind::Failed, e.what()});
    } catch (...) {
      return std::unexpected(BlockingError{BlockingError::Kind::Failed, "unknown exception"});
    }
  }

  void finish(Result result) noexcept {
    std::optional<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (result_) return;
      result_.emplace(std::move(result));
      waiter = slot_->take();
    }
    wake(std::move(waiter));
  }

  std::move_only_function<R()> fn_;
  std::mutex mutex_;
  std::optional<Result> result_;
  std::shared_ptr<WaitSlot> slot_ = std::make_shared<WaitSlot>();
};

}  // namespace detail

namespace detail {
template <class R>
asio::awaitable<std::expected<R, BlockingError>> await_blocking(std::shared_ptr<BlockingCall<R>> call,
                                                                std::optional<Deadline> deadline) {
  if (!deadline) co_return co_await call->wait(call);
  auto result = co_await with_deadline(*deadline, call->wait(call));
  if (!result) co_return std::unexpected(BlockingError{BlockingError::Kind::TimedOut, {}});
  co_return std::move(*result);
}
}  // namespace detail

// Hands `fn` at once to a blocking thread of its own (platform calls that may block for tens of
// seconds) and returns the wait for its result, which holds no worker. `fn` must own everything
// it uses: nothing it holds may point into the caller's coroutine frame, since the call may
// outlive the wait.
//
// With a time-out, counted from this hand-over: when it runs out the result is TimedOut and the
// call runs on, its result discarded. A call that throws gives Failed with the exception's text
// ("worker failed: shim exploded"). Aborting the awaiting task abandons the wait the same way.
//
//   auto call = [addr = std::string(id.text())] { return cvb_open_baseband(addr.c_str()); };
//   auto status = co_await runtime::spawn_blocking(rt, std::move(call), std::chrono::seconds(25));
//
// GCC 12 destroys the captures of a lambda (any aggregate temporary) twice when it is created in
// the same full-expression as a co_await: name the lambda first, then co_await with std::move.
template <class F, class R = std::invoke_result_t<F&>>
[[nodiscard]] asio::awaitable<std::expected<R, BlockingError>> spawn_blocking(
    Runtime& rt, F fn, std::optional<Clock::duration> timeout = std::nullopt) {
  std::optional<Deadline> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  auto call = std::make_shared<detail::BlockingCall<R>>(std::move(fn));
  detail::submit_blocking(rt, call);
  return detail::await_blocking(std::move(call), deadline);
}

}  // namespace runtime

template <>
struct fmt::formatter<runtime::BlockingError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const runtime::BlockingError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
