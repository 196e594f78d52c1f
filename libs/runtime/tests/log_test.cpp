/*
 * Checks `Logger` and how it builds records. Field values become strings tagged `Text` or `Debug`,
 * messages come from plain text, from `msg(...)` formatting, or are left out with `no_message`.
 * Each subscriber's filter is checked before any message or field is formatted, so filtered
 * records cost no formatting. Subscribers filter independently and can be added while other
 * threads log. Records are inspected through `CaptureSubscriber` and `capturing_logger` from
 * `support.hpp`.
 */
#include "runtime/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support.hpp"

namespace other_lib {

// An enum in an outside namespace with its own `debug_name`; the test expects `field` to render it
// as "ControlLost".
enum class ErrorKind { ControlLost, Busy };
constexpr std::string_view debug_name(ErrorKind kind) {
  return kind == ErrorKind::ControlLost ? "ControlLost" : "Busy";
}

// Points at a counter that the formatter below bumps on every formatting, so tests can tell
// whether formatting happened.
struct Counted {
  std::atomic<int>* formatted;
};

}  // namespace other_lib

// Formats `Counted` as the fixed text "counted" through the `string_view` formatter, counting each
// call.
template <>
struct fmt::formatter<other_lib::Counted> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const other_lib::Counted& c, Context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace runtime {
namespace {

using testing::Captured;
using testing::CaptureSubscriber;
using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(LogFields, ValuesTakeTheirTextOrDebugForm) {
  auto [logger, capture] = testing::capturing_logger();
  std::atomic<int> formatted{0};
  logger.warn("buds_service::service", "The connection to the earbuds' controls was lost.",
              field("code", other_lib::ErrorKind::ControlLost),
              field("detail", std::optional<std::string>("control channel closed")),
              field("none", std::optional<std::string>()), field("level", 15), field("flag", true),
              field("ratio", 1.0), field("half", 0.5), field("name", std::string("Buds")),
              field("raw", "literal"), field("shown", display(std::string("AA:**:**:**:**:FF"))),
              field("error", std::runtime_error("boom")), field("custom", other_lib::Counted{&formatted}));
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  const Captured& r = records[0];
  EXPECT_EQ(r.level, Level::Warn);
  EXPECT_EQ(r.target, "buds_service::service");
  EXPECT_EQ(r.message, "The connection to the earbuds' controls was lost.");
  // Optionals render as `Some(...)` with the inner string quoted, or as `None`. Doubles keep ".0",
  // and an exception shows its `what()` text.
  const Fields expected{
      {"code", "ControlLost"}, {"detail", "Some(\"control channel closed\")"},
      {"none", "None"},        {"level", "15"},
      {"flag", "true"},        {"ratio", "1.0"},
      {"half", "0.5"},         {"name", "Buds"},
      {"raw", "literal"},      {"shown", "AA:**:**:**:**:FF"},
      {"error", "boom"},       {"custom", "counted"},
  };
  EXPECT_EQ(r.fields, expected);
  // Only the plain `std::string` and the literal are `Text`; `display` yields a `Debug` field, so
  // its string prints unquoted on the console.
  const std::vector<FieldKind> kinds{FieldKind::Debug, FieldKind::Debug, FieldKind::Debug, FieldKind::Debug,
                                     FieldKind::Debug, FieldKind::Debug, FieldKind::Debug, FieldKind::Text,
                                     FieldKind::Text,  FieldKind::Debug, FieldKind::Debug, FieldKind::Debug};
  EXPECT_EQ(r.kinds, kinds);
}

TEST(LogFields, DebugQuoteEscapes) {
  // Values are wrapped in double quotes, with embedded quotes and backslashes escaped by a
  // backslash.
  EXPECT_EQ(debug_quote("plain"), "\"plain\"");
  EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_quote(std::string_view("\n\r\t\0\x1b", 5)), "\"\\n\\r\\t\\0\\u{1b}\"");
  // Valid multibyte UTF-8 passes through unescaped.
  EXPECT_EQ(debug_quote("Zoom \xe2\x80\xba"), "\"Zoom \xe2\x80\xba\"");
}

TEST(LogMessages, FormattedMessageAndRecordWithoutOne) {
  auto [logger, capture] = testing::capturing_logger();
  logger.warn("buds_service", msg("could not save settings: {}", std::string("disk full")));
  // `no_message` leaves the message absent (`nullopt`), which differs from an empty string.
  logger.info("buds_service", no_message, field("step", 2));
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "could not save settings: disk full");
  EXPECT_EQ(records[1].message, std::nullopt);
  EXPECT_EQ(records[1].fields, (Fields{{"step", "2"}}));
}

