#pragma once

#include <cstddef>
#include <cstdint>

// Byte offsets of the earbuds' reports; bytes not named here are written as 0.
namespace simulator::layout {

namespace status {
inline constexpr std::size_t kRevision = 0;
inline constexpr std::size_t kLeft = 1;
inline constexpr std::size_t kRight = 2;
inline constexpr std::size_t kPlacement = 5;
inline constexpr std::size_t kCase = 6;
inline constexpr std::size_t kCharging = 7;
inline constexpr std::size_t kSize = 8;
}  // namespace status

namespace extended {
inline constexpr std::size_t kRevision = 0;
inline constexpr std::size_t kLeft = 2;
inline constexpr std::size_t kRight = 3;
inline constexpr std::size_t kPlacement = 6;
inline constexpr std::size_t kCase = 7;
inline constexpr std::size_t kEqualizer = 9;
inline constexpr std::size_t kTouch = 10;
inline constexpr std::size_t kTouchHold = 11;
inline constexpr std::size_t kListeningMode = 12;
inline constexpr std::size_t kDeviceCode = 14;  // little-endian, two bytes
inline constexpr std::size_t kSeamless = 19;
inline constexpr std::size_t kAmbientVolume = 23;
inline constexpr std::size_t kAncLevel = 24;
inline constexpr std::size_t kDetectConversations = 26;
inline constexpr std::size_t kDetectConversationsDuration = 27;
inline constexpr std::size_t kNoiseControlOneEarbud = 28;
inline constexpr std::size_t kAmbientCustomEnabled = 29;
inline constexpr std::size_t kAmbientCustomLevels = 30;  // left in the high nibble
inline constexpr std::size_t kAmbientCustomTone = 31;
inline constexpr std::size_t kSidetone = 33;
inline constexpr std::size_t kAmbientDuringCalls = 34;
inline constexpr std::size_t kCharging = 42;

// Report lengths: models before buds2Pro stop after the seamless-connection byte, the
// buds2Pro generation after ambient-during-calls, and the models that report charging here
// after the charging byte.
inline constexpr std::size_t kShortSize = 20;
inline constexpr std::size_t kMediumSize = 35;
inline constexpr std::size_t kLongSize = 43;
}  // namespace extended

// Touch byte of the extended status: gesture bits, and bit 7 set while the touchpads are unlocked.
namespace touch_bits {
inline constexpr std::uint8_t kTouchAndHold = 1 << 0;
inline constexpr std::uint8_t kTripleTap = 1 << 1;
inline constexpr std::uint8_t kDoubleTap = 1 << 2;
inline constexpr std::uint8_t kTap = 1 << 3;
inline constexpr std::uint8_t kDoubleTapCall = 1 << 4;
inline constexpr std::uint8_t kTouchAndHoldCall = 1 << 5;
inline constexpr std::uint8_t kUnlocked = 1 << 7;
}  // namespace touch_bits

// Charging byte of both status messages.
namespace charging_bits {
inline constexpr std::uint8_t kCase = 1 << 0;
inline constexpr std::uint8_t kRight = 1 << 2;
inline constexpr std::uint8_t kLeft = 1 << 4;
}  // namespace charging_bits

// Firmware versions: two header bytes, then the texts back to back.
namespace version {
inline constexpr std::uint8_t kHeader[] = {0x00, 0x01};
inline constexpr std::size_t kTextSize = 12;
}  // namespace version

// The revision byte the earbuds put first in their status reports.
inline constexpr std::uint8_t kRevision = 0x01;

}  // namespace simulator::layout
