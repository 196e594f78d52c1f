/*
 * Tests for three ways of finding a model: model_from_device_code maps a 16-bit code onto
 * per-model ranges, model_from_name looks for model tokens in a device name, and identify_model
 * tries UUIDs that carry a device code before falling back to the name. The code tests check each
 * range border and gap and count every one of the 65536 codes. The name tests cover case, white
 * space and Unicode folding. The identify tests fix the search order, how UUIDs are trimmed and
 * when the UUID search stops.
 */
#include "buds_core/models.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace buds_core {
namespace {

// Each range is checked at both ends and one past each end, so an off-by-one in a bound fails
// here: BudsPlus runs from 0x0102 to 0x010A and 0x010B is unassigned. Buds and Buds2 also own the
// single codes 0x3800 and 0x3801.
TEST(DeviceCodes, RangeBordersAndGaps) {
  const struct {
    std::uint16_t code;
    std::optional<BudsModel> model;
  } cases[] = {
      {0x0100, std::nullopt},        {0x0101, BudsModel::Buds},     {0x3800, BudsModel::Buds},
      {0x0102, BudsModel::BudsPlus}, {0x010A, BudsModel::BudsPlus}, {0x010B, std::nullopt},
      {0x0115, std::nullopt},        {0x0116, BudsModel::BudsLive}, {0x011C, BudsModel::BudsLive},
      {0x011D, std::nullopt},        {0x0129, std::nullopt},        {0x012A, BudsModel::BudsPro},
      {0x012D, BudsModel::BudsPro},  {0x012E, std::nullopt},        {0x0138, std::nullopt},
      {0x0139, BudsModel::Buds2},    {0x0141, BudsModel::Buds2},    {0x3801, BudsModel::Buds2},
      {0x0142, BudsModel::BudsCore}, {0x0143, BudsModel::BudsCore}, {0x0144, std::nullopt},
      {0x0145, BudsModel::Buds2Pro}, {0x0148, BudsModel::Buds2Pro}, {0x0149, std::nullopt},
      {0x014A, BudsModel::BudsFe},   {0x014B, BudsModel::BudsFe},   {0x014C, std::nullopt},
      {0x014D, BudsModel::Buds3},    {0x014E, BudsModel::Buds3},    {0x014F, std::nullopt},
      {0x0153, std::nullopt},        {0x0154, BudsModel::Buds3Pro}, {0x0155, BudsModel::Buds3Pro},
      {0x0156, std::nullopt},        {0x015A, std::nullopt},        {0x015B, BudsModel::Buds3Fe},
      {0x015C, BudsModel::Buds3Fe},  {0x015D, std::nullopt},        {0x0162, std::nullopt},
      {0x0163, BudsModel::Buds4},    {0x0164, BudsModel::Buds4},    {0x0165, std::nullopt},
      {0x0166, std::nullopt},        {0x0167, BudsModel::Buds4Pro}, {0x0169, BudsModel::Buds4Pro},
      {0x016A, std::nullopt},        {0x37FF, std::nullopt},        {0x3802, std::nullopt},
      {0x0000, std::nullopt},        {0xFFFF, std::nullopt},        {0x0200, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_from_device_code(c.code), c.model) << std::hex << c.code;
}

// Walks every code, so a code mapped outside the ranges above changes a count: BudsPlus has 9
// (0x0102 to 0x010A) and Buds2 has 10 (0x0139 to 0x0141, plus 0x3801). The counter is unsigned so
// it can reach 0x10000 and end the loop; a uint16_t counter would wrap to 0 and loop forever.
TEST(DeviceCodes, EveryModelHasExactlyItsCodes) {
  std::map<BudsModel, int> counts;
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    if (const auto model = model_from_device_code(static_cast<std::uint16_t>(code))) ++counts[*model];
  }
  const std::map<BudsModel, int> expected{
      {BudsModel::Buds, 2},     {BudsModel::BudsPlus, 9}, {BudsModel::BudsLive, 7}, {BudsModel::BudsPro, 4},
      {BudsModel::Buds2, 10},   {BudsModel::Buds2Pro, 4}, {BudsModel::BudsFe, 2},   {BudsModel::BudsCore, 2},
      {BudsModel::Buds3, 2},    {BudsModel::Buds3Pro, 2}, {BudsModel::Buds3Fe, 2},  {BudsModel::Buds4, 2},
      {BudsModel::Buds4Pro, 3},
  };
  EXPECT_EQ(counts, expected);
}

// Matching ignores letter case and white space, so spaced, tabbed and run-together spellings of
// the same tokens give the same model. The bare base name gives no model, but the same name
// followed by a parenthesised suffix gives Buds. An invalid UTF-8 byte after the tokens does not
// stop the match.
TEST(ModelFromName, TokensInOrder) {
  const struct {
    const char* name;
    std::optional<BudsModel> model;
  } cases[] = {
      {"Galaxy Buds (1A2B)", BudsModel::Buds},
      {"Galaxy Buds", std::nullopt},
      {"Galaxy Buds+ (1A2B)", BudsModel::BudsPlus},
      {"Galaxy Buds Plus", BudsModel::BudsPlus},
      {"Galaxy Buds Live", BudsModel::BudsLive},
      {"Galaxy Buds Pro", BudsModel::BudsPro},
      {"Galaxy Buds2", BudsModel::Buds2},
      {"Galaxy Buds2 Pro (A1B2)", BudsModel::Buds2Pro},
      {"Galaxy Buds FE", BudsModel::BudsFe},
      {"Galaxy Buds Core", BudsModel::BudsCore},
      {"Galaxy Buds3", BudsModel::Buds3},
      {"Galaxy Buds3 Pro", BudsModel::Buds3Pro},
      {"Galaxy Buds3 FE", BudsModel::Buds3Fe},
      {"Galaxy Buds4", BudsModel::Buds4},
      {"Galaxy Buds4 Pro", BudsModel::Buds4Pro},
      {"GALAXY  BUDS4\tPRO", BudsModel::Buds4Pro},
      {"My buds4pro!", BudsModel::Buds4Pro},
      // Unicode white space: no-break space, em space, ideographic space, next line, line separator.
      {"Galaxy\u00A0Buds2\u00A0Pro", BudsModel::Buds2Pro},
      {"Galaxy Buds3\u2003FE", BudsModel::Buds3Fe},
      {"Galaxy Buds3\u3000Pro", BudsModel::Buds3Pro},
      {"Galaxy Buds\u0085Core", BudsModel::BudsCore},
      {"Galaxy Buds\u2028Live", BudsModel::BudsLive},
      // A zero-width space is not white space, so it keeps the token apart.
      {"Galaxy Buds\u200BLive", std::nullopt},
      {"Galaxy Buds2 \xFF", BudsModel::Buds2},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"AirPods Pro", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_from_name(c.name), c.model) << c.name;
}

TEST(ModelFromName, UnicodeLowerCaseMapping) {
  // Fullwidth Latin capitals lower-case to fullwidth small letters, which are not the ASCII token.
  EXPECT_EQ(model_from_name("\uFF22\uFF35\uFF24\uFF33\uFF14"), std::nullopt);
  // Dotted capital I lower-cases to two characters (i and a combining dot), so it breaks the token.
  EXPECT_EQ(model_from_name("Galaxy Buds L\u0130ve"), std::nullopt);
  // Plain ASCII capitals lower-case one to one, so the same word written in capitals still
  // matches.
  EXPECT_EQ(model_from_name("Galaxy Buds LIVE"), BudsModel::BudsLive);
}

// label is shown through SCOPED_TRACE; expected is nullopt when neither the UUIDs nor the name
// give a model.
struct IdentifyCase {
  const char* label;
  std::string name;
  std::vector<std::string> uuids;
  std::optional<Identification> expected;
};

// Shorthands for an expected result, marking whether the model came from a device-id UUID or from
// the name.
constexpr Identification by_uuid(BudsModel model) { return {model, IdentificationSource::DeviceIdUuid}; }
constexpr Identification by_name(BudsModel model) { return {model, IdentificationSource::Name}; }

// A well-formed UUID with a different prefix from the device-id ones, so identify_model passes
// over it.
const std::string kSerialPort = "00001101-0000-1000-8000-00805f9b34fb";

// UUIDs are tried in order before the name. A UUID counts when, after trimming white space and
// braces from its ends, it has the shared prefix and then four hex digits in either case, which
// are the device code: ending in 0167 gives Buds4Pro. Malformed ones are skipped, but the first
// well-formed one decides, so an unknown code such as 0x0200 or the gap code 0x0144 ends the UUID
// search and leaves only the name.
TEST(IdentifyModel, UuidsThenName) {
  const IdentifyCase cases[] = {
      {"vendor_uuid_wins_over_name",
       "Galaxy Buds2",
       {"{D908AAB5-7A90-4CBE-8641-86A553DB0167}"},
       by_uuid(BudsModel::Buds4Pro)},
      {"vendor_uuid_after_other_uuids",
       "",
       {kSerialPort, "d908aab5-7a90-4cbe-8641-86a553db0145"},
       by_uuid(BudsModel::Buds2Pro)},
      {"unknown_code_stops_the_search",
       "Galaxy Buds2",
       {"d908aab5-7a90-4cbe-8641-86a553db0200", "d908aab5-7a90-4cbe-8641-86a553db0167"},
       by_name(BudsModel::Buds2)},
      {"gap_code_stops_the_search",
       "",
       {"d908aab5-7a90-4cbe-8641-86a553db0144", "d908aab5-7a90-4cbe-8641-86a553db0167"},
       std::nullopt},
      {"non_hex_tail_only_skips",
       "Galaxy Buds2",
       {"d908aab5-7a90-4cbe-8641-86a553db01zz", "d908aab5-7a90-4cbe-8641-86a553db0167"},
       by_uuid(BudsModel::Buds4Pro)},
      {"sign_is_not_a_hex_digit",
       "",
       {"d908aab5-7a90-4cbe-8641-86a553db+167", "d908aab5-7a90-4cbe-8641-86a553db0163"},
       by_uuid(BudsModel::Buds4)},
      {"braces_in_any_mix_and_white_space",
       "",
       {" \t}{{d908aab5-7a90-4cbe-8641-86a553db0163}{ \n"},
       by_uuid(BudsModel::Buds4)},
      {"unicode_white_space_trimmed",
       "",
       {"\u00A0d908aab5-7a90-4cbe-8641-86a553db3800\u2003"},
       by_uuid(BudsModel::Buds)},
      {"white_space_inside_braces_stays",
       "Galaxy Buds3",
       {"{ d908aab5-7a90-4cbe-8641-86a553db0167 }"},
       by_name(BudsModel::Buds3)},
      {"too_long_is_skipped",
       "",
       {"d908aab5-7a90-4cbe-8641-86a553db01670", "d908aab5-7a90-4cbe-8641-86a553db014D"},
       by_uuid(BudsModel::Buds3)},
      {"other_prefix_is_skipped", "", {"d908aab5-7a90-4cbe-8641-86a553dc0167"}, std::nullopt},
      {"only_braces_is_skipped", "Galaxy Buds Live", {"{}", "}}"}, by_name(BudsModel::BudsLive)},
      {"no_uuid_name_decides", "Galaxy Buds+ (1A2B)", {}, by_name(BudsModel::BudsPlus)},
      {"nothing_matches", "Headphones", {kSerialPort}, std::nullopt},
      {"nothing_at_all", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(identify_model(c.name, c.uuids), c.expected);
  }
}

}  // namespace
}  // namespace buds_core
