/*
 * Tests the diagnostics path from log record to report. redact_text masks the middle four octets
 * of device addresses. DiagnosticsBuffer keeps the newest thousand redacted lines in a ring that
 * its copies share. format_line renders a record as one line, and add_diagnostics_subscriber feeds
 * those lines into a buffer from debug level up. compose_report joins a header, the redacted state
 * JSON and the buffered log, and the last test searches a whole report built from a snapshot full
 * of addresses for any address that survived.
 */
#include "buds_service/diagnostics.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "buds_core/types.hpp"
#include "buds_service/snapshot.hpp"

namespace buds_service::diagnostics {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Each case pairs an input with its expected output. A run of six hex pairs joined by one repeated
// separator (colon, hyphen or underscore) keeps its first and last pair and its separators, and
// the four middle pairs become asterisks. Only the character before a run is checked: a hex digit
// there rejects the run. A trailing extra digit still lets the run match, as the FF0 and FF11
// cases show.
TEST(RedactText, AddressRunsKeepTheirEndsAndSeparator) {
  const struct {
    const char* text;
    const char* redacted;
  } cases[] = {
      {"device=AA:BB:CC:DD:EE:FF", "device=AA:**:**:**:**:FF"},
      {"aa-bb-cc-dd-ee-ff", "aa-**-**-**-**-ff"},
      {"aa_bb_cc_dd_ee_ff", "aa_**_**_**_**_ff"},
      {"Ab:cD:01:23:45:6f", "Ab:**:**:**:**:6f"},
      // Mixed separators are no address.
      {"AA:BB-CC:DD:EE:FF", "AA:BB-CC:DD:EE:FF"},
      // Directly after a hex digit: part of something longer.
      {"0AA:BB:CC:DD:EE:FF", "0AA:BB:CC:DD:EE:FF"},
      {"xAA:BB:CC:DD:EE:FF", "xAA:**:**:**:**:FF"},
      {"=AA:BB:CC:DD:EE:FF", "=AA:**:**:**:**:FF"},
      // What follows is not examined.
      {"AA:BB:CC:DD:EE:FF0", "AA:**:**:**:**:FF0"},
      {"AA:BB:CC:DD:EE:F", "AA:BB:CC:DD:EE:F"},
      {"AA:BB:CC:DD:EE:GG", "AA:BB:CC:DD:EE:GG"},
      {"AA.BB.CC.DD.EE.FF", "AA.BB.CC.DD.EE.FF"},
      {"", ""},
      // Two in a row: the second follows a hex digit.
      {"AA:BB:CC:DD:EE:FF11:22:33:44:55:66", "AA:**:**:**:**:FF11:22:33:44:55:66"},
      {"AA:BB:CC:DD:EE:FF 11-22-33-44-55-66", "AA:**:**:**:**:FF 11-**-**-**-**-66"},
      // Characters beyond ASCII around a run.
      {"\u00e9AA:BB:CC:DD:EE:FF\u00e9", "\u00e9AA:**:**:**:**:FF\u00e9"},
      {"uid \"AA-BB-CC-DD-EE-FF:output\"", "uid \"AA-**-**-**-**-FF:output\""},
  };
  for (const auto& c : cases) {
    // The input is streamed into the failure message so a failing case can be told apart from the
    // others.
    EXPECT_EQ(redact_text(c.text), c.redacted) << c.text;
  }
}

TEST(DiagnosticsBuffer, KeepsTheLastThousandRedactedLines) {
  // Pushes below go through a const buffer, and the const copy further down pushes too, so pushing
  // does not need a mutable object.
  const DiagnosticsBuffer buffer;
  EXPECT_TRUE(buffer.lines().empty());
  for (int i = 1; i <= 1001; ++i) buffer.push(fmt::format("line {}", i));
  const auto lines = buffer.lines();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 1001");

  const DiagnosticsBuffer copy = buffer;  // the same ring
  copy.push("peer AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(buffer.lines().back(), "peer AA:**:**:**:**:FF");
  EXPECT_EQ(buffer.lines().front(), "line 3");
}

TEST(DiagnosticsBuffer, PushesFromManyThreads) {
  const DiagnosticsBuffer buffer;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures the buffer by value, but the copies share one ring, so all 1600 pushes
    // land there and the ring ends full at its 1000-line capacity.
    threads.emplace_back([buffer, t] {
      for (int i = 0; i < 400; ++i) buffer.push(fmt::format("{} {} 11:22:33:44:55:66", t, i));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = buffer.lines();
  EXPECT_EQ(lines.size(), 1000u);
  // Every kept line, whichever thread pushed it, must end with the redacted address.
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::EndsWith("11:**:**:**:**:66"));
}

// Every record built here is Warn with target buds_service, so each expected line below reads WARN
// buds_service: after the seconds.
runtime::Record record_at(std::chrono::system_clock::time_point time, std::optional<std::string_view> message,
                          std::span<const runtime::RecordField> fields) {
  return runtime::Record{runtime::Level::Warn, "buds_service", message, fields, time};
}

TEST(DiagnosticsLine, SecondsLevelTargetMessageAndFields) {
  using runtime::FieldKind;
  // The 999 extra milliseconds are dropped: the line starts with the whole seconds, 1700000000.
  const std::chrono::system_clock::time_point at{std::chrono::seconds(1700000000) +
                                                 std::chrono::milliseconds(999)};
  const std::vector<runtime::RecordField> fields{{"device", FieldKind::Text, "Ada's Buds"},
                                                 {"count", FieldKind::Debug, "3"},
                                                 {"message", FieldKind::Text, "extra"},
                                                 {"name", FieldKind::Debug, "\"quoted\""}};
  // Text and Debug fields both print as name=value, with the value's own characters only. A field
  // named message prints its value alone, after the record's message.
  EXPECT_EQ(format_line(record_at(at, "saved", fields)),
            "1700000000 WARN buds_service: saved device=Ada's Buds count=3 extra name=\"quoted\"");
  // Without a message the fields follow the target directly. With neither a message nor fields,
  // the line ends at the colon.
  EXPECT_EQ(format_line(record_at(at, std::nullopt, std::span(fields).first(2))),
            "1700000000 WARN buds_service: device=Ada's Buds count=3");
  EXPECT_EQ(format_line(record_at(at, std::nullopt, {})), "1700000000 WARN buds_service:");
  // A clock set before 1970.
  const std::chrono::system_clock::time_point before{std::chrono::seconds(-86400)};
  // A time before the epoch prints as 0, not as -86400.
  EXPECT_EQ(format_line(record_at(before, "early", {})), "0 WARN buds_service: early");
}

TEST(DiagnosticsLayer, TakesDebugAndAboveFromEveryTarget) {
  const DiagnosticsBuffer buffer;
  const runtime::Logger logger;
  // Once subscribed, every logger call from debug up reaches the buffer whatever its target, so
  // the trace call is the only one missing below.
  add_diagnostics_subscriber(logger, buffer);

  logger.trace("buds_service::service", "never kept");
  logger.debug("corvane_lib::tray", "menu rebuilt");
  logger.info("buds_service::service", "control session open", runtime::field("device", "AA:BB:CC:DD:EE:FF"),
              runtime::field("model", buds_core::BudsModel::Buds4), runtime::field("provisional", false));
  // Field values render by type: the enum as its name Buds4, the bool as false, the int as -3.
  // Address text in any field is redacted as redact_text does.
  logger.error("buds_bluetooth", runtime::no_message, runtime::field("peer", "aa-bb-cc-dd-ee-ff"),
               runtime::field("status", -3));

  EXPECT_THAT(
      buffer.lines(),
      ElementsAre(
          MatchesRegex("[0-9]+ DEBUG corvane_lib::tray: menu rebuilt"),
          MatchesRegex("[0-9]+ INFO buds_service::service: control session open "
                       "device=AA:\\*\\*:\\*\\*:\\*\\*:\\*\\*:FF model=Buds4 provisional=false"),
          MatchesRegex("[0-9]+ ERROR buds_bluetooth: peer=aa-\\*\\*-\\*\\*-\\*\\*-\\*\\*-ff status=-3")));
}

// The system and processor as the compiler targets them, named as the report names them.
#if defined(__APPLE__)
constexpr std::string_view kCompilerOs = "macos";
#elif defined(__linux__)
constexpr std::string_view kCompilerOs = "linux";
#elif defined(_WIN32)
constexpr std::string_view kCompilerOs = "windows";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kCompilerArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kCompilerArch = "aarch64";
#endif

// The header line expected for the build under test, as compose_report writes it when no BuildInfo
// is passed.
std::string version_line() { return fmt::format("version 0.1.0 on {} {}\n", kCompilerOs, kCompilerArch); }

TEST(DiagnosticsReport, NamesTheSystemAndProcessorItWasBuiltFor) {
  const BuildInfo build = BuildInfo::this_program();
  EXPECT_EQ(build.os, kCompilerOs);
  EXPECT_EQ(build.arch, kCompilerArch);
  // An explicit BuildInfo replaces the header's version, system and processor. An empty state
  // prints as {} and an empty log still leaves both section headings.
  EXPECT_EQ(
      compose_report(Json::object(), {}, BuildInfo{.version = "2.0.0", .os = "macos", .arch = "aarch64"}),
      "Corvane diagnostics (device addresses redacted)\nversion 2.0.0 on macos aarch64\n\n== state ==\n{}"
      "\n\n== log ==\n");
}

TEST(DiagnosticsReport, HeaderStateAndLog) {
  Json state = Json::object();
  state["selected"] = "AA:BB:CC:DD:EE:FF";
  state["devices"] = Json::array();
  // The state is pretty-printed with a two-space indent and its address redacted, and each log
  // line ends in a newline.
  EXPECT_EQ(compose_report(state, {"1 INFO a: one", "2 INFO b: two"}),
            "Corvane diagnostics (device addresses redacted)\n" + version_line() +
                "\n"
                "== state ==\n"
                "{\n"
                "  \"selected\": \"AA:**:**:**:**:FF\",\n"
                "  \"devices\": []\n"
                "}\n"
                "\n"
                "== log ==\n"
                "1 INFO a: one\n"
                "2 INFO b: two\n");
  // With no log lines the report ends right after the log heading.
  EXPECT_THAT(compose_report(state, {}), ::testing::EndsWith("}\n\n== log ==\n"));
}

TEST(DiagnosticsReport, NoFullAddressLeftFromAStateFullOfThem) {
  Snapshot snapshot;
  snapshot.platform.os = "macos";
  snapshot.devices = {
      {"AA:BB:CC:DD:EE:01", "Ada's Buds4 Pro", buds_core::BudsModel::Buds4Pro, "Galaxy Buds4 Pro",
       buds_core::IdentificationSource::DeviceIdUuid, buds_core::Tier::Primary, true, true},
      {"aa:bb:cc:dd:ee:02", "Spare", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},
  };
  snapshot.selected = "AA:BB:CC:DD:EE:01";
  snapshot.control = ControlStatus::Failed{
      ServiceError{ServiceErrorKind::ControlLost, "lost", "channel to AA_BB_CC_DD_EE_01 closed"}};
  snapshot.audio.error = "device AA-BB-CC-DD-EE-01:output vanished";
  snapshot.settings.preferred_device = "AA:BB:CC:DD:EE:01";
  snapshot.settings.routing_memory = {"12-34-56-78-9A-BC:output", "12-34-56-78-9a-bc:input"};
  snapshot.settings.automation.meeting_apps = {"ab:cd:ef:01:23:45"};
  snapshot.last_error = ServiceError{ServiceErrorKind::Timeout, "timed out", "aa-bb-cc-dd-ee-03"};

  const DiagnosticsBuffer buffer;
  buffer.push("1 INFO buds_service::service: selected device=AA:BB:CC:DD:EE:01");
  buffer.push("2 WARN buds_audio: no device 12_34_56_78_9A_BC");

  // compose_report also takes a Snapshot and the buffer itself; addresses in the buffer were
  // already redacted when pushed.
  const std::string report = compose_report(snapshot, buffer);
  EXPECT_THAT(report, ::testing::HasSubstr("\"selected\": \"AA:**:**:**:**:01\""));
  EXPECT_THAT(report, ::testing::HasSubstr("12-**-**-**-**-BC:output"));
  // Matches six hex pairs joined by one separator used throughout, the shape redact_text masks, so
  // any match is an address that escaped redaction.
  const std::regex full_address(
      "[0-9A-Fa-f]{2}([-:_])[0-9A-Fa-f]{2}\\1[0-9A-Fa-f]{2}\\1[0-9A-Fa-f]{2}\\1"
      "[0-9A-Fa-f]{2}\\1[0-9A-Fa-f]{2}");
  std::smatch found;
  // If there is a match, it is printed to show which address leaked.
  EXPECT_FALSE(std::regex_search(report, found, full_address)) << found.str();
  EXPECT_THAT(report, ::testing::StartsWith("Corvane diagnostics (device addresses redacted)\n" +
                                            version_line() + "\n== state ==\n{\n"));
  EXPECT_THAT(report, ::testing::EndsWith("\n}\n\n== log ==\n"
                                          "1 INFO buds_service::service: selected device=AA:**:**:**:**:01\n"
                                          "2 WARN buds_audio: no device 12_**_**_**_**_BC\n"));
}

}  // namespace
}  // namespace buds_service::diagnostics
