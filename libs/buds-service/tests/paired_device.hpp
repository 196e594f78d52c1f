#pragma once

#include <string>
#include <utility>
#include <vector>

#include "buds_bluetooth/discovery.hpp"
#include "buds_bluetooth/types.hpp"

namespace buds_service::testing {

// A device on the paired list, at a well-formed address.
inline buds_bluetooth::PairedDevice paired(const std::string& id, std::string name, bool connected = false,
                                           std::vector<std::string> uuids = {}) {
  return buds_bluetooth::PairedDevice{*buds_bluetooth::discovery::DeviceId::parse(id), std::move(name),
                                      connected, std::move(uuids)};
}

}  // namespace buds_service::testing
