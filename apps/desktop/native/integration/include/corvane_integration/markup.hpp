#pragma once

#include <string>
#include <string_view>

namespace corvane {

// "&", "<", ">", quotes and apostrophes as entities: XML's five, safe as text and inside an
// attribute quoted either way, such as notification servers' body markup and the pages' policy.
[[nodiscard]] std::string escape_markup(std::string_view text);

}  // namespace corvane
