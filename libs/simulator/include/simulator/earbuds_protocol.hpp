#pragma once

#include <buds_core/capabilities.hpp>
#include <buds_core/protocol.hpp>
#include <buds_core/setting.hpp>
#include <buds_core/types.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "simulator/command_reader.hpp"
#include "simulator/earbuds_state.hpp"

namespace simulator {

// The earbuds' side of the control protocol, without any channel: frames in, frames out. Not
// thread-safe; SimulatedEarbuds guards it.
class EarbudsProtocol {
 public:
  EarbudsProtocol(buds_core::BudsModel model, EarbudsState state, bool announces_status);

  // What the earbuds send when the control channel opens: their full status (when they announce
  // it), then their firmware versions where the model reports them.
  [[nodiscard]] std::vector<buds_core::Frame> on_open() const;

  // The answer to one received frame: the full status for a status request; for a setting
  // command its acknowledgement and, for a listening-mode change, the noise-control report.
  [[nodiscard]] std::vector<buds_core::Frame> handle(const buds_core::Frame& frame);

  // Replaces the state and returns the reports of what changed: the status for battery,
  // placement or charging, the noise-control report for the listening mode, the full status
  // for any other setting, the versions for new firmware.
  [[nodiscard]] std::vector<buds_core::Frame> set_state(const EarbudsState& state);

  // The device code of the full status; none: the model's own.
  void set_device_code(std::optional<std::uint16_t> code) { device_code_ = code; }
  // Settings applied in place of whatever value of their kind a command asks for (when the
  // earbuds take them); the acknowledgement then carries the value applied.
  void set_applies_instead(std::vector<buds_core::Setting> settings) {
    applies_instead_ = std::move(settings);
  }

  [[nodiscard]] const EarbudsState& state() const { return state_; }
  [[nodiscard]] buds_core::BudsModel model() const { return capabilities_.model; }

  // Whether the earbuds take the setting: the model has the feature and the value is in range.
  [[nodiscard]] bool accepts(const buds_core::Setting& setting) const;

 private:
  [[nodiscard]] std::vector<buds_core::Frame> handle_setting(const SettingCommand& command);
  [[nodiscard]] bool reports_noise_controls() const;
  [[nodiscard]] bool reports_firmware() const;
  [[nodiscard]] buds_core::Frame extended_status() const;

  buds_core::Capabilities capabilities_;
  EarbudsState state_;
  bool announces_status_;
  std::optional<std::uint16_t> device_code_;
  std::vector<buds_core::Setting> applies_instead_;
};

}  // namespace simulator
