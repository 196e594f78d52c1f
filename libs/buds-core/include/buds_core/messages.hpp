#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "buds_core/protocol.hpp"
#include "buds_core/types.hpp"

namespace buds_core {

// Which parts are charging, as the earbuds report it.
struct Charging {
  bool left = false;
  bool right = false;
  bool case_ = false;

  friend constexpr bool operator==(const Charging&, const Charging&) = default;
};

// Which touch gestures are enabled on the earbuds.
struct TouchGestures {
  bool tap = false;
  bool doubleTap = false;
  bool tripleTap = false;
  bool touchAndHold = false;
  bool doubleTapCall = false;
  bool touchAndHoldCall = false;

  friend constexpr bool operator==(const TouchGestures&, const TouchGestures&) = default;
};

// Ids of the messages the earbuds send.
namespace message_id {
inline constexpr std::uint8_t kAck = 0x42;
inline constexpr std::uint8_t kStatus = 0x60;
inline constexpr std::uint8_t kExtendedStatus = 0x61;
inline constexpr std::uint8_t kVersionInfo = 0x68;
inline constexpr std::uint8_t kNoiseControls = 0x77;
}  // namespace message_id

namespace messages {

// Battery and placement report (0x60). A level is absent when the report carried no valid one.
struct Status {
  std::optional<std::uint8_t> left{};
  std::optional<std::uint8_t> right{};
  std::optional<std::uint8_t> case_{};
  std::optional<Charging> charging{};
  Placement placementLeft = Placement::Unknown;
  Placement placementRight = Placement::Unknown;

  friend bool operator==(const Status&, const Status&) = default;
};

// Full status (0x61): the battery block of Status and every setting the model reports.
struct ExtendedStatus {
  std::optional<std::uint8_t> left{};
  std::optional<std::uint8_t> right{};
  std::optional<std::uint8_t> case_{};
  std::optional<Charging> charging{};
  Placement placementLeft = Placement::Unknown;
  Placement placementRight = Placement::Unknown;
  std::optional<std::uint16_t> deviceCode{};
  std::optional<ListeningMode> listeningMode{};
  std::optional<EqualizerPreset> equalizer{};
  std::optional<bool> touchLocked{};
  std::optional<TouchGestures> touchGestures{};
  TouchHoldPair touchHold{};
  std::optional<std::uint8_t> ancLevel{};
  std::optional<std::uint8_t> ambientVolume{};
  std::optional<bool> detectConversations{};
  std::optional<std::uint8_t> detectConversationsDuration{};
  std::optional<bool> noiseControlOneEarbud{};
  std::optional<AmbientCustom> ambientCustom{};
  std::optional<bool> sidetone{};
  std::optional<bool> ambientDuringCalls{};
  std::optional<bool> seamlessConnection{};

  friend bool operator==(const ExtendedStatus&, const ExtendedStatus&) = default;
};

// Noise-control report (0x77).
struct NoiseControls {
  std::optional<ListeningMode> listeningMode{};

  friend bool operator==(const NoiseControls&, const NoiseControls&) = default;
};

// Acknowledgement (0x42) of the command `id`; `data` is the rest of the payload.
struct Ack {
  std::uint8_t id = 0;
  std::vector<std::uint8_t> data{};

  friend bool operator==(const Ack&, const Ack&) = default;
};

// Firmware version texts (0x68) of both earbuds.
struct VersionInfo {
  std::optional<std::string> left{};
  std::optional<std::string> right{};

  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// Any frame that is not one of the above, or too short to be.
struct Unhandled {
  std::uint8_t id = 0;
  std::size_t len = 0;

  friend bool operator==(const Unhandled&, const Unhandled&) = default;
};

}  // namespace messages

// One received frame in parsed form; the alternatives in their fixed order.
using Message = std::variant<messages::Status, messages::ExtendedStatus, messages::NoiseControls,
                             messages::Ack, messages::VersionInfo, messages::Unhandled>;

namespace messages {

// Never fails: what cannot be parsed becomes Unhandled. `model` is the control session's model,
// which decides the report layout.
[[nodiscard]] Message parse(const Frame& frame, BudsModel model);

}  // namespace messages

// The protocol name of a message id for the raw-traffic log; "UNHANDLED" for unknown ids.
[[nodiscard]] std::string_view message_name(std::uint8_t id);

}  // namespace buds_core
