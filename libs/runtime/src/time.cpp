/*
 * Coroutine sleeps: sleep turns a duration into a Clock deadline, and sleep_until waits on a
 * steady timer on the current coroutine's executor.
 */
#include "runtime/time.hpp"

#include <asio/steady_timer.hpp>

#include "runtime/detail/wait.hpp"

namespace runtime {

asio::awaitable<void> sleep(Clock::duration duration) { co_await sleep_until(Clock::now() + duration); }

asio::awaitable<void> sleep_until(Deadline deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
  co_await detail::throw_if_cancelled();
}

}  // namespace runtime
