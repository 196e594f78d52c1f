#pragma once

#include <cstddef>
#include <cstdint>

#include "buds_core/message_layout.hpp"

// Byte offsets of the earbuds' reports; bytes not named here are written as 0.
namespace simulator::layout {

namespace status {
inline constexpr std::size_t kRevision = 0;
using namespace buds_core::message_layout::status_layout;
inline constexpr std::size_t kSize = 8;
}  // namespace status

namespace extended {
inline constexpr std::size_t kRevision = 0;
using namespace buds_core::message_layout::extended_layout;

// Report lengths: models before buds2Pro stop after the seamless-connection byte, the
// buds2Pro generation after ambient-during-calls, and the models that report charging here
// after the charging byte.
inline constexpr std::size_t kShortSize = 20;
inline constexpr std::size_t kMediumSize = 35;
inline constexpr std::size_t kLongSize = 43;
}  // namespace extended

// Touch byte of the extended status: gesture bits, and bit 7 set while the touchpads are unlocked.
namespace touch_bits {
namespace bit = buds_core::message_layout::gesture_bits;
inline constexpr std::uint8_t kTouchAndHold = 1u << bit::kTouchAndHold;
inline constexpr std::uint8_t kTripleTap = 1u << bit::kTripleTap;
inline constexpr std::uint8_t kDoubleTap = 1u << bit::kDoubleTap;
inline constexpr std::uint8_t kTap = 1u << bit::kTap;
inline constexpr std::uint8_t kDoubleTapCall = 1u << bit::kDoubleTapCall;
inline constexpr std::uint8_t kTouchAndHoldCall = 1u << bit::kTouchAndHoldCall;
inline constexpr std::uint8_t kUnlocked = 1u << bit::kUnlocked;
}  // namespace touch_bits

// Charging byte of both status messages.
namespace charging_bits {
namespace bit = buds_core::message_layout::charging_bits;
inline constexpr std::uint8_t kCase = 1u << bit::kCase;
inline constexpr std::uint8_t kRight = 1u << bit::kRight;
inline constexpr std::uint8_t kLeft = 1u << bit::kLeft;
}  // namespace charging_bits

// Firmware versions: two header bytes, then the texts back to back.
namespace version {
inline constexpr std::uint8_t kHeader[] = {0x00, 0x01};
inline constexpr std::size_t kTextSize = buds_core::message_layout::kVersionLength;
}  // namespace version

// The revision byte the earbuds put first in their status reports.
inline constexpr std::uint8_t kRevision = 0x01;

}  // namespace simulator::layout
