#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

namespace runtime {

// Every deadline in the system is monotonic: wall-clock changes never shorten or stretch a wait.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The error of `with_timeout` and `with_deadline`: the time ran out before the inner wait ended.
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

// Suspends the calling task for `duration`. An aborted task stops here.
asio::awaitable<void> sleep(Clock::duration duration);

// Suspends the calling task until `deadline` (at once when it has passed).
asio::awaitable<void> sleep_until(Deadline deadline);

namespace detail {
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> inner) {
  co_return co_await std::move(inner);
}
}  // namespace detail

// Runs `inner` until it ends or `deadline` passes, whichever comes first. When the time runs
// out, the inner wait is cancelled and abandoned and the result is TimedOut; an exception from
// `inner` propagates. Aborting the calling task cancels both.
template <class T>
asio::awaitable<std::expected<T, TimedOut>> with_deadline(Deadline deadline, asio::awaitable<T> inner) {
  // Written out rather than with awaitable_operators' `||`, which waits for one *success*: an
  // inner failure would sit out the whole time-out and then be reported as one.
  auto executor = co_await asio::this_coro::executor;
  if constexpr (std::is_void_v<T>) {
    auto [order, inner_error, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(inner), asio::experimental::deferred),
            asio::co_spawn(executor, sleep_until(deadline), asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (inner_error) std::rethrow_exception(inner_error);
      co_return std::expected<void, TimedOut>{};
    }
    if (timer_error) std::rethrow_exception(timer_error);
    co_return std::unexpected(TimedOut{});
  } else {
    auto [order, inner_error, value, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, detail::boxed(std::move(inner)), asio::experimental::deferred),
            asio::co_spawn(executor, sleep_until(deadline), asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (inner_error) std::rethrow_exception(inner_error);
      co_return std::expected<T, TimedOut>{std::move(*value)};
    }
    if (timer_error) std::rethrow_exception(timer_error);
    co_return std::unexpected(TimedOut{});
  }
}

// As `with_deadline`, with the deadline `duration` after this call.
template <class T>
asio::awaitable<std::expected<T, TimedOut>> with_timeout(Clock::duration duration, asio::awaitable<T> inner) {
  return with_deadline(Clock::now() + duration, std::move(inner));
}

}  // namespace runtime
