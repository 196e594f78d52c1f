/*
 * Turns a Setting into the command frame that requests it. commands::encode first checks that the
 * model offers the setting's feature at a usable confidence, then payload_for validates the value
 * against the model's capabilities and builds the payload bytes, and the result is a frame
 * carrying the kind's command id. kKinds is the one table linking each setting kind to its command
 * id and gating feature, and setting_key_for_command reads it in reverse. Failures come back as
 * CommandError values, never exceptions.
 */
#include "buds_core/commands.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <utility>

namespace buds_core {
namespace {

// The command id and the feature each kind needs, indexed by SettingKey.
struct KindInfo {
  std::uint8_t id;
  Feature feature;
};

// Indexed by enum_index(SettingKey), so rows must stay in enumerator order; the array size matches
// the enumerator count. Duration shares the DetectConversations feature because it has none of its
// own.
constexpr std::array<KindInfo, enum_count<SettingKey>> kKinds{{
    {command_id::kListeningMode, Feature::NoiseControl},
    {command_id::kAncLevel, Feature::AncLevel},
    {command_id::kAmbientVolume, Feature::AmbientVolume},
    {command_id::kEqualizer, Feature::Equalizer},
    {command_id::kTouchLock, Feature::TouchLock},
    {command_id::kTouchHold, Feature::TouchHoldAction},
    {command_id::kDetectConversations, Feature::DetectConversations},
    {command_id::kDetectConversationsDuration, Feature::DetectConversations},
    {command_id::kNoiseControlOneEarbud, Feature::NoiseControlOneEarbud},
    {command_id::kAmbientCustom, Feature::AmbientCustomize},
    {command_id::kSidetone, Feature::Sidetone},
    {command_id::kAmbientDuringCalls, Feature::AmbientDuringCalls},
    {command_id::kSeamlessConnection, Feature::SeamlessConnection},
}};

// Names of values in OutOfRange errors.
constexpr std::string_view kAncLevelName = "ANC level";
constexpr std::string_view kAmbientVolumeName = "ambient volume";
constexpr std::string_view kEqualizerPresetName = "equalizer preset";
constexpr std::string_view kTouchActionName = "touch action";
constexpr std::string_view kConversationTimeoutName = "conversation timeout";
constexpr std::string_view kAmbientCustomName = "ambient customisation";

// Both limits are inclusive, so values 0, 1 and 2 pass.
constexpr std::uint8_t kMaxConversationTimeout = 2;
constexpr std::uint8_t kMaxAmbientCustomLevel = 2;

using Payload = std::vector<std::uint8_t>;

// Present, and allowed when it is experimental.
[[nodiscard]] bool usable(const Capabilities& caps, Feature feature, bool allow_experimental) {
  // A missing feature is never usable; an experimental one only with allow_experimental, while
  // derived and confirmed always pass.
  const auto confidence = caps.confidence(feature);
  return confidence && (*confidence != Confidence::Experimental || allow_experimental);
}

template <typename T>
[[nodiscard]] bool contains(const std::vector<T>& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

[[nodiscard]] std::uint8_t flag(bool on) { return on ? 1 : 0; }

// Touch lock: byte 0 is 0 to lock, 1 to unlock; then the tap, double-tap, triple-tap and
// touch-and-hold flags; then the two in-call flags. Unknown gestures are all sent as enabled,
// and unlocking with the four gestures all off enables them so that the touchpads do something.
[[nodiscard]] Payload touch_lock_payload(bool lock, const std::optional<TouchGestures>& current) {
  // With unknown gestures, locking sends {0,1,1,1,1,1,1} and unlocking {1,1,1,1,1,1,1}.
  if (!current) return {flag(!lock), 1, 1, 1, 1, 1, 1};
  const auto& g = *current;
  const bool all_off = !g.tap && !g.doubleTap && !g.tripleTap && !g.touchAndHold;
  // Unlocking with tap, double, triple and hold all off re-enables all four but keeps the two
  // in-call flags as they were.
  if (!lock && all_off) return {1, 1, 1, 1, 1, flag(g.doubleTapCall), flag(g.touchAndHoldCall)};
  return {flag(!lock),          flag(g.tap),           flag(g.doubleTap),       flag(g.tripleTap),
          flag(g.touchAndHold), flag(g.doubleTapCall), flag(g.touchAndHoldCall)};
}

[[nodiscard]] std::expected<Payload, CommandError> payload_for(const Setting& setting,
                                                               const Capabilities& caps,
                                                               const EncodeContext& context) {
  using Result = std::expected<Payload, CommandError>;
  // These accessors rely on the Setting invariant that the value has the kind's type; std::get
  // would throw otherwise.
  const auto byte = [&] { return setting.as<std::uint8_t>(); };
  const auto boolean = [&] { return setting.as<bool>(); };
  switch (setting.key()) {
    case SettingKey::ListeningMode: {
      const auto mode = setting.as<ListeningMode>();
      const bool adaptive = mode == ListeningMode::Adaptive;
      // A mode missing from the model's list is reported against AdaptiveMode when adaptive was
      // asked for, otherwise against NoiseControl.
      if (!contains(caps.listeningModes, mode)) {
        return std::unexpected(
            CommandError::unsupported(adaptive ? Feature::AdaptiveMode : Feature::NoiseControl));
      }
      // encode only checked NoiseControl, so adaptive needs its own confidence check: on Buds3Pro
      // it is experimental and fails unless allowed.
      if (adaptive && !usable(caps, Feature::AdaptiveMode, context.allowExperimental)) {
        return std::unexpected(CommandError::unsupported(Feature::AdaptiveMode));
      }
      // The payload is the single wire index, such as Ambient sent as 2.
      return Payload{static_cast<std::uint8_t>(enum_index(mode))};
    }
    case SettingKey::AncLevel:
      // The level count is exclusive: with five levels, 4 passes and 5 fails; an unset count
      // rejects every level.
      if (!caps.ancLevels || byte() >= *caps.ancLevels)
        return std::unexpected(CommandError::out_of_range(kAncLevelName));
      return Payload{byte()};
    case SettingKey::AmbientVolume:
      // An unset maximum counts as zero, so only volume 0 would pass.
      if (byte() > caps.ambientVolumeMax.value_or(0)) {
        return std::unexpected(CommandError::out_of_range(kAmbientVolumeName));
      }
      return Payload{byte()};
    case SettingKey::Equalizer: {
      const auto preset = setting.as<EqualizerPreset>();
      // Custom is rejected even if a list ever contained it; other presets are sent as their
      // index, such as Dynamic as 3.
      if (preset == EqualizerPreset::Custom || !contains(caps.eqPresets, preset)) {
        return std::unexpected(CommandError::out_of_range(kEqualizerPresetName));
      }
      return Payload{static_cast<std::uint8_t>(enum_index(preset))};
    }
    case SettingKey::TouchLock:
      return touch_lock_payload(boolean(), context.touchGestures);
    case SettingKey::TouchHold: {
      const auto pair = setting.as<TouchHoldPair>();
      const auto offered = [&](TouchAction action) {
        return action != TouchAction::Other && contains(caps.touchActions, action);
      };
      // Other is never sent, and both earbuds must use an action the model offers.
      if (!offered(pair.left) || !offered(pair.right)) {
        return std::unexpected(CommandError::out_of_range(kTouchActionName));
      }
      // Actions go out one higher than their enumerator, so left VoiceAssistant and right Volume
      // become {1, 3}.
      return Payload{static_cast<std::uint8_t>(enum_index(pair.left) + 1),
                     static_cast<std::uint8_t>(enum_index(pair.right) + 1)};
    }
    case SettingKey::DetectConversationsDuration:
      if (byte() > kMaxConversationTimeout)
        return std::unexpected(CommandError::out_of_range(kConversationTimeoutName));
      return Payload{byte()};
    case SettingKey::AmbientCustom: {
      const auto custom = setting.as<AmbientCustom>();
      if (custom.left > kMaxAmbientCustomLevel || custom.right > kMaxAmbientCustomLevel ||
          custom.tone > kMaxAmbientCustomLevel) {
        return std::unexpected(CommandError::out_of_range(kAmbientCustomName));
      }
      // Four bytes: the enabled flag, then left, right and tone levels.
      return Payload{flag(custom.enabled), custom.left, custom.right, custom.tone};
    }
    case SettingKey::DetectConversations:
    case SettingKey::NoiseControlOneEarbud:
    case SettingKey::Sidetone:
      return Payload{flag(boolean())};
    // The earbuds store these two the other way round: 0 means on.
    case SettingKey::AmbientDuringCalls:
    case SettingKey::SeamlessConnection:
      // Inverted: turning seamless connection on sends 0, off sends 1.
      return Payload{flag(!boolean())};
  }
  // Reached only for a key outside the enumerators.
  return Result(std::unexpected(CommandError::unsupported(Feature::NoiseControl)));
}

}  // namespace

std::uint8_t command_id_for(SettingKey key) { return kKinds[enum_index(key)].id; }

// Scans kinds in enumerator order and returns the first with this id; an id no kind uses gives
// none.
std::optional<SettingKey> setting_key_for_command(std::uint8_t id) {
  for (const auto key : all_values<SettingKey>()) {
    if (command_id_for(key) == id) return key;
  }
  return std::nullopt;
}

std::string CommandError::message() const {
  // Unsupported errors name the feature; out-of-range errors name the value, such as "value out of
  // range for ANC level".
  if (kind_ == Kind::Unsupported) return fmt::format("this model does not support {}", debug_name(feature_));
  return fmt::format("value out of range for {}", field_);
}

std::ostream& operator<<(std::ostream& out, const CommandError& error) { return out << error.message(); }

namespace commands {

std::expected<Frame, CommandError> encode(const Setting& setting, const Capabilities& capabilities,
                                          const EncodeContext& context) {
  // The feature gate runs before any value check, so an unsupported kind reports Unsupported even
  // when its value is also out of range.
  const auto& kind = kKinds[enum_index(setting.key())];
  if (!usable(capabilities, kind.feature, context.allowExperimental)) {
    return std::unexpected(CommandError::unsupported(kind.feature));
  }
  auto payload = payload_for(setting, capabilities, context);
  if (!payload) return std::unexpected(payload.error());
  Frame frame;
  // Both frame flags stay false; only the id and payload are set.
  frame.id = kind.id;
  frame.payload = std::move(*payload);
  return frame;
}

// A status request carries an empty payload and default flags.
Frame status_request() {
  Frame frame;
  frame.id = command_id::kStatusRequest;
  return frame;
}

}  // namespace commands

}  // namespace buds_core
