#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <type_traits>

#include "buds_audio/audio_error.hpp"
#include "runtime/blocking.hpp"

namespace buds_audio::detail {

// Runs a shim call on a blocking thread, without a time-out. A call that gives no result becomes
// the audio system error with the run time's text ("worker failed: ...").
template <class F, class R = typename std::invoke_result_t<F&>::value_type>
asio::awaitable<std::expected<R, AudioError>> run_blocking(runtime::Runtime& rt, F fn) {
  auto result = co_await runtime::spawn_blocking(rt, std::move(fn));
  if (!result) co_return std::unexpected(AudioError::system(result.error().message()));
  co_return std::move(*result);
}

}  // namespace buds_audio::detail
