#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <functional>
#include <utility>

namespace runtime::detail {

// The handler of a suspended operation, type-erased. It is only ever invoked through a post to
// the handler's own executor: a sender may be a platform thread holding a lock, and must never
// resume a coroutine inline.
template <class... Args>
class Completion {
 public:
  template <class Handler>
  explicit Completion(Handler handler)
      : executor_(
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        fn_([h = std::move(handler)](Args... args) mutable {
          // The operation is over: its cancellation handler must not outlive it.
          auto slot = asio::get_associated_cancellation_slot(h);
          if (slot.is_connected()) slot.clear();
          std::move(h)(std::move(args)...);
        }) {}

  void post(Args... args) && {
    asio::post(executor_,
               [fn = std::move(fn_), ... args = std::move(args)]() mutable { fn(std::move(args)...); });
  }

 private:
  asio::any_io_executor executor_;
  std::move_only_function<void(Args...)> fn_;
};

}  // namespace runtime::detail
