#pragma once

#include <gtest/gtest.h>

#include <buds_core/messages.hpp>
#include <buds_core/models.hpp>
#include <buds_core/protocol.hpp>
#include <cstdint>
#include <vector>

namespace simulator::testing {

// What the computer makes of a frame the earbuds sent: framed in the model's framing, decoded
// back and parsed for the model.
inline buds_core::Message over_the_wire(const buds_core::Frame& frame, buds_core::BudsModel model) {
  const bool legacy = buds_core::uses_legacy_framing(model);
  const auto bytes = frame.encode(legacy);
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return buds_core::messages::Unhandled{};
  const auto decoded = buds_core::Frame::decode(*bytes, legacy);
  EXPECT_TRUE(decoded.has_value());
  if (!decoded) return buds_core::messages::Unhandled{};
  return buds_core::messages::parse(*decoded, model);
}

template <typename T>
T as(const buds_core::Message& message) {
  const auto* value = std::get_if<T>(&message);
  EXPECT_NE(value, nullptr) << "message holds alternative " << message.index();
  return value ? *value : T{};
}

}  // namespace simulator::testing
