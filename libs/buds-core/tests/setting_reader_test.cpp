/*
 * Tests for reading a Setting from JSON with two readers: setting_from_json works on text and adds
 * a line and column to its messages, while setting_from_value works on an already parsed Json
 * value. Both accept an object with kind and value keys in either order, a kind written as a
 * string or a one-key map, and a two-element array, and the tests require both to give the same
 * setting or the listed messages. Further tests fix the text reader's rules on duplicate keys,
 * syntax, reading order, quoting and nesting depth, the readers of single parts, and the object
 * form that serialize_setting writes back.
 */
#include <gtest/gtest.h>

#include <string>

#include "buds_core/json.hpp"

namespace buds_core {
namespace {

// The accepted kinds, in the order every unknown-kind message lists them.
constexpr std::string_view kKinds =
    "one of `listeningMode`, `ancLevel`, `ambientVolume`, `equalizer`, `touchLock`, `touchHold`, "
    "`detectConversations`, `detectConversationsDuration`, `noiseControlOneEarbud`, `ambientCustom`, "
    "`sidetone`, `ambientDuringCalls`, `seamlessConnection`";

// Folds both outcomes into one string, so a single comparison checks success and failure alike and
// a mismatch prints either the accepted setting or the error text.
std::string message(const std::expected<Setting, JsonReadError>& result) {
  return result ? "accepted " + debug_string(*result) : result.error().message;
}

struct AcceptCase {
  const char* text;
  Setting expected;
};

// Each text must be accepted by the text reader and, after Json::parse, by the value reader, with
// the same result. The rows show that unknown keys of any type are skipped, enum values may be
// strings or one-key maps holding null, touchHold takes [left, right] or an object whose keys come
// in any order, ambientCustom takes four elements in the order enabled, left, right, tone or those
// names as keys, and white space around the text is allowed.
TEST(SettingReader, AcceptsEveryFormWithBothReaders) {
  using TA = TouchAction;
  const AcceptCase cases[] = {
      {R"({"kind": "listeningMode", "value": "anc"})", Setting::listening_mode(ListeningMode::Anc)},
      {R"({"value": "anc", "kind": "listeningMode"})", Setting::listening_mode(ListeningMode::Anc)},
      {R"({"kind": "sidetone", "value": true, "note": 1})", Setting::sidetone(true)},
      {R"({"x": {"kind": 1}, "kind": "seamlessConnection", "y": [], "value": false, "z": null})",
       Setting::seamless_connection(false)},
      {R"({"kind": {"equalizer": null}, "value": "soft"})", Setting::equalizer(EqualizerPreset::Soft)},
      {R"({"value": "soft", "kind": {"equalizer": null}})", Setting::equalizer(EqualizerPreset::Soft)},
      {R"(["equalizer", "soft"])", Setting::equalizer(EqualizerPreset::Soft)},
      {R"({"kind": "equalizer", "value": {"bassBoost": null}})",
       Setting::equalizer(EqualizerPreset::BassBoost)},
      {R"({"kind": "listeningMode", "value": {"adaptive": null}})",
       Setting::listening_mode(ListeningMode::Adaptive)},
      {R"({"kind": "ancLevel", "value": 255})", Setting::anc_level(255)},
      {R"({"kind": "ambientVolume", "value": 0})", Setting::ambient_volume(0)},
      {R"({"kind": "detectConversationsDuration", "value": 2})", Setting::detect_conversations_duration(2)},
      {R"({"kind": "touchHold", "value": ["volume", "other"]})",
       Setting::touch_hold({TA::Volume, TA::Other})},
      {R"({"kind": "touchHold", "value": {"right": "other", "left": "volume"}})",
       Setting::touch_hold({TA::Volume, TA::Other})},
      {R"({"kind": "touchHold", "value": {"left": {"spotify": null}, "right": "voiceAssistant", "extra": 1}})",
       Setting::touch_hold({TA::Spotify, TA::VoiceAssistant})},
      {R"({"value": {"left": "volume", "right": "other"}, "kind": "touchHold"})",
       Setting::touch_hold({TA::Volume, TA::Other})},
      {R"({"kind": "ambientCustom", "value": [true, 1, 2, 0]})", Setting::ambient_custom({true, 1, 2, 0})},
      {R"({"kind": "ambientCustom", "value": {"tone": 9, "right": 2, "x": [1], "left": 1, "enabled": false}})",
       Setting::ambient_custom({false, 1, 2, 9})},
      {R"(["ambientCustom", [false, 0, 0, 0]])", Setting::ambient_custom({})},
      {R"({"kind": "touchLock", "value": false})", Setting::touch_lock(false)},
      {R"({"kind": "detectConversations", "value": true})", Setting::detect_conversations(true)},
      {R"({"kind": "noiseControlOneEarbud", "value": false})", Setting::noise_control_one_earbud(false)},
      {R"({"kind": "ambientDuringCalls", "value": true})", Setting::ambient_during_calls(true)},
      {" \n\t{\"kind\": \"touchLock\", \"value\": true}\r\n ", Setting::touch_lock(true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(setting_from_json(c.text)), "accepted " + debug_string(c.expected)) << c.text;
    EXPECT_EQ(message(setting_from_value(Json::parse(c.text))), "accepted " + debug_string(c.expected))
        << c.text;
  }
}

struct RejectCase {
  const char* text;
  // The message of the value reader over the parsed text, and that of the text reader.
  std::string value_message;
  std::string text_message;
};

// The value reader's messages carry no position; the text reader adds the line and column of the
// last character it consumed, so in the row with only a kind, column 25 is the closing brace where
// value was found missing. When it reads a value whose shape it already knows, the text reader
// stops at the first extra element or key, so a third array element or a second map key gives a
// syntax error at that comma instead of the length or single-key message.
TEST(SettingReader, RejectsWithTheReadersMessages) {
  const std::string one_of_modes = "one of `off`, `anc`, `ambient`, `adaptive`";
  // For u8 values, 256 and -1 are out of range, 2.0 and 2e0 are rejected as floating point and
  // both print as 2.0, and 18446744073709551616, one past the largest 64-bit unsigned integer, can
  // only be held as floating point and is reported that way.
  const RejectCase cases[] = {
      {R"("anc")", R"(invalid type: string "anc", expected adjacently tagged enum Setting)",
       R"(invalid type: string "anc", expected adjacently tagged enum Setting at line 1 column 5)"},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum Setting",
       "invalid type: integer `5`, expected adjacently tagged enum Setting at line 1 column 1"},
      {"null", "invalid type: null, expected adjacently tagged enum Setting",
       "invalid type: null, expected adjacently tagged enum Setting at line 1 column 4"},
      {R"({"kind": "listeningMode"})", "missing field `value`", "missing field `value` at line 1 column 25"},
      {R"({"value": "anc"})", "missing field `kind`", "missing field `kind` at line 1 column 16"},
      {"{}", "missing field `kind`", "missing field `kind` at line 1 column 2"},
      {R"({"kind": "bogus", "value": 1})", fmt::format("unknown variant `bogus`, expected {}", kKinds),
       fmt::format("unknown variant `bogus`, expected {} at line 1 column 16", kKinds)},
      {R"([{"equalizer": null}, "soft"])", "invalid type: map, expected variant identifier",
       "invalid type: map, expected variant identifier at line 1 column 20"},
      {R"(["equalizer"])", "invalid length 1, expected adjacently tagged enum Setting",
       "invalid length 1, expected adjacently tagged enum Setting at line 1 column 13"},
      {"[]", "invalid length 0, expected adjacently tagged enum Setting",
       "invalid length 0, expected adjacently tagged enum Setting at line 1 column 2"},
      {R"(["bogus"])", fmt::format("unknown variant `bogus`, expected {}", kKinds),
       fmt::format("unknown variant `bogus`, expected {} at line 1 column 8", kKinds)},
      {R"(["sidetone", true, 1])", "invalid length 3, expected fewer elements in array",
       "syntax error while parsing array - unexpected ','; expected ']' at line 1 column 18"},
      {R"({"kind": "equalizer", "value": {"bassBoost": 1}})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit at line 1 column 46"},
      {R"({"kind": "equalizer", "value": {"bassBoost": null, "soft": null}})",
       "invalid value: map, expected map with a single key",
       "syntax error while parsing object - unexpected ','; expected '}' at line 1 column 50"},
      {R"({"kind": "equalizer", "value": {}})", "invalid value: map, expected map with a single key",
       "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 33"},
      {R"({"kind": "equalizer", "value": "BassBoost"})",
       "unknown variant `BassBoost`, expected one of `normal`, `bassBoost`, `soft`, `dynamic`, `clear`, "
       "`trebleBoost`, `custom`",
       "unknown variant `BassBoost`, expected one of `normal`, `bassBoost`, `soft`, `dynamic`, `clear`, "
       "`trebleBoost`, `custom` at line 1 column 42"},
      {R"({"kind": "listeningMode", "value": 3})", "invalid type: integer `3`, expected string or map",
       "invalid type: integer `3`, expected string or map at line 1 column 36"},
      {R"({"kind": "ancLevel", "value": 256})", "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8 at line 1 column 33"},
      {R"({"kind": "ancLevel", "value": -1})", "invalid value: integer `-1`, expected u8",
       "invalid value: integer `-1`, expected u8 at line 1 column 32"},
      {R"({"kind": "ancLevel", "value": 2.5})", "invalid type: floating point `2.5`, expected u8",
       "invalid type: floating point `2.5`, expected u8 at line 1 column 33"},
      {R"({"kind": "ancLevel", "value": 2.0})", "invalid type: floating point `2.0`, expected u8",
       "invalid type: floating point `2.0`, expected u8 at line 1 column 33"},
      {R"({"kind": "ancLevel", "value": 2e0})", "invalid type: floating point `2.0`, expected u8",
       "invalid type: floating point `2.0`, expected u8 at line 1 column 33"},
      {R"({"kind": "ancLevel", "value": "2"})", R"(invalid type: string "2", expected u8)",
       R"(invalid type: string "2", expected u8 at line 1 column 33)"},
      {R"({"kind": "ancLevel", "value": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u8",
       "invalid type: floating point `1.8446744073709552e19`, expected u8 at line 1 column 50"},
      {R"({"kind": "touchLock", "value": 1})", "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 32"},
      {R"({"kind": "sidetone", "value": null})", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 1 column 34"},
      {R"({"kind": "touchHold", "value": {"left": "volume"}})", "missing field `right`",
       "missing field `right` at line 1 column 49"},
      {R"({"kind": "touchHold", "value": "volume"})",
       R"(invalid type: string "volume", expected struct TouchHoldPair)",
       R"(invalid type: string "volume", expected struct TouchHoldPair at line 1 column 39)"},
      {R"({"kind": "touchHold", "value": ["volume", "sideways"]})",
       "unknown variant `sideways`, expected one of `voiceAssistant`, `noiseControl`, `volume`, `spotify`, "
       "`other`",
       "unknown variant `sideways`, expected one of `voiceAssistant`, `noiseControl`, `volume`, `spotify`, "
       "`other` at line 1 column 52"},
      {R"({"kind": "ambientCustom", "value": [true, 1, 2]})",
       "invalid length 3, expected struct AmbientCustom with 4 elements",
       "invalid length 3, expected struct AmbientCustom with 4 elements at line 1 column 47"},
      {R"({"kind": "ambientCustom", "value": [true, 1, 2, 0, 1]})",
       "invalid length 5, expected fewer elements in array",
       "syntax error while parsing array - unexpected ','; expected ']' at line 1 column 50"},
      {R"({"kind": "ambientCustom", "value": {"tone": 1, "right": 1}})", "missing field `enabled`",
       "missing field `enabled` at line 1 column 58"},
      {R"({"kind": "ambientCustom", "value": {"enabled": 1}})",
       "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 48"},
      {R"({"kind": {"equalizer": null, "soft": null}, "value": "soft"})",
       "invalid value: map, expected map with a single key",
       "syntax error while parsing object - unexpected ','; expected '}' at line 1 column 28"},
      {R"({"kind": {}, "value": "soft"})", "invalid value: map, expected map with a single key",
       "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 11"},
      {R"({"kind": {"equalizer": 0}, "value": "soft"})", "invalid type: integer `0`, expected unit",
       "invalid type: integer `0`, expected unit at line 1 column 24"},
      {R"({"kind": 3, "value": 1})", "invalid type: integer `3`, expected string or map",
       "invalid type: integer `3`, expected string or map at line 1 column 10"},
      // A value kept until its kind is known is read like a parsed value, also from text.
      {R"({"value": {"bassBoost": null, "soft": null}, "kind": "equalizer"})",
       "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key at line 1 column 64"},
      {R"({"value": [true, 1, 2, 0, 1], "kind": "ambientCustom"})",
       "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected fewer elements in array at line 1 column 53"},
      {R"({"value": "anc", "kind": "bogus"})", fmt::format("unknown variant `bogus`, expected {}", kKinds),
       fmt::format("unknown variant `bogus`, expected {} at line 1 column 32", kKinds)},
      {R"({"value": "ANC", "kind": "listeningMode"})",
       fmt::format("unknown variant `ANC`, expected {}", one_of_modes),
       fmt::format("unknown variant `ANC`, expected {} at line 1 column 40", one_of_modes)},
      {R"({"value": "a\"b", "kind": "ancLevel"})", R"(invalid type: string "a\"b", expected u8)",
       R"(invalid type: string "a\"b", expected u8 at line 1 column 36)"},
  };
  // Every text here is valid JSON, so Json::parse succeeds and only the value reader's own message
  // is compared.
  for (const auto& c : cases) {
    EXPECT_EQ(message(setting_from_value(Json::parse(c.text))), c.value_message) << c.text;
    EXPECT_EQ(message(setting_from_json(c.text)), c.text_message) << c.text;
  }
}

TEST(SettingReader, TextReaderRejectsDuplicateKeys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"kind": "listeningMode", "kind": "equalizer", "value": "soft"})",
       "duplicate field `kind` at line 1 column 32"},
      {R"({"kind": "sidetone", "value": true, "kind": "sidetone"})",
       "duplicate field `kind` at line 1 column 42"},
      {R"({"kind": "sidetone", "value": true, "value": true})",
       "duplicate field `value` at line 1 column 43"},
      {R"({"value": "soft", "value": "anc", "kind": "equalizer"})",
       "duplicate field `value` at line 1 column 25"},
      {R"({"kind": "touchHold", "value": {"left": "volume", "left": "volume", "right": "other"}})",
       "duplicate field `left` at line 1 column 56"},
      {"{\"kind\": \"ambientCustom\",\n \"value\": {\"tone\": 1, \"enabled\": true, \"left\": 0, \"right\": "
       "0,\n"
       " \"tone\": 2}}",
       "duplicate field `tone` at line 3 column 7"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(message(setting_from_json(text)), expected) << text;

  // Repeated keys that the reader skips do no harm.
  EXPECT_EQ(setting_from_json(R"({"kind": "sidetone", "note": 1, "note": 2, "value": true})"),
            Setting::sidetone(true));
}

