#pragma once

#include <string>
#include <string_view>

namespace buds_automation::detail {

// Appends `text` in double quotes with `"` and `\` escaped and control characters written
// as backslash escapes, so a log field stays on one line whatever the text holds.
void append_quoted(std::string& out, std::string_view text);

}  // namespace buds_automation::detail
