#include "buds_service/json.hpp"

namespace buds_service {

// Renders JSON as compact or two-space-indented text; invalid UTF-8 is replaced instead of
// throwing, and non-ASCII stays unescaped.
std::string to_compact_text(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_indented_text(const Json& json) {
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace buds_service
