#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/log.hpp"

namespace runtime {

// One console line, with its line feed:
//   2025-03-01T09:41:07.123456Z  INFO control session open device=AA:**:**:**:**:FF model=Buds4
// UTC time stamp (six fractional digits), the level five characters wide, the message, then each
// field as name=value with text values quoted; never the target. With colours the time stamp is
// dimmed and the level coloured.
[[nodiscard]] std::string format_console_line(const Record& record, bool colours);

// Writes console lines, one write per line so that lines of different threads never interleave.
class ConsoleSubscriber final : public Subscriber {
 public:
  // Receives each finished line; called from any thread, possibly at once.
  using Writer = std::function<void(std::string_view line)>;

  // Writes to standard output.
  explicit ConsoleSubscriber(bool colours);
  ConsoleSubscriber(bool colours, Writer writer);

  void on_record(const Record& record) noexcept override;

 private:
  bool colours_;
  Writer writer_;
};

// The environment the console reads, read by the caller (none: the variable is unset).
struct ConsoleEnv {
  std::optional<std::string_view> corvane_log;
  std::optional<std::string_view> no_color;
};

// Adds the console subscriber to `logger`: filter from "CORVANE_LOG", colours from "NO_COLOR".
void add_console_subscriber(const Logger& logger, const ConsoleEnv& env);

}  // namespace runtime
