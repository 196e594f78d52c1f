// The one file that differs between the shipped program and the test program: whether the web
// engine's remote debugging may stay on. Compiled apart for each, with CORVANE_DEVTOOLS 0 or 1,
// so the shipped program holds no path that leaves it on.
#include <cstdlib>

#include "corvane/launch.hpp"
#include "corvane/logging.hpp"

#ifndef CORVANE_DEVTOOLS
#error "CORVANE_DEVTOOLS (0 or 1) is set by the program that compiles this file"
#endif

namespace corvane::launch {

namespace {
constexpr bool kDevtools = CORVANE_DEVTOOLS != 0;
}  // namespace

std::vector<std::string> prepare_engine(std::span<const std::string> args, const runtime::Logger& logger) {
  const auto lookup = [](std::string_view name) { return env(std::string(name).c_str()); };
  for (const VariableChange& change : engine_environment(kDevtools, lookup)) {
    const std::string name(change.name);
    if (change.value) {
      ::setenv(name.c_str(), change.value->c_str(), 1);
    } else {
      if constexpr (kDevtools) {
        logger.warn(kTarget, "remote debugging is only offered on a loopback port; it stays off");
      }
      ::unsetenv(name.c_str());
    }
  }
  return strip_debugging_arguments(args);
}

}  // namespace corvane::launch
