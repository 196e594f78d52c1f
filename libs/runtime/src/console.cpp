/*
 * Formats a log Record into one console line and hands it to a writer; the default writer prints
 * to stdout. The line holds a time stamp, the padded level, the message and the fields, each
 * optionally wrapped in colour sequences.
 */
#include "runtime/console.hpp"

#include <cstdio>
#include <ctime>

namespace runtime {
namespace {

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";

std::string_view level_colour(Level level) {
  // Indexed by the level's numeric value, so only levels 0 to 4 have an entry.
  constexpr std::string_view colours[] = {"\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};
  return colours[static_cast<std::uint8_t>(level)];
}

// RFC 3339 in UTC with microseconds: 2025-03-01T09:41:07.123456Z.
void append_time_stamp(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Truncated to whole microseconds first, so the date and the time of day come from the same
  // value.
  const auto micros = floor<microseconds>(time.time_since_epoch());
  const auto day = floor<days>(micros);
  const year_month_day date{sys_days(day)};
  const hh_mm_ss clock{micros - day};
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                 clock.seconds().count(), clock.subseconds().count());
}

}  // namespace

std::string format_console_line(const Record& record, bool colours) {
  std::string line;
  line.reserve(128);
  if (colours) line += dim;
  append_time_stamp(line, record.time);
  if (colours) line += reset;
  line += ' ';
  if (colours) line += level_colour(record.level);
  // Right-aligned to width 5, so shorter level names get leading spaces and the columns line up.
  fmt::format_to(std::back_inserter(line), "{:>5}", level_name(record.level));
  if (colours) line += reset;
  if (record.message) {
    line += ' ';
    line += *record.message;
  }
  for (const RecordField& field : record.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    // Text values go through debug_quote, so spaces, quotes or newlines cannot break the
    // name=value layout; other kinds are written as they are.
    line += field.kind == FieldKind::Text ? debug_quote(field.value) : field.value;
  }
  line += '\n';
  return line;
}

ConsoleSubscriber::ConsoleSubscriber(bool colours)
    : ConsoleSubscriber(colours, [](std::string_view line) {
        // One write per line: stdio's own lock keeps lines of different threads whole.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
      }) {}

ConsoleSubscriber::ConsoleSubscriber(bool colours, Writer writer)
    : colours_(colours), writer_(std::move(writer)) {}

void ConsoleSubscriber::on_record(const Record& record) noexcept {
  try {
    writer_(format_console_line(record, colours_));
  } catch (...) {
    // Logging must never take the program down; a line that cannot be built is lost.
  }
}

void add_console_subscriber(const Logger& logger, const ConsoleEnv& env) {
  // The filter comes from env.corvane_log and the colour switch from env.no_color, with the
  // fallbacks of console_filter and console_colours.
  logger.add_subscriber(console_filter(env.corvane_log),
                        std::make_shared<ConsoleSubscriber>(console_colours(env.no_color)));
}

}  // namespace runtime