TEST(LogFiltering, FilteredRecordsAreNeverFormatted) {
  Logger logger;
  auto capture = std::make_shared<CaptureSubscriber>();
  logger.add_subscriber(*Filter::parse("info,buds_audio=off"), capture);
  std::atomic<int> formatted{0};
  const other_lib::Counted counted{&formatted};
  // Debug is below the info default, and `buds_audio` is off even at error, so neither call may
  // format its message or field: the count stays 0.
  logger.debug("buds_service", msg("{}", counted), field("c", counted));
  logger.error("buds_audio::router", msg("{}", counted), field("c", counted));
  EXPECT_EQ(formatted, 0);
  EXPECT_FALSE(logger.enabled(Level::Debug, "buds_service"));
  EXPECT_TRUE(logger.enabled(Level::Info, "buds_service"));
  logger.info("buds_service", msg("{}", counted), field("c", counted));
  // The one record that passes formats both its message and its field, adding 2.
  EXPECT_EQ(formatted, 2);
  EXPECT_EQ(capture->records().size(), 1u);

  // A logger with no subscribers enables nothing and formats nothing.
  Logger silent;
  EXPECT_FALSE(silent.enabled(Level::Error, "anything"));
  silent.error("anything", msg("{}", counted));
  EXPECT_EQ(formatted, 2);
}

TEST(LogFiltering, EachSubscriberFiltersIndependently) {
  // The console with "buds_audio=trace" beside a diagnostics ring at "debug".
  Logger logger;
  auto console = std::make_shared<CaptureSubscriber>();
  auto diagnostics = std::make_shared<CaptureSubscriber>();
  logger.add_subscriber(*Filter::parse("buds_audio=trace"), console);
  logger.add_subscriber(Filter::at_level(Level::Debug), diagnostics);
  // "a" (trace, `buds_audio`) passes only the console filter and "b" (debug) only the diagnostics
  // one; "c" (trace, `buds_service`) passes neither.
  logger.trace("buds_audio", "a");
  logger.debug("buds_service", "b");
  logger.trace("buds_service", "c");
  const auto messages = [](const std::vector<Captured>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.message.value_or(""));
    return out;
  };
  EXPECT_EQ(messages(console->records()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(messages(diagnostics->records()), (std::vector<std::string>{"b"}));
}

TEST(LogConcurrency, LoggingFromManyThreadsWhileASubscriberJoins) {
  Logger logger;
  auto first = std::make_shared<CaptureSubscriber>();
  auto second = std::make_shared<CaptureSubscriber>();
  logger.add_subscriber(Filter::at_level(Level::Info), first);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread logs through its own copy of the logger; the first subscriber, added before
    // copying, must still get all 4 × 100 records.
    threads.emplace_back([logger, t] {
      for (int i = 0; i < 100; ++i) logger.info("corvane_lib", "tick", field("t", t), field("i", i));
    });
  }
  logger.add_subscriber(Filter::at_level(Level::Info), second);
  for (auto& th : threads) th.join();
  EXPECT_EQ(first->records().size(), 400u);
  // The second subscriber joins while threads are logging, so it may see any part of the 400
  // records but never more.
  EXPECT_LE(second->records().size(), 400u);
}

}  // namespace
}  // namespace runtime
