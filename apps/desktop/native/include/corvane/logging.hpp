#pragma once

#include <cstdlib>
#include <optional>
#include <string_view>

#include "buds_service/diagnostics.hpp"
#include "runtime/log.hpp"

namespace corvane {

// The target of the program's own log records.
inline constexpr std::string_view kTarget = "corvane_lib";

// An environment variable's value; none when unset.
[[nodiscard]] std::optional<std::string_view> env(const char* name);

// The program's logger: the console (filter from "CORVANE_LOG", colours from "NO_COLOR"), then
// the diagnostics layer feeding `buffer` at DEBUG and above.
[[nodiscard]] runtime::Logger install_logging(const buds_service::diagnostics::DiagnosticsBuffer& buffer);

// Qt's own messages go to `logger` (target "qt") from now on; a fatal one still ends the program.
// The logger is kept for the rest of the process.
void forward_qt_messages(const runtime::Logger& logger);

}  // namespace corvane
