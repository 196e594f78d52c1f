/*
 * Exercises WindowBridge, which takes a page's invoke calls and event subscriptions and turns them
 * into replies and events. The Fixture gives a bridge labelled "quick" an origin check that reads
 * own_origin on every call, and a dispatcher that answers refresh_devices inside the call and
 * rejects every other name. It records each dispatched name and the last JSON payload, and
 * captures events emitted through the bridge's event signal. Because the dispatcher replies
 * synchronously, every returned QFuture is already finished. The tests cover the order of
 * refusals, how a refused name is echoed and cut, the size bound on arguments, duplicate keys,
 * event subscriptions and is_own_page.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <time.h>

#include <QFuture>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "corvane/access.hpp"
#include "corvane/web_window.hpp"

namespace corvane {
namespace {

using buds_service::Json;

// A bridge over a dispatcher that answers at once and writes down what reached it.
struct Fixture {
  // Read through the lambda on every invoke, so flipping it in the middle of a test changes only
  // the calls that follow.
  bool own_origin = true;
  std::vector<std::string> dispatched;
  std::vector<std::pair<QString, QString>> delivered;
  Json last_payload;
  // The origin check captures this, so the bridge must be declared after own_origin and must not
  // outlive the fixture.
  WindowBridge bridge{QStringLiteral("quick"), [this] { return own_origin; }, nullptr};

  Fixture() {
    // Arguments that do not parse as JSON arrive as RawBytes and are recorded with " bytes".
    // Returning false for any other name makes the bridge answer with its "not found" error.
    bridge.set_dispatcher([this](commands::Call call) {
      if (call.name == "refresh_devices") {
        const bool bytes = std::holds_alternative<commands::RawBytes>(call.payload);
        dispatched.push_back(call.name + (bytes ? " bytes" : " json"));
        if (!bytes) last_payload = std::move(std::get<Json>(call.payload));
        call.reply({true, nullptr});
        return true;
      }
      dispatched.push_back(call.name);
      return false;
    });
    // qOverload selects the two-string overload of the event signal, and each emission is stored
    // as a name and payload pair.
    QObject::connect(
        &bridge, qOverload<const QString&, const QString&>(&WindowBridge::event),
        [this](const QString& name, const QString& payload) { delivered.emplace_back(name, payload); });
  }

  std::string invoke(const char* name, const std::string& args = "{}") {
    QFuture<QString> reply = bridge.invoke(QString::fromUtf8(name), QString::fromStdString(args));
    // The dispatcher replies inside invoke, so an unfinished future means the bridge deferred or
    // dropped the reply.
    EXPECT_TRUE(reply.isFinished()) << name;
    return reply.result().toStdString();
  }
};

// This is the exact reply for arguments over WindowBridge::kMaxArguments, which is 1048576 bytes.
constexpr std::string_view kTooLarge =
    R"({"err":{"code":"invalidArgument","message":"The command's arguments are too large.","detail":"more than 1048576 bytes"}})";

// {"pad":"…"} of exactly `size` bytes of UTF-8, padded with `fill` (one or two bytes).
std::string padded(std::size_t size, std::string_view fill = "x") {
  // The first loop adds whole fills while they still fit with the closing `"}` (2 bytes), and the
  // second tops up with 'x'. For example, size 13 with "é" (2 bytes): 8 + 2 + 2 ≤ 13 gives 10
  // bytes, 10 + 4 > 13 stops, then one 'x' makes 11, and 11 + 2 = 13.
  std::string text = R"({"pad":")";
  while (text.size() + 2 + fill.size() <= size) text += fill;
  while (text.size() + 2 < size) text += 'x';
  return text + "\"}";
}

// The origin check comes first: with own_origin false, even refresh_devices and listen are refused
// with the same message used for unlisted names. Unparsable arguments still reach the dispatcher,
// as bytes.
TEST(WindowBridgeTest, ChecksTheOriginFirstThenTheAccessListThenDispatches) {
  Fixture f;
  EXPECT_EQ(f.bridge.label(), QStringLiteral("quick"));
  EXPECT_EQ(f.invoke("refresh_devices"), R"({"ok":null})");
  EXPECT_EQ(f.invoke("refresh_devices", "not json"), R"({"ok":null})");
  EXPECT_EQ(f.invoke("Refresh_devices"),
            R"({"err":"Command Refresh_devices is not allowed from this page."})");
  EXPECT_EQ(f.invoke("plugin:event|emit", R"({"event":"buds://event"})"),
            R"({"err":"Command plugin:event|emit is not allowed from this page."})");
  // Admitted by the list but unknown to the dispatcher.
  EXPECT_EQ(f.invoke("get_snapshot"), R"({"err":"Command get_snapshot not found"})");
  f.own_origin = false;
  EXPECT_EQ(f.invoke("refresh_devices"),
            R"({"err":"Command refresh_devices is not allowed from this page."})");
  EXPECT_EQ(f.invoke("plugin:event|listen", R"({"event":"buds://event"})"),
            R"({"err":"Command plugin:event|listen is not allowed from this page."})");
  // Only calls that passed both checks appear here, so the refused names prove they were stopped
  // before dispatch.
  EXPECT_EQ(f.dispatched,
            (std::vector<std::string>{"refresh_devices json", "refresh_devices bytes", "get_snapshot"}));
}

// A refused name of at most kLongestName (256) bytes is echoed whole and unquoted. A longer one is
// cut at the last whole UTF-8 character within 256 raw bytes, written as a JSON string and
// followed by an ellipsis.
TEST(WindowBridgeTest, ARefusalEchoesANameWholeUpToItsBoundAndCutBeyondIt) {
  ASSERT_EQ(access::kLongestName, 256U);
  Fixture f;
  // The longest names on the list still pass.
  EXPECT_EQ(f.invoke("plugin:event|unlisten", R"({"event":"buds://event"})"), R"({"ok":null})");
  EXPECT_EQ(f.invoke("refresh_devices"), R"({"ok":null})");
  const std::string a255(255, 'a');
  struct Case {
    std::string name;
    std::string event;  // empty: the name is the command's, else listen's argument
    std::string echoed;
  };
  // Worked cuts: 255 'a' + "bc" is 257 bytes, so 256 bytes are kept. "refresh_devices" (15 bytes)
  // keeps 241 'x'. A two- or four-byte character that crosses byte 256 is dropped whole. The name
  // with a quote and a newline keeps 4 + 252 raw bytes and is escaped only after the cut.
  const Case cases[] = {
      {"plugin:autostart|enable", "", "plugin:autostart|enable"},
      {"plugin:global-shortcut|register", "", "plugin:global-shortcut|register"},
      {a255 + "b", "", a255 + "b"},
      {a255 + "bc", "", "\"" + a255 + "b\"\u2026"},
      {"refresh_devices" + std::string(10 * 1024 * 1024, 'x'), "",
       "\"refresh_devices" + std::string(241, 'x') + "\"\u2026"},
      // Exactly 256 bytes in fewer units, then characters whose bytes straddle the bound.
      {std::string(252, 'e') + "\u00e9\u00e9", "", std::string(252, 'e') + "\u00e9\u00e9"},
      {a255 + "\u00e9", "", "\"" + a255 + "\"\u2026"},
      {std::string(253, 'e') + "\U0001F600", "", "\"" + std::string(253, 'e') + "\"\u2026"},
      // Past the bound in units, a pair cut in half left out.
      {a255 + "\U0001F600tail", "", "\"" + a255 + "\"\u2026"},
      // Quotes and control characters escaped in a cut name only.
      {"a\"b\n" + std::string(300, 'c'), "", R"("a\"b\n)" + std::string(252, 'c') + "\"\u2026"},
      {"a\"b", "", "a\"b"},
      // An event's name over the same bound.
      {std::string(access::kListen), "buds://" + std::string(249, 'v'), "buds://" + std::string(249, 'v')},
      {std::string(access::kUnlisten), "buds://" + std::string(250, 'v'),
       "\"buds://" + std::string(249, 'v') + "\"\u2026"},
      {std::string(access::kListen), std::string(254, 'v') + "\u20ac",
       "\"" + std::string(254, 'v') + "\"\u2026"},
  };
  for (const Case& c : cases) {
    // The event name is put in through Json so that it is escaped correctly in the argument text.
    const std::string args = c.event.empty() ? "{}" : Json{{"event", c.event}}.dump();
    QFuture<QString> reply = f.bridge.invoke(QString::fromStdString(c.name), QString::fromStdString(args));
    ASSERT_TRUE(reply.isFinished());
    // A refused command name and a refused event name use different texts, but both echo the name
    // under the same bound.
    const std::string refusal =
        c.event.empty()
            ? fmt::format("Command {} is not allowed from this page.", c.echoed)
            : fmt::format("invalid args `event` for command `{}`: no event is named {}", c.name, c.echoed);
    const Json expected{{"err", refusal}};
    EXPECT_EQ(reply.result().toStdString(), expected.dump()) << c.name.substr(0, 40) << c.event;
  }
  // Only the first refresh_devices call reached the dispatcher. Unlisten is answered by the bridge
  // itself, and every case above was refused before dispatch.
  EXPECT_EQ(f.dispatched, std::vector<std::string>{"refresh_devices json"});
}

// Events delivered before listen or after unlisten, and events the page never listened to, are
// dropped. Only payload "2" reaches the page.
TEST(WindowBridgeTest, DeliversOnlyTheEventsThePageListensTo) {
  Fixture f;
  f.bridge.deliver(QStringLiteral("buds://event"), QStringLiteral("1"));
  EXPECT_EQ(f.invoke("plugin:event|listen", R"({"event":"buds://event"})"), R"({"ok":null})");
  f.bridge.deliver(QStringLiteral("buds://event"), QStringLiteral("2"));
  f.bridge.deliver(QStringLiteral("buds://navigate"), QStringLiteral("\"about\""));
  EXPECT_EQ(f.invoke("plugin:event|unlisten", R"({"event":"buds://event"})"), R"({"ok":null})");
  f.bridge.deliver(QStringLiteral("buds://event"), QStringLiteral("3"));
  ASSERT_EQ(f.delivered.size(), 1U);
  EXPECT_EQ(f.delivered[0].second, QStringLiteral("2"));
  // Listen without an event key is an argument error, and none of the listen or unlisten calls
  // reach the dispatcher.
  EXPECT_TRUE(f.invoke("plugin:event|listen", "{}").starts_with(R"({"err":"invalid args `event`)"));
  EXPECT_TRUE(f.dispatched.empty());
}

// The bound counts UTF-8 bytes, not the QString's UTF-16 units. Padding with "é" fits the bound in
// about half as many units, yet one byte over is still refused. Whitespace alone over the bound is
// refused too, as is listening.
TEST(WindowBridgeTest, ArgumentsAreReadUpToTheirBound) {
  constexpr std::size_t kMax = WindowBridge::kMaxArguments;
  ASSERT_EQ(kMax, 1024U * 1024U);
  Fixture f;
  struct Case {
    std::string args;
    bool read;
  };
  const Case cases[] = {
      {padded(kMax), true},
      {padded(kMax + 1), false},
      // Fewer UTF-16 units than the bound, more bytes of UTF-8.
      {padded(kMax, "\u00e9"), true},
      {padded(kMax + 1, "\u00e9"), false},
      {std::string(kMax + 1, ' '), false},
  };
  for (const Case& c : cases) {
    f.dispatched.clear();
    const std::string reply = f.invoke("refresh_devices", c.args);
    if (c.read) {
      EXPECT_EQ(reply, R"({"ok":null})") << c.args.size();
      EXPECT_EQ(f.dispatched, std::vector<std::string>{"refresh_devices json"});
    } else {
      EXPECT_EQ(reply, kTooLarge) << c.args.size();
      EXPECT_TRUE(f.dispatched.empty());
    }
  }
  // Listening is bounded the same way.
  EXPECT_EQ(f.invoke("plugin:event|listen", padded(kMax + 1)), kTooLarge);
}

// The CPU time this thread has used: time it spends waiting for a core on a loaded machine is not
// counted, so two readings compare the work done.
std::int64_t thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // tv_sec is widened to 64 bits before it is scaled, so seconds times 1e9 cannot overflow a
  // narrower time_t.
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Each `"k0000000":0,` member and each `"k0000000",0,` element pair is 13 bytes, so both texts
// hold the same keys and digits. Keys that cost more per key as their count grows would break the
// bound of 10 × the array time + 20 ms.
TEST(WindowBridgeTest, ManyKeysAreReadInTimeLinearInTheirSize) {
  // As many keys as the bound allows, against an array of the same size and as many values.
  std::string object = "{";
  std::string array = "[";
  // The loop stops within 32 bytes of the bound, leaving room to close the text without going over
  // it.
  for (int i = 0; object.size() + 32 < WindowBridge::kMaxArguments; ++i) {
    object += fmt::format("\"k{:07}\":{},", i, i % 10);
    array += fmt::format("\"k{:07}\",{},", i, i % 10);
  }
  // This turns the trailing comma into the closing brace, or into the closing bracket for the
  // array below.
  object.back() = '}';
  array.back() = ']';
  Fixture f;
  // The best of a few runs: cache misses and interrupts only ever add time.
  auto fastest = [&f](const std::string& args) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    // Each run must still reply ok, which confirms the text stayed under the argument bound.
    for (int run = 0; run < 2; ++run) {
      const std::int64_t start = thread_cpu_ns();
      EXPECT_EQ(f.invoke("refresh_devices", args), R"({"ok":null})");
      best = std::min(best, thread_cpu_ns() - start);
    }
    return best;
  };
  const std::int64_t keys = fastest(object);
  // This must be read before the array run, which replaces last_payload. The array holds one
  // element per key and one per value, so it is twice the member count.
  const std::size_t members = f.last_payload.size();
  const std::int64_t values = fastest(array);
  EXPECT_EQ(members * 2, f.last_payload.size());
  EXPECT_LT(keys, 10 * values + 20'000'000)
      << "keys " << keys / 1000 << " us, values " << values / 1000 << " us";
}

// For a repeated key the last value wins at every depth, even when the two values have different
// types.
TEST(WindowBridgeTest, AKeyGivenTwiceKeepsItsLastValue) {
  Fixture f;
  EXPECT_EQ(f.invoke("refresh_devices", R"({"a": 1, "b": {"c": 2, "c": [3]}, "a": {"d": 4}})"),
            R"({"ok":null})");
  EXPECT_EQ(f.last_payload.dump(), R"({"a":{"d":4},"b":{"c":[3]}})");
}

// Listen and unlisten accept only the program's own event names, matched exactly, so a trailing
// space, an empty name or another name is refused. A refused name never becomes a subscription.
TEST(WindowBridgeTest, ListensOnlyToTheEventsTheProgramSends) {
  Fixture f;
  for (const char* name : {"buds://event", "buds://navigate"}) {
    EXPECT_EQ(f.invoke("plugin:event|listen", fmt::format(R"({{"event":"{}"}})", name)), R"({"ok":null})");
    EXPECT_TRUE(f.bridge.listens(QString::fromUtf8(name)));
  }
  for (const char* name : {"buds://other", "buds://event ", "", "x"}) {
    for (const char* command : {"plugin:event|listen", "plugin:event|unlisten"}) {
      const Json refusal{
          {"err", fmt::format("invalid args `event` for command `{}`: no event is named {}", command, name)}};
      EXPECT_EQ(f.invoke(command, Json{{"event", name}}.dump()), refusal.dump());
    }
    EXPECT_FALSE(f.bridge.listens(QString::fromUtf8(name)));
  }
}

// A URL is the window's page only when its scheme, host, port and path all equal the page's. A
// query or fragment does not matter. Another file, a trailing slash, a subdirectory, another host,
// port or scheme, and about: URLs all fail.
TEST(WebPageTest, OnlyTheWindowsOwnPageIsItsPage) {
  const QUrl page(QStringLiteral("corvane://localhost/index.html"));
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"corvane://localhost/index.html", true},
      {"corvane://localhost/index.html?window=main", true},
      {"corvane://localhost/index.html#about", true},
      {"corvane://localhost/qwebchannel.js", false},
      {"corvane://localhost/", false},
      {"corvane://localhost/index.html/", false},
      {"corvane://localhost/assets/index.html", false},
      {"corvane://other/index.html", false},
      {"corvane://localhost:1/index.html", false},
      {"http://localhost/index.html", false},
      {"about:blank", false},
      {"about:srcdoc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_page(QUrl(QString::fromUtf8(c.url)), page), c.own) << c.url;
}

}  // namespace
}  // namespace corvane
