/*
 * Checks parsing and matching of comma-separated log directives. A bare level sets the default
 * (empty target), `target=level` sets one target, and `off` gives no level. Entries are trimmed,
 * empty entries are skipped, and level names ignore case. One bad entry rejects the whole list,
 * and the error quotes that entry. `enabled` uses the most specific directive whose target matches
 * the record's target on a `::` boundary, the later one winning among equals. It also checks the
 * console's environment handling in `console_filter` and `console_colours`, and `is_valid_utf8`.
 */
#include "runtime/log_filter.hpp"

#include <gtest/gtest.h>

namespace runtime {
namespace {

using D = Filter::Directive;

struct AcceptCase {
  std::string_view text;
  std::vector<D> directives;
};

TEST(DirectiveParser, Accepts) {
  // The cases show that level names ignore case, spaces around names and `=` are trimmed, trailing
  // empty entries vanish, hyphens are allowed in targets, and an empty list parses to no
  // directives.
  const AcceptCase cases[] = {
      {"info", {{"", Level::Info}}},
      {"TRACE", {{"", Level::Trace}}},
      {"buds_service=debug", {{"buds_service", Level::Debug}}},
      {"info,buds_service=debug,buds_bluetooth=debug,buds_audio=info",
       {{"", Level::Info},
        {"buds_service", Level::Debug},
        {"buds_bluetooth", Level::Debug},
        {"buds_audio", Level::Info}}},
      {" warn , corvane_lib::tray = Error ", {{"", Level::Warn}, {"corvane_lib::tray", Level::Error}}},
      {"off,buds_audio=off", {{"", std::nullopt}, {"buds_audio", std::nullopt}}},
      {"info,,", {{"", Level::Info}}},
      {"buds-bluetooth=trace", {{"buds-bluetooth", Level::Trace}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.text);
    ASSERT_TRUE(filter.has_value()) << c.text;
    EXPECT_EQ(filter->directives(), c.directives) << c.text;
  }
}

TEST(DirectiveParser, RejectsTheWholeListForOneBadDirective) {
  // Each pair is the input and the entry the error must quote verbatim. The rejections cover an
  // unknown level, an empty target or level, a second `=`, a space inside a target, an empty or
  // single-colon path segment, a target without a level, and a number.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"loud", "loud"},
      {"info,buds_service=loud", "buds_service=loud"},
      {"=debug", "=debug"},
      {"buds_service=", "buds_service="},
      {"buds_service=debug=trace", "buds_service=debug=trace"},
      {"buds service=debug", "buds service=debug"},
      {"buds_service::=debug", "buds_service::=debug"},
      {"::tray=info", "::tray=info"},
      {"corvane_lib:tray=info", "corvane_lib:tray=info"},
      {"buds_service", "buds_service"},  // a target needs its level
      {"info,5", "5"},
  };
  for (const auto& [text, bad] : cases) {
    auto filter = Filter::parse(text);
    ASSERT_FALSE(filter.has_value()) << text;
    EXPECT_EQ(filter.error().directive, bad) << text;
  }
}

TEST(FilterMatching, DefaultDirectives) {
  // The assertions show the default list enables `buds_service` and `buds_bluetooth` at debug,
  // keeps `buds_audio` quieter than debug, and defaults everything else to info.
  const Filter f = *Filter::parse(default_console_directives);
  EXPECT_TRUE(f.enabled(Level::Info, "corvane_lib::tray"));
  EXPECT_FALSE(f.enabled(Level::Debug, "corvane_lib::tray"));
  EXPECT_TRUE(f.enabled(Level::Debug, "buds_service"));
  EXPECT_TRUE(f.enabled(Level::Debug, "buds_service::service"));
  EXPECT_FALSE(f.enabled(Level::Trace, "buds_service::service"));
  EXPECT_TRUE(f.enabled(Level::Debug, "buds_bluetooth::platform::macos"));
  EXPECT_FALSE(f.enabled(Level::Debug, "buds_audio"));
  EXPECT_TRUE(f.enabled(Level::Warn, "buds_audio"));
  // Prefixes count only on "::" boundaries.
  EXPECT_FALSE(f.enabled(Level::Debug, "buds_service_extra"));
  // `max_level` is the most verbose level any directive allows, here debug.
  EXPECT_EQ(f.max_level(), Level::Debug);
}

TEST(FilterMatching, MostSpecificDirectiveWinsAndLaterWinsAmongEquals) {
  // With these three directives, `buds_service::flows` falls under `buds_service=warn` and loses
  // info, while `buds_service::service` and its children use debug.
  const Filter f = *Filter::parse("trace,buds_service=warn,buds_service::service=debug");
  EXPECT_TRUE(f.enabled(Level::Trace, "corvane_lib"));
  EXPECT_FALSE(f.enabled(Level::Info, "buds_service"));
  EXPECT_FALSE(f.enabled(Level::Info, "buds_service::flows"));
  EXPECT_TRUE(f.enabled(Level::Debug, "buds_service::service"));
  EXPECT_TRUE(f.enabled(Level::Debug, "buds_service::service::reader"));
  EXPECT_FALSE(f.enabled(Level::Trace, "buds_service::service"));

  // Both directives name the same target, so the later one (debug) applies.
  const Filter order = *Filter::parse("buds_audio=error,buds_audio=debug");
  EXPECT_TRUE(order.enabled(Level::Debug, "buds_audio"));
}

TEST(FilterMatching, WithoutABareLevelOnlyNamedTargetsShow) {
  const Filter f = *Filter::parse("buds_audio=trace");
  EXPECT_TRUE(f.enabled(Level::Trace, "buds_audio::router"));
  // With no bare level, an unnamed target is off even at error.
  EXPECT_FALSE(f.enabled(Level::Error, "buds_service"));

  const Filter off = *Filter::parse("info,buds_bluetooth=off");
  EXPECT_FALSE(off.enabled(Level::Error, "buds_bluetooth::platform::macos"));
  // `buds_bluetoothx` is not a `::` child of `buds_bluetooth`, so it falls back to the bare info
  // level.
  EXPECT_TRUE(off.enabled(Level::Info, "buds_bluetoothx"));
}

TEST(ConsoleEnvironment, FilterFallsBackToTheWholeDefaultList) {
  const Filter defaults = *Filter::parse(default_console_directives);
  // Unset, empty, commas-only, an invalid directive and invalid UTF-8 all give the whole default
  // list, never a partial merge of the value.
  const std::optional<std::string_view> fallbacks[] = {
      std::nullopt, "", " , ", "info,buds_service=loud", "\xff\xfe", "buds_audio=trace\xc3"};
  for (const auto& value : fallbacks) {
    EXPECT_EQ(console_filter(value).directives(), defaults.directives()) << (value ? *value : "<unset>");
  }
  // A valid value replaces the defaults entirely; no bare level is added, so targets it doesn't
  // name are off.
  EXPECT_EQ(console_filter("buds_audio=trace").directives(), (std::vector<D>{{"buds_audio", Level::Trace}}));
}

TEST(ConsoleEnvironment, NoColorTurnsColoursOffOnlyWhenSetAndNotEmpty) {
  // Colours stay on when the value is unset or empty; any non-empty valid text, even "false",
  // turns them off.
  EXPECT_TRUE(console_colours(std::nullopt));
  EXPECT_TRUE(console_colours(""));
  EXPECT_FALSE(console_colours("1"));
  EXPECT_FALSE(console_colours("false"));
  // Invalid UTF-8 is treated like an unset value, so colours stay on.
  EXPECT_TRUE(console_colours("\xff"));  // not valid text
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("Einstellungen \xe2\x80\xba Bluetooth"));
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x8e\xa7"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x80"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}

}  // namespace
}  // namespace runtime
