#pragma once

#include <cstdint>
#include <string_view>

namespace runtime {

// Severity of a log record, most severe first; a filter's level shows itself and all before it.
enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
[[nodiscard]] constexpr std::string_view level_name(Level level) noexcept {
  constexpr std::string_view names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  return names[static_cast<std::uint8_t>(level)];
}

}  // namespace runtime
