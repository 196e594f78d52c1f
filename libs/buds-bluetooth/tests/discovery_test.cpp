/*
 * Checks how device addresses are parsed, compared, hashed and redacted for logs. Parsing accepts
 * loose spellings and yields one canonical text. Equality, ordering and hashing all follow that
 * text. redact_address works on raw strings, while the redacted wrapper formats a parsed id.
 */
#include "buds_bluetooth/discovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unordered_set>

namespace buds_bluetooth::discovery {
namespace {

// Colons, dashes and underscores are ignored wherever they fall, including leading and trailing
// runs. What remains must be exactly twelve hex digits, which come out uppercase in
// colon-separated pairs.
TEST(DeviceIdParse, NormalisesEveryAcceptedSpelling) {
  for (const char* text : {"aa-bb-cc-dd-ee-ff", "AABBCCDDEEFF", "aa_bb_cc_dd_ee_ff", "AAB-BCC:DDEE_FF",
                           "AA:BB:CC:DD:EE:FF", "aA:bB:cC:dD:eE:fF", "::AABBCCDDEEFF--__"}) {
    const auto id = DeviceId::parse(text);
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(id->text(), "AA:BB:CC:DD:EE:FF") << text;
  }
  EXPECT_EQ(DeviceId::parse("0123456789ab")->text(), "01:23:45:67:89:AB");
}

// The rejects are 10, 11 and 14 digits, a non-hex digit, spaces and dots, which are not
// separators, empty or separator-only text, and a non-ASCII tail.
TEST(DeviceIdParse, RejectsWhatIsNotAnAddress) {
  for (const char* text : {"AA:BB:CC:DD:EE", "AA:BB:CC:DD:EE:FF:00", "GG:BB:CC:DD:EE:FF", "AA BB CC DD EE FF",
                           "", ":-_", "AA:BB:CC:DD:EE:F", "AA.BB.CC.DD.EE.FF", "AA:BB:CC:DD:EE:F\xC3\xA9"}) {
    EXPECT_FALSE(DeviceId::parse(text).has_value()) << text;
  }
}

// a and b differ only in spelling, so they compare equal and hash alike, and the set keeps two
// entries. c orders first because "00" sorts before "FF" in the normal text.
TEST(DeviceId, ComparesAndHashesByNormalText) {
  const auto a = DeviceId::parse("aa-bb-cc-dd-ee-ff");
  const auto b = DeviceId::parse("AABBCCDDEEFF");
  const auto c = DeviceId::parse("AA:BB:CC:DD:EE:00");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_LT(*c, *a);
  std::unordered_set<DeviceId> set{*a, *b, *c};
  EXPECT_EQ(set.size(), 2U);
}

// Only ':' and '-' split fields. With exactly six fields the first and last are kept verbatim,
// case and content included, and the middle four are masked. Any other shape, such as underscores,
// which form one field, masks all six.
TEST(RedactAddress, WorkedExamples) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"AA:BB:CC:DD:EE:FF", "AA:**:**:**:**:FF"},
           Case{"aa-bb-cc-dd-ee-ff", "aa:**:**:**:**:ff"},
           Case{"AA-BB:CC-DD:EE-FF", "AA:**:**:**:**:FF"},
           Case{"AA_BB_CC_DD_EE_FF", "**:**:**:**:**:**"},
           Case{"", "**:**:**:**:**:**"},
           Case{"AA:BB:CC", "**:**:**:**:**:**"},
           Case{"AA:BB:CC:DD:EE:FF:00", "**:**:**:**:**:**"},
           Case{":::::", ":**:**:**:**:"},
           Case{"hello:x:y:z:w:world", "hello:**:**:**:**:world"},
       }) {
    EXPECT_EQ(redact_address(c.in), c.out) << c.in;
  }
}

// The wrapper writes the same text whatever width, fill or alignment the format spec asks for.
TEST(Redacted, IgnoresWidthFillAndAlignment) {
  const auto id = DeviceId::parse("AA:BB:CC:DD:EE:FF");
  ASSERT_TRUE(id);
  EXPECT_EQ(fmt::format("{}", redacted(*id)), "AA:**:**:**:**:FF");
  EXPECT_EQ(fmt::format("{:30}", redacted(*id)), "AA:**:**:**:**:FF");
  EXPECT_EQ(fmt::format("[{:*>30}]", redacted(*id)), "[AA:**:**:**:**:FF]");
}

}  // namespace
}  // namespace buds_bluetooth::discovery
