#pragma once

#include <string>
#include <string_view>

namespace buds_core {

// `text` as a debug literal: in double quotes, with `"` and `\` escaped and every control
// character (C0, DEL and C1) written as a backslash escape, so the result stays on one line
// whatever the text holds. Other bytes, invalid UTF-8 included, pass through unchanged.
[[nodiscard]] std::string debug_quote(std::string_view text);
void append_debug_quote(std::string& out, std::string_view text);

// `value` in the shortest form that still reads as a floating-point number: 2.0, 2.5, 1e20.
[[nodiscard]] std::string debug_float(double value);

}  // namespace buds_core
