/*
 * Implements the reference-counted string objects behind CFStringRef: creation from UTF-8 text,
 * copying out as a terminated C string, and release. make_string starts each string with one
 * reference and raises a global live count. CFRelease lowers that count when the last reference
 * goes, so live_strings reports the strings still owed a release.
 */
#include "strings.hpp"

#include <cstring>
#include <string_view>

namespace buds_audio::coreaudio {
namespace {

// Only a tally that guards no other data, so its updates use relaxed ordering.
std::atomic<std::size_t> live_count{0};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Leads 0xC0 and 0xC1 fall outside every range because they could only start overlong two-byte
    // forms, and so does anything above 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // These bounds narrow only the second byte. E0 needs at least A0 and F0 at least 90, against
      // overlong forms; ED allows at most 9F, excluding surrogates; F4 allows at most 8F, staying
      // at or below U+10FFFF. E.g. E0 80 80 fails because 0x80 is below 0xA0.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Bounds check before reading trailing bytes, so a sequence cut off at the end fails.
    if (i + length > text.size()) return false;
    // low and high stay within 0x80..0xBF, so this range check also proves the second byte is a
    // continuation byte.
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

namespace detail {

CFStringRef make_string(std::string text) {
  auto* string = new StandinString;
  string->text = std::move(text);
  live_count.fetch_add(1, std::memory_order_relaxed);
  return string;
}

std::size_t live_strings() { return live_count.load(std::memory_order_relaxed); }

}  // namespace detail

bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex buffer_size, CFStringEncoding encoding) {
  if (string == nullptr || buffer == nullptr || buffer_size <= 0 || encoding != kCFStringEncodingUTF8)
    return false;
  const std::string& text = string->text;
  // The buffer must hold the text plus its terminator, e.g. "abc" needs buffer_size 4; a smaller
  // buffer returns false and nothing is written.
  if (text.size() + 1 > static_cast<std::size_t>(buffer_size)) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  // Only UTF-8 input that passes valid_utf8 yields a string; anything else returns null.
  if (text == nullptr || encoding != kCFStringEncodingUTF8) return nullptr;
  std::string_view view(text);
  if (!valid_utf8(view)) return nullptr;
  return detail::make_string(std::string(view));
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr) return;
  // Any object passed here is treated as a string created by make_string.
  auto* string = const_cast<StandinString*>(static_cast<const StandinString*>(object));
  // fetch_sub returns the previous count, so 1 means this call dropped the last reference.
  if (string->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete string;
    live_count.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace buds_audio::coreaudio