TEST(SettingReader, TextReaderSyntax) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"kind": "sidetone", "value": true} x)",
       "syntax error while parsing value - invalid literal; last read: '\"value\": true} x'; expected end of "
       "input at line 1 column 37"},
      {R"({"kind": "sidetone", "value": true}{})",
       "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 36"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line "
       "1 "
       "column 0"},
      {R"({"kind": "sidetone", "value": tru})",
       "syntax error while parsing value - invalid literal; last read: '\"value\": tru}' at line 1 column "
       "34"},
      {"{\"kind\": \"sidetone\",\n\"value\": true,}",
       "syntax error while parsing object key - unexpected '}'; expected string literal at line 2 column 15"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(message(setting_from_json(text)), expected) << text;
}

// The text is read as it goes: a problem in what was read comes before a syntax fault after it,
// and what the fault left unread is never taken as missing.
TEST(SettingReader, TextReaderReportsTheFirstProblemInReadingOrder) {
  // The unknown kind is reported at column 16, the end of its string, whether the text is cut off
  // or followed by junk, because that problem is met first.
  const std::string bogus = fmt::format("unknown variant `bogus`, expected {} at line 1 column 16", kKinds);
  // A value seen before its kind is checked as soon as the kind arrives, so 300 is reported at
  // column 33 in both key orders; in the second order that column is the end of the kind string.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"kind": "bogus", "value": true} x)", bogus},
      {R"({"kind": "bogus", "value": true)", bogus},
      {R"({"kind": "ancLevel", "value": 300)",
       "invalid value: integer `300`, expected u8 at line 1 column 33"},
      {R"({"value": 300, "kind": "ancLevel")",
       "invalid value: integer `300`, expected u8 at line 1 column 33"},
      {R"(["ancLevel", 300)", "invalid value: integer `300`, expected u8 at line 1 column 16"},
      {R"({"kind": "touchHold", "value": {"left": "loud")",
       "unknown variant `loud`, expected one of `voiceAssistant`, `noiseControl`, `volume`, `spotify`, "
       "`other` "
       "at line 1 column 46"},
      {R"({"kind": "sidetone", "value": true, "kind")", "duplicate field `kind` at line 1 column 42"},
      {R"({"kind": {"sidetone": null, "x")",
       "syntax error while parsing object - unexpected ','; expected '}' at line 1 column 27"},
      {"true x", "invalid type: boolean `true`, expected adjacently tagged enum Setting at line 1 column 4"},
      // Nothing wrong before the fault: what it left unread is not missing, the fault is the problem.
      {R"({"kind": "ancLevel", "value": 3)",
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 31"},
      {R"({"kind": "ancLevel")",
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 19"},
      {R"({"kind": "ancLevel", "value")",
       "syntax error while parsing object separator - unexpected end of input; expected ':' at line 1 column "
       "28"},
      {R"({"kind": {)",
       "syntax error while parsing object key - unexpected end of input; expected string literal at line 1 "
       "column 10"},
      {R"({"kind": "touchHold", "value": {"left": "volume")",
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 48"},
      {R"(["ancLevel")",
       "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column 11"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(message(setting_from_json(text)), expected) << text;
}

// A message quotes at most the start of what it was given.
TEST(SettingReader, MessagesQuoteTheStartOfLongTexts) {
  const std::string name(1000, 'k');
  // Long texts are quoted as their first 64 characters plus a marker, while the column still
  // counts the whole name: 10 characters before it, 1000 of name and the closing quote give 1011.
  const std::string start = name.substr(0, 64) + "\xe2\x80\xa6";
  EXPECT_EQ(message(setting_from_json(fmt::format(R"({{"kind": "{}", "value": 1}})", name))),
            fmt::format("unknown variant `{}`, expected {} at line 1 column 1011", start, kKinds));
  // In the value reader's message the marker follows the closing quote rather than sitting inside
  // it.
  EXPECT_EQ(message(setting_from_value(Json{{"kind", "ancLevel"}, {"value", name}})),
            fmt::format("invalid type: string \"{}\"\xe2\x80\xa6, expected u8", name.substr(0, 64)));
}

// The enclosing object counts as one level, so the 128th bracket would make 129 levels and is
// refused there: the prefix is 41 characters, and 41 plus 128 gives column 169. A hundred brackets
// stay within the limit.
TEST(SettingReader, NestingDepthIsLimited) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Deep nesting is refused even where the reader would skip the value.
  const auto deep = R"({"kind": "sidetone", "value": true, "x": )" + nested(200) + "}";
  EXPECT_EQ(message(setting_from_json(deep)), "nesting deeper than 128 levels at line 1 column 169");
  const auto shallow = R"({"kind": "sidetone", "value": true, "x": )" + nested(100) + "}";
  EXPECT_EQ(setting_from_json(shallow), Setting::sidetone(true));
  // Far deeper than any stack could recurse.
  EXPECT_FALSE(setting_from_json(std::string(1'000'000, '[')).has_value());
  // The value reader never descends into what it skips.
  auto value = Json::array();
  // Wraps the array 10000 times; the value reader has to skip key x without walking into it.
  for (int i = 0; i < 10000; ++i) value = Json::array({std::move(value)});
  EXPECT_EQ(setting_from_value(Json{{"kind", "sidetone"}, {"value", false}, {"x", std::move(value)}}),
            Setting::sidetone(false));
}

// Each part reader takes a parsed Json and gives the same messages as the whole-setting readers,
// without a position: enum readers accept a string or a one-key map, setting_key_from_value reads
// a kind, and setting_value_for_key reads a value for a kind already known.
TEST(SettingReader, ValueReadersOfParts) {
  EXPECT_EQ(listening_mode_from_value("anc"), ListeningMode::Anc);
  EXPECT_EQ(listening_mode_from_value(Json{{"off", nullptr}}), ListeningMode::Off);
  EXPECT_EQ(listening_mode_from_value("ANC").error().message,
            "unknown variant `ANC`, expected one of `off`, `anc`, `ambient`, `adaptive`");
  EXPECT_EQ(listening_mode_from_value(1).error().message,
            "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(listening_mode_from_value(Json::object()).error().message,
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(setting_key_from_value("touchHold"), SettingKey::TouchHold);
  EXPECT_EQ(setting_key_from_value(Json{{"sidetone", nullptr}}), SettingKey::Sidetone);
  EXPECT_EQ(setting_value_for_key(SettingKey::AncLevel, 3), Setting::anc_level(3));
  EXPECT_EQ(setting_value_for_key(SettingKey::AncLevel, -3).error().message,
            "invalid value: integer `-3`, expected u8");
  // Values built in code rather than parsed: signed integers that fit are integers too.
  EXPECT_EQ(setting_from_value(Json{{"kind", "ambientVolume"}, {"value", std::int64_t{4}}}),
            Setting::ambient_volume(4));
}

// Whatever form was read, the expected dump is the object form with kind before value and without
// unknown keys, and a touchHold read from an array is written as an object with left and right.
TEST(SettingReader, WritingWhatWasReadGivesTheObjectForm) {
  const auto setting = setting_from_json(R"({"value": 2, "kind": "ancLevel", "x": 0})");
  // ASSERT ends the test on failure, so *setting is never read from an error.
  ASSERT_TRUE(setting);
  EXPECT_EQ(serialize_setting(*setting).dump(), R"({"kind":"ancLevel","value":2})");
  const auto from_array = setting_from_json(R"(["touchHold", ["volume", "spotify"]])");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(serialize_setting(*from_array).dump(),
            R"({"kind":"touchHold","value":{"left":"volume","right":"spotify"}})");
}

}  // namespace
}  // namespace buds_core
