// Input: JSON text for the setting reader. Whatever the text reader accepts, the value reader
// must accept too (over the parsed text) with the same result, and writing it must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "buds_core/json.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto from_text = buds_core::setting_from_json(text);
  if (!from_text) check(!from_text.error().message.empty());

  const auto parsed = buds_core::Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    check(!from_text.has_value());
    return 0;
  }
  const auto from_value = buds_core::setting_from_value(parsed);
  if (!from_value) check(!from_value.error().message.empty());
  if (from_text) {
    check(from_value.has_value() && *from_value == *from_text);
    const auto written = buds_core::serialize_setting(*from_text).dump();
    const auto again = buds_core::setting_from_json(written);
    check(again.has_value() && *again == *from_text);
  }
  return 0;
}
