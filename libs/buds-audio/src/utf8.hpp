#pragma once

#include <string>
#include <string_view>

namespace buds_audio::detail {

// The characters of UTF-8 text; each maximal ill-formed subsequence becomes one U+FFFD.
[[nodiscard]] std::u32string decode_utf8_lossy(std::string_view bytes);

// The text with each maximal ill-formed subsequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace buds_audio::detail
