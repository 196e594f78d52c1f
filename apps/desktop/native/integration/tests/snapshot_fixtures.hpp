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

// Earbuds with controls: four modes (adaptive experimental), two presets, a device state.
inline buds_service::Snapshot with_controls() {
  buds_service::Snapshot s = connected_snapshot();
  buds_core::Capabilities caps;
  caps.model = buds_core::BudsModel::Buds2Pro;
  caps.features = {{buds_core::Feature::NoiseControl, buds_core::Confidence::Confirmed},
                   {buds_core::Feature::AdaptiveMode, buds_core::Confidence::Experimental}};
  caps.listeningModes = {buds_core::ListeningMode::Off, buds_core::ListeningMode::Anc,
                         buds_core::ListeningMode::Adaptive, buds_core::ListeningMode::Ambient};
  caps.eqPresets = {buds_core::EqualizerPreset::Normal, buds_core::EqualizerPreset::BassBoost};
  s.capabilities = caps;
  buds_core::DeviceState device(buds_core::BudsModel::Buds2Pro);
  device.battery.left = 80;
  device.battery.right = 75;
  device.settings.listeningMode = buds_core::ListeningMode::Anc;
  device.settings.equalizer = buds_core::EqualizerPreset::BassBoost;
  s.device = device;
  return s;
}

}  // namespace corvane::testing
