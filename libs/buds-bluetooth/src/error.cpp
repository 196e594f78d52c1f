#include "buds_bluetooth/error.hpp"

namespace buds_bluetooth {

std::string BluetoothError::message() const {
  const BluetoothErrorInfo& i = info(kind_);
  if (!i.has_detail) return std::string(i.text);
  // The detail is spliced in, not formatted, so braces inside it stay as they are.
  const std::size_t at = i.text.find("{}");
  std::string out(i.text.substr(0, at));
  out.append(detail_).append(i.text.substr(at + 2));
  return out;
}

}  // namespace buds_bluetooth
