/*
 * Serializes adapter state and capabilities to ordered JSON, whose keys keep the order in which
 * they are written here.
 */
#include "buds_bluetooth/types.hpp"

namespace buds_bluetooth {

void to_json(nlohmann::ordered_json& j, const AdapterState& state) {
  j = nlohmann::ordered_json::object();
  j["state"] = wire_name(state.kind());
  // Only an unavailable state carries a detail key; every other state is just its wire name.
  if (state.kind() == AdapterStateKind::Unavailable) j["detail"] = state.detail();
}

void to_json(nlohmann::ordered_json& j, const BluetoothCapabilities& caps) {
  j = nlohmann::ordered_json::object();
  j["canConnectLink"] = caps.can_connect_link;
  j["canDisconnectLink"] = caps.can_disconnect_link;
  j["canOpenControl"] = caps.can_open_control;
  j["linkStatusReliable"] = caps.link_status_reliable;
  j["notes"] = caps.notes;
}

}  // namespace buds_bluetooth
