#pragma once

#include "buds_core/capabilities.hpp"
#include "buds_core/state.hpp"
#include "buds_service/snapshot.hpp"

namespace corvane::testing {

inline constexpr const char* kBudsId = "AA:BB:CC:DD:EE:FF";

// Bluetooth on, one pair of earbuds selected and connected, controls open, no device state.
inline buds_service::Snapshot connected_snapshot() {
  buds_service::Snapshot snapshot;
  snapshot.adapter = buds_bluetooth::AdapterState::powered_on();
  snapshot.devices.push_back({kBudsId,
                              "Galaxy Buds2 Pro (A1B2)",
                              buds_core::BudsModel::Buds2Pro,
                              "Galaxy Buds2 Pro",
                              {},
                              {},
                              true,
                              false});
  snapshot.selected = kBudsId;
  snapshot.link = buds_service::LinkState::Connected;
  snapshot.control = buds_service::ControlStatus::Open{};
  snapshot.platform.bluetooth.can_disconnect_link = true;
  return snapshot;
}

// The snapshot after `change`: how a case says what sets it apart from a fixture.
inline buds_service::Snapshot with(buds_service::Snapshot snapshot, auto change) {
  change(snapshot);
  return snapshot;
}

}  // namespace corvane::testing
