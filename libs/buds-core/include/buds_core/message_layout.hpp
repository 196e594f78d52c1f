#pragma once

#include <cstddef>

// Byte layouts of the earbuds' reports, named once for the parser and for anything that writes
// such reports.
namespace buds_core::message_layout {

// Status (0x60), offsets into the payload; each field is read only when the payload reaches it.
namespace status_layout {
inline constexpr std::size_t kLeft = 1;
inline constexpr std::size_t kRight = 2;
inline constexpr std::size_t kPlacement = 5;
inline constexpr std::size_t kCase = 6;
inline constexpr std::size_t kCharging = 7;
}  // namespace status_layout

// Extended status (0x61), offsets into the payload. Offsets up to kListeningMode are always
// present (kMinLength); the rest are read when the payload reaches them.
namespace extended_layout {
inline constexpr std::size_t kMinLength = 13;
inline constexpr std::size_t kLeft = 2;
inline constexpr std::size_t kRight = 3;
inline constexpr std::size_t kPlacement = 6;
inline constexpr std::size_t kCase = 7;
inline constexpr std::size_t kEqualizer = 9;
inline constexpr std::size_t kTouchGestures = 10;
inline constexpr std::size_t kTouchHold = 11;
inline constexpr std::size_t kListeningMode = 12;
inline constexpr std::size_t kDeviceCode = 14;          // 16-bit little-endian
inline constexpr std::size_t kDeviceCodeAlt = 16;       // 16-bit little-endian, when the first is unknown
inline constexpr std::size_t kSeamlessConnection = 19;  // inverted: 0 means on
inline constexpr std::size_t kAmbientVolume = 23;
inline constexpr std::size_t kAncLevel = 24;
inline constexpr std::size_t kDetectConversations = 26;
inline constexpr std::size_t kDetectConversationsDuration = 27;
inline constexpr std::size_t kNoiseControlOneEarbud = 28;
inline constexpr std::size_t kAmbientCustomEnabled = 29;
inline constexpr std::size_t kAmbientCustomLevels = 30;  // high nibble left, low nibble right
inline constexpr std::size_t kAmbientCustomTone = 31;
inline constexpr std::size_t kSidetone = 33;
inline constexpr std::size_t kAmbientDuringCalls = 34;  // inverted: 0 means on
inline constexpr std::size_t kCharging = 42;
}  // namespace extended_layout

// Touch-gesture byte of the extended status: the bit of each gesture. Bit 7 set means
// unlocked; bit 6 carries nothing we use.
namespace gesture_bits {
inline constexpr unsigned kTap = 3;
inline constexpr unsigned kDoubleTap = 2;
inline constexpr unsigned kTripleTap = 1;
inline constexpr unsigned kTouchAndHold = 0;
inline constexpr unsigned kDoubleTapCall = 4;
inline constexpr unsigned kTouchAndHoldCall = 5;
inline constexpr unsigned kUnlocked = 7;
}  // namespace gesture_bits

// Charging byte of both status messages.
namespace charging_bits {
inline constexpr unsigned kLeft = 4;
inline constexpr unsigned kRight = 2;
inline constexpr unsigned kCase = 0;
}  // namespace charging_bits

// Firmware versions: texts are searched from this offset on.
inline constexpr std::size_t kVersionSearchStart = 2;
inline constexpr std::size_t kVersionLength = 12;

}  // namespace buds_core::message_layout
