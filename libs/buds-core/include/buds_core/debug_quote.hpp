#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace buds_core {

// `text` as a debug literal: in double quotes, with `"` and `\` escaped and every control
// character (C0, DEL and C1), format character (Unicode category Cf: the bidirectional marks,
// embeddings, overrides and isolates among them) and line or paragraph separator written as a
// backslash escape, so the result stays on one line, in its own order, whatever the text holds.
// Other characters, and invalid UTF-8, pass through unchanged.
[[nodiscard]] std::string debug_quote(std::string_view text);
void append_debug_quote(std::string& out, std::string_view text);

// Text read from a file as a message quotes it: the file may hold anything of any size, the
// message must stay short and valid UTF-8. Longer text is cut after kExcerptCharacters
// characters and ends with "…"; every byte that is not part of valid UTF-8 is written as \xNN
// (an ill-formed sequence counts as one character).
inline constexpr std::size_t kExcerptCharacters = 64;
[[nodiscard]] std::string excerpt(std::string_view text);
// debug_quote of the excerpt, with the escapes of both; cut after `characters` characters.
[[nodiscard]] std::string debug_quote_excerpt(std::string_view text,
                                              std::size_t characters = kExcerptCharacters);

// `value` in the shortest form that still reads as a floating-point number: 2.0, 2.5, 1e20.
[[nodiscard]] std::string debug_float(double value);

}  // namespace buds_core
