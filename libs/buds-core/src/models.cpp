/*
 * Identifies which BudsModel a device is, from its advertised service UUID strings or else from
 * its name. identify_model passes each UUID to read_vendor_uuid, which trims it, strips braces,
 * compares it with the fixed vendor prefix and reads its last four hex digits as a device code for
 * model_from_device_code's range table. When no UUID yields a known model, model_from_name
 * normalises the name with ICU (white space removed, root-locale lower case) and returns the model
 * of the first listed token it contains. The tables are constant and no state is shared between
 * calls.
 */
#include "buds_core/models.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace buds_core {

namespace {

// An inclusive range of device codes, first through last, that all name one model; a single code
// has first equal to last.
struct CodeRange {
  std::uint16_t first;
  std::uint16_t last;
  BudsModel model;
};

// The table has gaps (0x0144, 0x0149, 0x014C, ...): codes outside every range name no model.
constexpr CodeRange kDeviceCodes[] = {
    {0x0101, 0x0101, BudsModel::Buds},     {0x3800, 0x3800, BudsModel::Buds},
    {0x0102, 0x010A, BudsModel::BudsPlus}, {0x0116, 0x011C, BudsModel::BudsLive},
    {0x012A, 0x012D, BudsModel::BudsPro},  {0x0139, 0x0141, BudsModel::Buds2},
    {0x3801, 0x3801, BudsModel::Buds2},    {0x0145, 0x0148, BudsModel::Buds2Pro},
    {0x014A, 0x014B, BudsModel::BudsFe},   {0x0142, 0x0143, BudsModel::BudsCore},
    {0x014D, 0x014E, BudsModel::Buds3},    {0x0154, 0x0155, BudsModel::Buds3Pro},
    {0x015B, 0x015C, BudsModel::Buds3Fe},  {0x0163, 0x0164, BudsModel::Buds4},
    {0x0167, 0x0169, BudsModel::Buds4Pro},
};

// A lower-case fragment without white space, matched anywhere in a normalised name.
struct NameToken {
  std::string_view token;
  BudsModel model;
};

// Tried in order; longer tokens come before the tokens they contain ("buds4pro" before "buds4").
constexpr NameToken kNameTokens[] = {
    {"buds4pro", BudsModel::Buds4Pro}, {"buds4", BudsModel::Buds4},       {"buds3fe", BudsModel::Buds3Fe},
    {"buds3pro", BudsModel::Buds3Pro}, {"buds3", BudsModel::Buds3},       {"buds2pro", BudsModel::Buds2Pro},
    {"buds2", BudsModel::Buds2},       {"budscore", BudsModel::BudsCore}, {"budsfe", BudsModel::BudsFe},
    {"budspro", BudsModel::BudsPro},   {"budslive", BudsModel::BudsLive}, {"buds+", BudsModel::BudsPlus},
    {"budsplus", BudsModel::BudsPlus}, {"galaxybuds(", BudsModel::Buds},
};

// Compared with the lowered UUID; its 32 characters leave exactly four hex digits for the device
// code in a 36-character UUID.
constexpr std::string_view kVendorUuidPrefix = "d908aab5-7a90-4cbe-8641-86a553db";
constexpr std::size_t kVendorUuidLength = 36;

// The next code point of a UTF-8 text; an invalid sequence reads as U+FFFD.
UChar32 next_code_point(std::string_view text, std::int32_t& offset) {
  // U8_NEXT advances offset past the sequence, or past at least one byte when the sequence is
  // ill-formed, and sets c negative in that case.
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()),
          c);
  return c < 0 ? 0xFFFD : c;
}

// Uses the Unicode White_Space property, so a non-ASCII space such as U+00A0 counts too.
bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

// White space dropped, then full Unicode lower case, as UTF-8.
std::string normalise_name(std::string_view name) {
  icu::UnicodeString kept;
  // The loop always ends because every call advances offset.
  for (std::int32_t offset = 0; offset < static_cast<std::int32_t>(name.size());) {
    const UChar32 c = next_code_point(name, offset);
    if (!is_white_space(c)) kept.append(c);
  }
  // The root locale keeps lower-casing free of locale-specific rules. E.g. "My Buds2 Pro" becomes
  // "mybuds2pro".
  kept.toLower(icu::Locale::getRoot());
  std::string out;
  kept.toUTF8String(out);
  return out;
}

