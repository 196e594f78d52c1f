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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quote(c.text), c.quoted);
    std::string appended = "x=";
    append_debug_quote(appended, c.text);
    EXPECT_EQ(appended, "x=" + c.quoted);
  }
}

}  // namespace
}  // namespace buds_core
