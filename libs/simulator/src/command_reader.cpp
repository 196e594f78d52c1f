/*
 * Turns one received control frame into a Command: a bare status request, a setting command with
 * its payload parsed into the setting it asks for, or any other command, kept only as its id and
 * payload size. The ByteCursor's error stays set once raised, so each case can read all its bytes
 * first and check once. A short or unreadable payload still gives a SettingCommand, with no
 * setting, and bytes past what a kind needs are never read.
 */
#include "simulator/command_reader.hpp"

#include <buds_core/commands.hpp>

#include "byte_cursor.hpp"
#include "wire_values.hpp"

namespace simulator {

using buds_core::Setting;
using buds_core::SettingKey;

namespace {

// A value read from the cursor, or none when a byte was missing or unreadable.
template <typename T>
std::optional<T> checked(const ByteCursor& cursor, std::optional<T> value) {
  // The value is dropped once the cursor has run out, because a byte read past the end comes back
  // as 0 and could otherwise decode as a real value.
  return cursor.ok() ? value : std::nullopt;
}

std::optional<Setting> read_flag_setting(ByteCursor& in, bool inverted, Setting (*make)(bool)) {
  const auto value = checked(in, wire::flag_from_byte(in.u8()));
  if (!value) return std::nullopt;
  // AmbientDuringCalls and SeamlessConnection pass inverted, so the flag read from the byte is
  // negated before the setting is made.
  return make(inverted ? !*value : *value);
}

std::optional<Setting> read_setting(SettingKey key, ByteCursor& in,
                                    std::optional<buds_core::TouchGestures>& gestures) {
  switch (key) {
    case SettingKey::ListeningMode: {
      const auto mode = checked(in, wire::listening_mode_from_byte(in.u8()));
      return mode ? std::optional(Setting::listening_mode(*mode)) : std::nullopt;
    }
    case SettingKey::AncLevel: {
      // Any byte is read as a level here; whether the model takes it is decided later by
      // EarbudsProtocol::accepts.
      const auto level = in.u8();
      return in.ok() ? std::optional(Setting::anc_level(level)) : std::nullopt;
    }
    case SettingKey::AmbientVolume: {
      const auto volume = in.u8();
      return in.ok() ? std::optional(Setting::ambient_volume(volume)) : std::nullopt;
    }
    case SettingKey::Equalizer: {
      const auto preset = checked(in, wire::equalizer_from_byte(in.u8()));
      return preset ? std::optional(Setting::equalizer(*preset)) : std::nullopt;
    }
    case SettingKey::TouchLock: {
      // 0 locks, 1 unlocks; then tap, double tap, triple tap, touch and hold, and the two call gestures.
      const auto unlock = wire::flag_from_byte(in.u8());
      // All six gesture bytes are read before any check, so one in.ok() catches a payload that is
      // short anywhere in its seven bytes.
      std::optional<bool> g[6];
      for (auto& flag : g) flag = wire::flag_from_byte(in.u8());
      if (!in.ok() || !unlock) return std::nullopt;
      for (const auto& flag : g) {
        if (!flag) return std::nullopt;
      }
      // The gestures are handed back beside the setting, and only when all seven bytes read as
      // flags; the setting itself holds the lock, which is the negated first byte.
      gestures = buds_core::TouchGestures{*g[0], *g[1], *g[2], *g[3], *g[4], *g[5]};
      return Setting::touch_lock(!*unlock);
    }
    case SettingKey::TouchHold: {
      const auto left = wire::touch_action_from_code(in.u8());
      const auto right = wire::touch_action_from_code(in.u8());
      if (!in.ok() || !left || !right) return std::nullopt;
      return Setting::touch_hold({*left, *right});
    }
    case SettingKey::DetectConversations:
      return read_flag_setting(in, false, &Setting::detect_conversations);
    case SettingKey::DetectConversationsDuration: {
      const auto duration = in.u8();
      return in.ok() ? std::optional(Setting::detect_conversations_duration(duration)) : std::nullopt;
    }
    case SettingKey::NoiseControlOneEarbud:
      return read_flag_setting(in, false, &Setting::noise_control_one_earbud);
    case SettingKey::AmbientCustom: {
      const auto enabled = wire::flag_from_byte(in.u8());
      const auto left = in.u8();
      const auto right = in.u8();
      const auto tone = in.u8();
      if (!in.ok() || !enabled) return std::nullopt;
      return Setting::ambient_custom({*enabled, left, right, tone});
    }
    case SettingKey::Sidetone:
      return read_flag_setting(in, false, &Setting::sidetone);
    case SettingKey::AmbientDuringCalls:
      return read_flag_setting(in, true, &Setting::ambient_during_calls);
    case SettingKey::SeamlessConnection:
      return read_flag_setting(in, true, &Setting::seamless_connection);
  }
  return std::nullopt;
}

}  // namespace

Command read_command(const buds_core::Frame& frame) {
  // A status-request id that carries a payload is not a bare status request, so it goes on through
  // the setting lookup like any other id.
  if (frame.id == buds_core::command_id::kStatusRequest && frame.payload.empty()) return StatusRequest{};
  const auto key = buds_core::setting_key_for_command(frame.id);
  if (!key) return OtherCommand{frame.id, frame.payload.size()};
  SettingCommand command{
      .key = *key, .payload = frame.payload, .setting = std::nullopt, .gestures = std::nullopt};
  ByteCursor in(frame.payload);
  command.setting = read_setting(*key, in, command.gestures);
  return command;
}

}  // namespace simulator
