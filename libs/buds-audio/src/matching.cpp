/*
 * Decides whether an audio device is the earbuds. If the device has an address, the address alone
 * decides. Otherwise the device must be Bluetooth and its normalized name must equal the
 * normalized given name. Normalizing drops everything from the first " (", trims Unicode white
 * space at both ends and lowercases in the root locale, with ICU handling non-ASCII letters.
 */
#include "buds_audio/matching.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace buds_audio::audio_routing {
namespace {

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string normalize_device_name(std::string_view name) {
  // The cut comes before trimming. "Studio Earbuds (2) " becomes "Studio Earbuds" and then "studio
  // earbuds". A name that starts with " (" normalizes to empty.
  const std::size_t cut = name.find(" (");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));

  int32_t start = 0;
  while (start < text.length() && is_white_space(text.char32At(start))) start = text.moveIndex32(start, 1);
  int32_t end = text.length();
  while (end > start) {
    const int32_t before = text.moveIndex32(end, -1);
    if (!is_white_space(text.char32At(before))) break;
    end = before;
  }
  icu::UnicodeString trimmed(text, start, end - start);
  trimmed.toLower(icu::Locale::getRoot());

  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

bool matches_earbuds(const AudioDevice& device, std::string_view address, std::string_view name) {
  // Name and transport are ignored here. Only ASCII letters fold, so "00:1a:7d:da:71:13" equals
  // "00:1A:7D:DA:71:13".
  if (device.address) return equal_ignoring_ascii_case(*device.address, address);
  // An empty name never matches, even against a device whose name normalizes to empty.
  return !name.empty() && device.transport == AudioTransport::Bluetooth &&
         normalize_device_name(device.name) == normalize_device_name(name);
}

}  // namespace buds_audio::audio_routing
