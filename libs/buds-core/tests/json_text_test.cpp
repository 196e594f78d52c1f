/*
 * Checks json_text::parse, which returns the value along with a tree of Span offsets into the
 * source text, under the Reject, Keep and Replace duplicate-key policies. It also checks the texts
 * of its errors. Each error ends in "at line L column C", built as located() builds it. Any source
 * text an error quotes is cut to a short excerpt and escaped.
 */
#include "buds_core/json_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace buds_core::json_text {
namespace {

// The expected offsets show that open_end lies just past an opening bracket and end just past a
// value's last byte, so trailing spaces stay outside the root. key_end lies just past a key's
// closing quote, and children follow the order of members and elements.
TEST(JsonText, SpansFollowTheValue) {
  const std::string text = "{\"a\": [1, true],\n \"b\": {\"c\": \"x\"}}  ";
  const auto document = parse(text, DuplicateKeys::Reject);
  ASSERT_TRUE(document.has_value()) << document.error().message;
  EXPECT_EQ(document->value.dump(), R"({"a":[1,true],"b":{"c":"x"}})");
  const Span& root = document->span;
  EXPECT_EQ(root.open_end, 1u);
  EXPECT_EQ(root.end, text.find("  "));
  ASSERT_EQ(root.children.size(), 2u);
  const Span& a = root.children[0];
  EXPECT_EQ(a.key_end, text.find(':'));
  EXPECT_EQ(a.open_end, text.find('[') + 1);
  EXPECT_EQ(a.end, text.find(']') + 1);
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[0].end, text.find('1') + 1);
  EXPECT_EQ(a.children[1].end, text.find("true") + 4);
  const Span& b = root.children[1];
  EXPECT_EQ(b.key_end, text.find("\"b\"") + 3);
  ASSERT_EQ(b.children.size(), 1u);
  EXPECT_EQ(b.children[0].end, text.find("\"x\"") + 3);
}

TEST(JsonText, DuplicateKeysRefusedOrKeptInOrder) {
  const std::string text = "{\"k\": 1,\n\"k\": 2}";
  EXPECT_EQ(parse(text, DuplicateKeys::Reject).error().message, "duplicate field `k` at line 2 column 3");
  const auto kept = parse(text, DuplicateKeys::Keep);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->value.size(), 2u);
  const auto& members = kept->value.get_ref<const Json::object_t&>();
  EXPECT_EQ(members.begin()->second, 1);
  EXPECT_EQ(std::next(members.begin())->second, 2);
  // text.size() - 4 is the colon of the last member, so the duplicate keeps its own span.
  EXPECT_EQ(kept->span.children[1].key_end, text.size() - 4);
}

TEST(JsonText, DuplicateKeysReplacedWhereTheyFirstStood) {
  // As a plain parse gives it: the first key's place, the last value, nested objects too.
  const std::string text = R"({"k": 1, "o": {"x": [1], "y": 2, "x": {"z": 3}}, "k": {"a": [true]}, "e": 0})";
  const auto replaced = parse(text, DuplicateKeys::Replace);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
  EXPECT_EQ(replaced->value.dump(), R"({"k":{"a":[true]},"o":{"x":{"z":3},"y":2},"e":0})");
  EXPECT_EQ(replaced->value, Json::parse(text));
  ASSERT_EQ(replaced->span.children.size(), 3u);
  // The first "]}" in the text closes the replacing value {"a": [true]}, so the first child's span
  // covers that value and holds its one member.
  EXPECT_EQ(replaced->span.children[0].end, text.find("]}") + 2);
  EXPECT_EQ(replaced->span.children[0].children.size(), 1u);
}

TEST(JsonText, ErrorsNameLineAndColumn) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
       "at line 1 column 0"},
      {"[1,\n 2] x",
       "syntax error while parsing value - invalid literal; last read: '2] x'; expected end of input "
       "at line 2 column 5"},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), ""},
      {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
       "nesting deeper than 128 levels at line 1 column 129"},
  };
  for (const auto& c : cases) {
    const auto result = parse(c.text, DuplicateKeys::Keep);
    EXPECT_EQ(result ? std::string() : result.error().message, c.message) << c.text;
  }
}

// A message quotes no more than the start of a token, as valid UTF-8, and none of the JSON
// library's own prefixes.
TEST(JsonText, ErrorsQuoteTheTextShortAndEscaped) {
  const std::string a64(64, 'a');
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[1e400]", "number out of range at line 1 column 6"},
      {fmt::format("\"{}", std::string(100'000, 'a')),
       fmt::format("syntax error while parsing value - invalid string: missing closing quote; last read: "
                   "'\"{}\xe2\x80\xa6' at line 1 column 100001",
                   std::string(63, 'a'))},
      {"[\"a\xff\"]",
       R"(syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '"a\xFF' )"
       R"(at line 1 column 4)"},
      {fmt::format(R"({{"{0}b": 1, "{0}b": 2}})", a64),
       fmt::format("duplicate field `{}\xe2\x80\xa6` at line 1 column 140", a64)},
  };
  // In the last case the key is 65 characters, so it is quoted as 64 and an ellipsis. The second
  // copy's opening quote is at offset 73 after the first member, and its closing quote ends at
  // 140.
  for (const auto& c : cases) {
    const auto result = parse(c.text, DuplicateKeys::Reject);
    EXPECT_EQ(result ? std::string() : result.error().message, c.message) << c.text.substr(0, 80);
  }
}

TEST(JsonText, LocatedCountsColumnsFromOneOnTheLastLine) {
  EXPECT_EQ(located("ab\ncd", "m", 4), "m at line 2 column 1");
  // Offset 3 is the first byte after the newline, so the column is 0: the offset minus the start
  // of its line.
  EXPECT_EQ(located("ab\ncd", "m", 3), "m at line 2 column 0");
  // An offset past the end is clamped to the text's length.
  EXPECT_EQ(located("ab", "m", 99), "m at line 1 column 2");
}

}  // namespace
}  // namespace buds_core::json_text
