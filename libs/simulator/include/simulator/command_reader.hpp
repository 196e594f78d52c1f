#pragma once

#include <buds_core/messages.hpp>
#include <buds_core/protocol.hpp>
#include <buds_core/setting.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// The earbuds' reading of the frames the computer sends them.
namespace simulator {

// 0x61 with an empty payload: asks for the full status.
struct StatusRequest {
  friend bool operator==(const StatusRequest&, const StatusRequest&) = default;
};

// A setting command. `setting` is absent when the payload is too short or holds a value the
// earbuds cannot read (an unknown mode byte, a touch action code outside 1-4, a flag other than
// 0 or 1); `gestures` are the gestures a touch-lock command names.
struct SettingCommand {
  buds_core::SettingKey key = buds_core::SettingKey::ListeningMode;
  std::vector<std::uint8_t> payload;
  std::optional<buds_core::Setting> setting;
  std::optional<buds_core::TouchGestures> gestures;

  friend bool operator==(const SettingCommand&, const SettingCommand&) = default;
};

// Any other frame; the earbuds ignore it.
struct OtherCommand {
  std::uint8_t id = 0;
  std::size_t len = 0;

  friend bool operator==(const OtherCommand&, const OtherCommand&) = default;
};

using Command = std::variant<StatusRequest, SettingCommand, OtherCommand>;

// Never fails; bytes past what a command needs are ignored.
[[nodiscard]] Command read_command(const buds_core::Frame& frame);

}  // namespace simulator