// Trimming stops at the first ill-formed sequence from either side, so those bytes stay in the
// result.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !is_white_space(c)) break;
    begin = next;
  }
  while (length > begin) {
    std::int32_t previous = length;
    UChar32 c = 0;
    // U8_PREV is bounded by begin, so the back scan never steps into bytes the front scan already
    // removed.
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !is_white_space(c)) break;
    length = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(length - begin));
}

// Accepts lower-case hex digits only; read_vendor_uuid lowers the text first.
std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// Skip means the text is not a vendor UUID, UnknownCode means a vendor UUID whose code is in no
// range, and Known means model is set.
enum class UuidVerdict { Skip, UnknownCode, Known };

struct UuidResult {
  UuidVerdict verdict = UuidVerdict::Skip;
  BudsModel model = BudsModel::Buds;
};

UuidResult read_vendor_uuid(std::string_view text) {
  text = trim_white_space(text);
  const auto is_brace = [](char c) { return c == '{' || c == '}'; };
  while (!text.empty() && is_brace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_brace(text.back())) text.remove_suffix(1);
  // A default UuidResult means Skip.
  if (text.size() != kVendorUuidLength) return {};

  // Only ASCII letters are lowered; any other byte is left as it is.
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!lowered.starts_with(kVendorUuidPrefix)) return {};

  // E.g. a vendor UUID ending in "0145" gives code 0x0145, which lies in the Buds2Pro range. A '-'
  // or other non-hex character among the four gives Skip.
  unsigned code = 0;
  for (const char c : std::string_view(lowered).substr(kVendorUuidPrefix.size())) {
    const auto digit = hex_digit(c);
    if (!digit) return {};
    code = code << 4 | static_cast<unsigned>(*digit);
  }
  // Four hex digits give at most 0xFFFF, so the cast to uint16 loses nothing.
  const auto model = model_from_device_code(static_cast<std::uint16_t>(code));
  if (!model) return {.verdict = UuidVerdict::UnknownCode};
  return {.verdict = UuidVerdict::Known, .model = *model};
}

}  // namespace

// The ranges do not overlap, so the first hit is the only hit. E.g. 0x0140 lies in 0x0139–0x0141
// and gives Buds2, while 0x0149 gives nullopt.
std::optional<BudsModel> model_from_device_code(std::uint16_t code) {
  for (const auto& range : kDeviceCodes) {
    if (code >= range.first && code <= range.last) return range.model;
  }
  return std::nullopt;
}

std::optional<BudsModel> model_from_name(std::string_view name) {
  // An empty name returns before any ICU work is done.
  if (name.empty()) return std::nullopt;
  const std::string normalised = normalise_name(name);
  // E.g. "mybuds2pro" misses buds4pro through buds3, then matches buds2pro before the shorter
  // "buds2" is tried.
  for (const auto& [token, model] : kNameTokens) {
    if (normalised.find(token) != std::string::npos) return model;
  }
  return std::nullopt;
}

// UUIDs are tried in the given order. Skip entries are passed over, and the first Known UUID wins
// with source DeviceIdUuid. If no UUID gives a model, the name is tried, and the result is nullopt
// when that fails too.
std::optional<Identification> identify_model(std::string_view name,
                                             std::span<const std::string> service_uuids) {
  for (const auto& uuid : service_uuids) {
    const auto result = read_vendor_uuid(uuid);
    if (result.verdict == UuidVerdict::Known) {
      return Identification{.model = result.model, .source = IdentificationSource::DeviceIdUuid};
    }
    // A vendor UUID with a code we do not know ends the UUID search: the name decides.
    if (result.verdict == UuidVerdict::UnknownCode) break;
  }
  if (const auto model = model_from_name(name)) {
    return Identification{.model = *model, .source = IdentificationSource::Name};
  }
  return std::nullopt;
}

}  // namespace buds_core
