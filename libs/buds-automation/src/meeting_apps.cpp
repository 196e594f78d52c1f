#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

#include "buds_automation/rules.hpp"

namespace buds_automation {
inline namespace rules {

namespace {

constexpr std::string_view kExeSuffix = ".exe";

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Ill-formed bytes count as text, never as white space, so they stay in place.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!is_white_space(c)) {
      break;
    }
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (!is_white_space(c)) {
      break;
    }
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') {
      ch = static_cast<char>(ch - 'A' + 'a');
    }
  }
  return out;
}

// Root-locale full lower-casing, so the result does not depend on the user's language
// and context rules such as the final sigma apply.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    return ascii_lower(text);
  }
  return out;
}

std::string normalize(std::string_view text) {
  // ICU measures text in 32-bit lengths; no real process name or entry comes near that.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return ascii_lower(text);
  }
  return lower_case(trim_white_space(text));
}

}  // namespace

std::optional<std::string_view> matching_meeting_app(const std::vector<std::string>& meeting_apps,
                                                     std::string_view process_name) {
  std::string name = normalize(process_name);
  if (name.ends_with(kExeSuffix)) {
    name.resize(name.size() - kExeSuffix.size());
  }
  for (const std::string& entry : meeting_apps) {
    const std::string needle = normalize(entry);
    if (!needle.empty() && name.find(needle) != std::string::npos) {
      return std::string_view(entry);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> matching_meeting_app(const AutomationSettings& settings,
                                                     std::string_view process_name) {
  return matching_meeting_app(settings.meeting_apps, process_name);
}

}  // namespace rules
}  // namespace buds_automation
