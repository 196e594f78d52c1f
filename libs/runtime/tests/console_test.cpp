/*
 * Checks `format_console_line`, which renders one `Record` as a single newline-terminated line.
 * The line holds a UTC timestamp with microseconds, the level right-aligned to five characters,
 * the message, then `name=value` fields. `Text` fields are quoted with inner quotes escaped,
 * `Debug` fields are written as is, and the target is never shown. The colour flag wraps the time
 * and the level in terminal escape sequences. The last test runs `ConsoleSubscriber` through a
 * `Logger` filtered by `console_filter`.
 */
#include "runtime/console.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace runtime {
namespace {

using namespace std::chrono;

// Builds a time point as a calendar day plus an offset from midnight, so timestamps can be written
// out exactly.
system_clock::time_point at(sys_days day, microseconds since_midnight) {
  return system_clock::time_point(day.time_since_epoch() + since_midnight);
}

// The 123456 microseconds must appear as six fraction digits.
const auto example_time = at(sys_days{year{2025} / 3 / 1}, 9h + 41min + 7s + 123456us);

TEST(ConsoleLine, MessageThenFieldsWithTextQuotedAndNoTarget) {
  const RecordField fields[] = {
      {"device", FieldKind::Debug, "AA:**:**:**:**:FF"},
      {"model", FieldKind::Debug, "Buds4"},
      {"provisional", FieldKind::Debug, "false"},
      {"name", FieldKind::Text, "Galaxy \"Buds4\""},
  };
  const Record record{Level::Info, "buds_service::service", "control session open", fields, example_time};
  // Only the `Text` field is quoted; its inner quotes become `\"`, which appears as `\\\"` in this
  // C++ literal.
  EXPECT_EQ(format_console_line(record, false),
            "2025-03-01T09:41:07.123456Z  INFO control session open "
            "device=AA:**:**:**:**:FF model=Buds4 provisional=false name=\"Galaxy \\\"Buds4\\\"\"\n");
}

TEST(ConsoleLine, ColoursDimTheTimeAndColourTheLevel) {
  const Record record{Level::Warn, "buds_service", "could not save settings: disk full", {}, example_time};
  // Only the timestamp and the padded level sit inside escape sequences; the separating spaces and
  // the message stay outside.
  EXPECT_EQ(format_console_line(record, true),
            "\x1b[2m2025-03-01T09:41:07.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
            "could not save settings: disk full\n");
}

TEST(ConsoleLine, LevelsAreFiveCharactersWide) {
  const std::pair<Level, std::string_view> cases[] = {
      {Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, " INFO"},
      {Level::Warn, " WARN"},  {Level::Error, "ERROR"},
  };
  // " INFO" and " WARN" get one leading space, so every line keeps the same column for the
  // message.
  for (const auto& [level, shown] : cases) {
    const Record record{level, "t", "m", {}, example_time};
    EXPECT_EQ(format_console_line(record, false), fmt::format("2025-03-01T09:41:07.123456Z {} m\n", shown));
  }
}

TEST(ConsoleLine, RecordWithoutAMessageAndTimesAroundTheEpoch) {
  const RecordField fields[] = {{"code", FieldKind::Debug, "ControlLost"}};
  const Record no_message{Level::Error, "t", std::nullopt, fields,
                          system_clock::time_point(microseconds(-1))};
  // One microsecond before the epoch prints as the last microsecond of the previous day, so
  // negative times round down rather than toward zero. With no message, the fields follow the
  // level directly.
  EXPECT_EQ(format_console_line(no_message, false), "1969-12-31T23:59:59.999999Z ERROR code=ControlLost\n");
  const Record epoch{Level::Info, "t", "", {}, system_clock::time_point{}};
  // An empty message still leaves its separating space before the newline, unlike the absent
  // message above.
  EXPECT_EQ(format_console_line(epoch, false), "1970-01-01T00:00:00.000000Z  INFO \n");
}

TEST(ConsoleSubscriberTest, WritesFilteredLinesThroughTheLogger) {
  std::mutex mutex;
  std::vector<std::string> lines;
  Logger logger;
  // The filter names only `buds_audio`, so the `buds_service` error is dropped despite its high
  // level.
  logger.add_subscriber(console_filter("buds_audio=debug"),
                        std::make_shared<ConsoleSubscriber>(false, [&](std::string_view line) {
                          std::lock_guard lock(mutex);
                          lines.emplace_back(line);
                        }));
  logger.debug("buds_audio::router", "default output set", field("uid", "BuiltInSpeaker"));
  logger.trace("buds_audio::router", "not shown");
  logger.error("buds_service", "not shown either");
  ASSERT_EQ(lines.size(), 1u);
  // A string field is `Text`, so its value is quoted on the console.
  EXPECT_TRUE(lines[0].ends_with("DEBUG default output set uid=\"BuiltInSpeaker\"\n")) << lines[0];
  // The record's target must not appear anywhere in the line.
  EXPECT_EQ(lines[0].find("buds_audio"), std::string::npos);
}

}  // namespace
}  // namespace runtime
