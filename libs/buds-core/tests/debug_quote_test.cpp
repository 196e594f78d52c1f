#include "buds_core/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace buds_core {
namespace {

TEST(DebugQuote, EscapesQuotesBackslashesAndEveryControlCharacter) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"Zoom \xe2\x80\xba", "\"Zoom \xe2\x80\xba\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("\n\r\t\0\x01\x1f\x7f", 7), R"("\n\r\t\0\u{1}\u{1f}\u{7f}")"},
      // C1 controls are escaped; the bytes around that range, and a lone lead byte, pass.
      {"\xc2\x80\xc2\x9f\xc2\xa0\xc2", "\"\\u{80}\\u{9f}\xc2\xa0\xc2\""},
      {"\xff", "\"\xff\""},
      // Bidirectional marks, embeddings, overrides and isolates, the line and paragraph separators
      // and the other format characters, which would reorder or break a line unseen.
      {"\u200e\u200f|\u2028|\u2029", R"("\u{200e}\u{200f}|\u{2028}|\u{2029}")"},
      {"\u202a\u202b\u202c\u202d\u202e", R"("\u{202a}\u{202b}\u{202c}\u{202d}\u{202e}")"},
      {"\u2066\u2067\u2068\u2069", R"("\u{2066}\u{2067}\u{2068}\u{2069}")"},
      {"a\u00adb\u061c\ufeff\U000e0001", R"("a\u{ad}b\u{61c}\u{feff}\u{e0001}")"},
      // Letters, spaces and symbols of any script pass, and so do the bytes of a cut sequence.
      {"Gr\u00fc\u00dfe \u05e9\u05dc\u05d5\u05dd \u00a0\u2009\u2026",
       "\"Gr\u00fc\u00dfe \u05e9\u05dc\u05d5\u05dd \u00a0\u2009\u2026\""},
      {"\xe2\x80", "\"\xe2\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quote(c.text), c.quoted);
    std::string appended = "x=";
    append_debug_quote(appended, c.text);
    EXPECT_EQ(appended, "x=" + c.quoted);
  }
}

// What a message quotes from a file stays short and valid UTF-8 whatever the file holds.
TEST(DebugQuote, AnExcerptIsCutOnACharacterBoundaryAndEscapesInvalidBytes) {
  const std::string a64(64, 'a');
  // 63 ASCII letters and a three-byte character make 64 characters (66 bytes).
  const std::string wide = std::string(63, 'a') + "\xe2\x80\xba";
  std::string escaped_ff;
  for (int i = 0; i < 64; ++i) escaped_ff += R"(\xFF)";
  const struct {
    std::string text;
    std::string excerpt;
    std::string quoted;
  } cases[] = {
      {"", "", R"("")"},
      {a64, a64, '"' + a64 + '"'},
      {a64 + "b", a64 + "\xe2\x80\xa6", '"' + a64 + "\"\xe2\x80\xa6"},
      {std::string(20'000'000, 'a'), a64 + "\xe2\x80\xa6", '"' + a64 + "\"\xe2\x80\xa6"},
      {wide, wide, '"' + wide + '"'},
      {wide + "\xe2\x80\xba", wide + "\xe2\x80\xa6", '"' + wide + "\"\xe2\x80\xa6"},
      // A lone continuation byte, a truncated sequence and a byte that never occurs in UTF-8.
      {"a\x80"
       "b\xe2\x80",
       R"(a\x80b\xE2\x80)", R"("a\x80b\xE2\x80")"},
      {"\xff\n\"", "\\xFF\n\"", R"("\xFF\n\"")"},
      // Each ill-formed sequence counts as one character.
      {std::string(65, '\xff'), escaped_ff + "\xe2\x80\xa6", '"' + escaped_ff + "\"\xe2\x80\xa6"},
      // A right-to-left override and a line separator count as one character each, escaped.
      {"ab\u202ecd\u2028", "ab\u202ecd\u2028", R"("ab\u{202e}cd\u{2028}")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excerpt(c.text), c.excerpt);
    EXPECT_EQ(debug_quote_excerpt(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace buds_core
