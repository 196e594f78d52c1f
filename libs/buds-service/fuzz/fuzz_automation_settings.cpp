// Input: JSON text for the automation settings reader. Reading never throws; what it accepts
// must be written and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "buds_service/automation_json.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = buds_service::Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return 0;
  const auto read = buds_service::automation_settings_from_json(parsed);
  if (!read) {
    check(!read.error().empty());
    return 0;
  }
  const auto written = buds_service::to_compact_text(buds_service::serialize_automation_settings(*read));
  const auto again = buds_service::automation_settings_from_json(buds_service::Json::parse(written));
  check(again.has_value() && *again == *read);
  return 0;
}
