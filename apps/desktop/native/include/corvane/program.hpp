#pragma once

#include <span>
#include <string>
#include <vector>

#include "runtime/log.hpp"

namespace corvane {

// The program: logging, the application context on its own thread, single instance, the
// application and its event loop. Returns the process's exit status: the event loop's (0 after a
// requested quit); 1 with "Corvane failed to start: {}" on standard error when the application
// cannot be built; 101 when building the context fails. `prepare_engine` readies the web engine's
// environment before Qt starts: launch::prepare_engine as the program's own build defines it.
using PrepareEngine = std::vector<std::string> (*)(std::span<const std::string> args,
                                                   const runtime::Logger& logger);
[[nodiscard]] int run(int argc, char** argv, PrepareEngine prepare_engine);

}  // namespace corvane
