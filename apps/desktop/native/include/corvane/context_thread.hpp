#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "corvane/app_context.hpp"

namespace corvane {

inline constexpr std::size_t kContextStackSize = std::size_t{8} * 1024 * 1024;

// Why the context could not be had, with the exit status that goes with it.
struct ContextFailure {
  std::string message;  // the line for standard error
  int exit_status = 1;
};

// Runs `build` on a new thread with an 8 MiB stack and waits for it. A thread that cannot be
// created fails with "unable to create thread with 8MiB stack: <error>" (status 1); an exception
// that escapes `build` with "the generated context panicked during creation: <what>"
// (status 101).
[[nodiscard]] std::expected<context::AppContext, ContextFailure> build_on_own_thread(
    const std::function<context::AppContext()>& build, std::size_t stack_size = kContextStackSize);

}  // namespace corvane
