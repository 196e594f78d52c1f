/*
 * Builds the model-only capabilities used before the earbuds identify themselves (LinkOnly tier,
 * derived case battery), and formats bytes for the raw-traffic log.
 */
#include "control_session.hpp"

#include <fmt/format.h>

namespace buds_service::control_session {

buds_core::Capabilities provisional_capabilities(buds_core::BudsModel model) {
  buds_core::Capabilities caps;
  caps.model = model;
  caps.tier = buds_core::Tier::LinkOnly;
  caps.features = {{buds_core::Feature::CaseBattery, buds_core::Confidence::Derived}};
  caps.noiseAck = buds_core::NoiseAck::AppliedValue;
  return caps;
}

std::string hex_list(std::span<const std::uint8_t> bytes) {
  // Each byte becomes two uppercase hex digits.
  return fmt::format("[{:02X}]", fmt::join(bytes, ", "));
}

}  // namespace buds_service::control_session
