/*
 * Replaces the five XML-special characters with their entities for notification body markup and
 * copies every other byte unchanged; for example, a<b & c becomes a&lt;b &amp; c.
 */
#include "corvane_integration/markup.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane {

namespace {

constexpr std::array<std::pair<char, std::string_view>, 5> kEntities{{
    {'&', "&amp;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
    {'"', "&quot;"},
    {'\'', "&apos;"},
}};

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Bytes of multi-byte UTF-8 sequences never match an entry, so they pass through intact.
    const auto entity =
        std::find_if(kEntities.begin(), kEntities.end(), [c](const auto& entry) { return entry.first == c; });
    if (entity == kEntities.end()) {
      out += c;
    } else {
      out += entity->second;
    }
  }
  return out;
}

}  // namespace corvane
