/*
 * Writes a control status as an object whose "state" holds its kind, adding "reason" only when
 * unsupported and "error" only when failed.
 */
#include "buds_service/status.hpp"

namespace buds_service {

void to_json(Json& json, const ControlStatus& status) {
  json = Json::object();
  json["state"] = status.kind();
  if (const auto* unsupported = std::get_if<ControlStatus::Unsupported>(&status.value)) {
    json["reason"] = unsupported->reason;
  } else if (const auto* failed = std::get_if<ControlStatus::Failed>(&status.value)) {
    json["error"] = failed->error;
  }
}

}  // namespace buds_service
