// Input: settings file text. Reading never throws or crashes; what it accepts reads the same as a
// parsed value, survives sanitising twice unchanged and is written and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "buds_service/settings.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = buds_service::app_settings_from_text(text);
  if (!read) {
    check(read.error().find(" at line ") != std::string::npos);
    return 0;
  }
  // Accepted text has no key twice, so a plain parse sees the same value.
  check(buds_service::app_settings_from_json(buds_service::Json::parse(text)) == *read);

  const auto clean = read->sanitized();
  check(clean.sanitized() == clean);
  check(buds_service::app_settings_from_text(buds_service::settings_file_text(clean)) == clean);
  check(buds_service::app_settings_from_text(
            buds_service::to_compact_text(buds_service::serialize_app_settings(*read))) == *read);
  return 0;
}
