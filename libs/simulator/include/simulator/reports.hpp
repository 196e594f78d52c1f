#pragma once

#include <buds_core/protocol.hpp>
#include <buds_core/types.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "simulator/earbuds_state.hpp"

// The messages the earbuds send, laid out as each model writes them.
namespace simulator {

// The UUID of the earbuds' control service, and the vendor UUID whose last four hex digits are
// the model's device code.
inline constexpr std::string_view kControlServiceUuid = "2e73a4ad-332d-41fc-90e2-16bef06523f2";
inline constexpr std::string_view kVendorUuidPrefix = "d908aab5-7a90-4cbe-8641-86a553db";

// The device code a model names itself by (the first of its codes).
[[nodiscard]] std::uint16_t device_code(buds_core::BudsModel model);
// kVendorUuidPrefix followed by the device code as four lower-case hex digits.
[[nodiscard]] std::string vendor_uuid(buds_core::BudsModel model);
[[nodiscard]] std::string vendor_uuid_for_code(std::uint16_t code);

namespace reports {

// Battery, placement and charging (0x60).
[[nodiscard]] buds_core::Frame status(buds_core::BudsModel model, const EarbudsState& state);
// The full status (0x61): battery block, settings and device code, as long as the model writes it.
[[nodiscard]] buds_core::Frame extended_status(buds_core::BudsModel model, const EarbudsState& state);
// The same naming itself by another device code.
[[nodiscard]] buds_core::Frame extended_status(buds_core::BudsModel model, const EarbudsState& state,
                                               std::uint16_t device_code);
// The current listening mode (0x77).
[[nodiscard]] buds_core::Frame noise_controls(buds_core::ListeningMode mode);
// Acknowledgement (0x42) of command `id` carrying `data`.
[[nodiscard]] buds_core::Frame ack(std::uint8_t id, std::span<const std::uint8_t> data);
// Firmware versions (0x68): the left text, then the right one.
[[nodiscard]] buds_core::Frame version_info(const Firmware& firmware);

}  // namespace reports

// Whether a text is a firmware version the earbuds can report: "R", three digits, two letters
// A-Z, then six digits or letters A-Z.
[[nodiscard]] bool is_firmware_version(std::string_view text);

}  // namespace simulator
