/*
 * Plays the earbuds' side of the control protocol over an in-memory state. The model's
 * capabilities decide which settings are taken, and each method returns the frames to send instead
 * of sending them. on_open gives what goes out when a channel opens, handle answers one received
 * frame, and set_state compares the old state with a new one so that only the changes are
 * reported. A setting command is read by read_command and may be swapped for a configured
 * applies-instead value; it is stored only when accepts allows it.
 */
#include "simulator/earbuds_protocol.hpp"

#include <algorithm>
#include <buds_core/commands.hpp>
#include <utility>
#include <variant>

#include "simulator/reports.hpp"
#include "wire_values.hpp"

namespace simulator {

using buds_core::Feature;
using buds_core::Frame;
using buds_core::Setting;
using buds_core::SettingKey;

namespace {

template <typename T>
bool contains(const std::vector<T>& values, T value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The command payload that would set the current value of a kind: what earbuds that did not take
// a change acknowledge with.
std::vector<std::uint8_t> current_payload(SettingKey key, const EarbudsSettings& s) {
  // Because store has already run when this is called, the result is the value now held: a refused
  // command's acknowledgement repeats the unchanged value, and a replaced one's carries the
  // substitute.
  switch (key) {
    case SettingKey::ListeningMode:
      return {wire::listening_mode_byte(s.listeningMode)};
    case SettingKey::AncLevel:
      return {s.ancLevel};
    case SettingKey::AmbientVolume:
      return {s.ambientVolume};
    case SettingKey::Equalizer:
      return {wire::equalizer_byte(s.equalizer)};
    case SettingKey::TouchLock: {
      const auto& g = s.touchGestures;
      // The first byte is the unlock flag, the negation of touchLocked, and the six gestures
      // follow in the order read_command reads them.
      return {wire::flag_byte(!s.touchLocked),    wire::flag_byte(g.tap),
              wire::flag_byte(g.doubleTap),       wire::flag_byte(g.tripleTap),
              wire::flag_byte(g.touchAndHold),    wire::flag_byte(g.doubleTapCall),
              wire::flag_byte(g.touchAndHoldCall)};
    }
    case SettingKey::TouchHold:
      return {wire::touch_action_code(s.touchHold.left), wire::touch_action_code(s.touchHold.right)};
    case SettingKey::DetectConversations:
      return {wire::flag_byte(s.detectConversations)};
    case SettingKey::DetectConversationsDuration:
      return {s.detectConversationsDuration};
    case SettingKey::NoiseControlOneEarbud:
      return {wire::flag_byte(s.noiseControlOneEarbud)};
    case SettingKey::AmbientCustom:
      return {wire::flag_byte(s.ambientCustom.enabled), s.ambientCustom.left, s.ambientCustom.right,
              s.ambientCustom.tone};
    case SettingKey::Sidetone:
      return {wire::flag_byte(s.sidetone)};
    case SettingKey::AmbientDuringCalls:
      return {wire::inverted_flag_byte(s.ambientDuringCalls)};
    case SettingKey::SeamlessConnection:
      return {wire::inverted_flag_byte(s.seamlessConnection)};
  }
  return {};
}

void store(const Setting& setting, const std::optional<buds_core::TouchGestures>& gestures,
           EarbudsSettings& s) {
  switch (setting.key()) {
    case SettingKey::ListeningMode:
      s.listeningMode = setting.as<buds_core::ListeningMode>();
      break;
    case SettingKey::AncLevel:
      s.ancLevel = setting.as<std::uint8_t>();
      break;
    case SettingKey::AmbientVolume:
      s.ambientVolume = setting.as<std::uint8_t>();
      break;
    case SettingKey::Equalizer:
      s.equalizer = setting.as<buds_core::EqualizerPreset>();
      break;
    case SettingKey::TouchLock:
      s.touchLocked = setting.as<bool>();
      // Gestures arrive only from a touch-lock payload that read in full; otherwise the stored
      // gestures stay as they were.
      if (gestures) s.touchGestures = *gestures;
      break;
    case SettingKey::TouchHold:
      s.touchHold = setting.as<buds_core::TouchHoldPair>();
      break;
    case SettingKey::DetectConversations:
      s.detectConversations = setting.as<bool>();
      break;
    case SettingKey::DetectConversationsDuration:
      s.detectConversationsDuration = setting.as<std::uint8_t>();
      break;
    case SettingKey::NoiseControlOneEarbud:
      s.noiseControlOneEarbud = setting.as<bool>();
      break;
    case SettingKey::AmbientCustom:
      s.ambientCustom = setting.as<buds_core::AmbientCustom>();
      break;
    case SettingKey::Sidetone:
      s.sidetone = setting.as<bool>();
      break;
    case SettingKey::AmbientDuringCalls:
      s.ambientDuringCalls = setting.as<bool>();
      break;
    case SettingKey::SeamlessConnection:
      s.seamlessConnection = setting.as<bool>();
      break;
  }
}

bool battery_block_differs(const EarbudsState& a, const EarbudsState& b) {
  return a.battery != b.battery || a.placement != b.placement || a.charging != b.charging;
}

// Both arguments are copies, so copying b's mode into a makes a change of listening mode alone
// compare equal. For example, when only the mode changed this returns false, and set_state sends
// no full status for it.
bool settings_other_than_mode_differ(EarbudsSettings a, EarbudsSettings b) {
  a.listeningMode = b.listeningMode;
  return a != b;
}

}  // namespace

EarbudsProtocol::EarbudsProtocol(buds_core::BudsModel model, EarbudsState state, bool announces_status)
    : capabilities_(buds_core::Capabilities::for_model(model)),
      state_(std::move(state)),
      announces_status_(announces_status) {}

bool EarbudsProtocol::reports_noise_controls() const { return capabilities_.has(Feature::NoiseControl); }

bool EarbudsProtocol::reports_firmware() const {
  // Firmware is reported only when the model has the feature and at least one earbud's version is
  // set.
  return capabilities_.has(Feature::FirmwareVersion) && (state_.firmware.left || state_.firmware.right);
}

Frame EarbudsProtocol::extended_status() const {
  // A configured device code, when set, takes the place of the model's own in the full status.
  return reports::extended_status(model(), state_, device_code_.value_or(device_code(model())));
}

std::vector<Frame> EarbudsProtocol::on_open() const {
  std::vector<Frame> out;
  // The full status, when announced, goes out before the version info; with neither, opening a
  // channel sends nothing.
  if (announces_status_) out.push_back(extended_status());
  if (reports_firmware()) out.push_back(reports::version_info(state_.firmware));
  return out;
}

bool EarbudsProtocol::accepts(const Setting& setting) const {
  const auto& caps = capabilities_;
  // The bound shared by the conversation-detection duration and the three ambient-customisation
  // values: 0 to 2.
  const auto small = [](std::uint8_t v) { return v <= 2; };
  switch (setting.key()) {
    case SettingKey::ListeningMode:
      return contains(caps.listeningModes, setting.as<buds_core::ListeningMode>());
    case SettingKey::AncLevel:
      // ancLevels is a count, so with 3 levels the values 0, 1 and 2 are taken and 3 is refused; a
      // model without a count takes no level.
      return caps.has(Feature::AncLevel) && caps.ancLevels && setting.as<std::uint8_t>() < *caps.ancLevels;
    case SettingKey::AmbientVolume:
      return caps.has(Feature::AmbientVolume) && caps.ambientVolumeMax &&
             setting.as<std::uint8_t>() <= *caps.ambientVolumeMax;
    case SettingKey::Equalizer:
      return contains(caps.eqPresets, setting.as<buds_core::EqualizerPreset>());
    case SettingKey::TouchLock:
      return caps.has(Feature::TouchLock);
    case SettingKey::TouchHold: {
      const auto pair = setting.as<buds_core::TouchHoldPair>();
      return contains(caps.touchActions, pair.left) && contains(caps.touchActions, pair.right);
    }
    case SettingKey::DetectConversations:
      return caps.has(Feature::DetectConversations);
    case SettingKey::DetectConversationsDuration:
      return caps.has(Feature::DetectConversations) && small(setting.as<std::uint8_t>());
    case SettingKey::NoiseControlOneEarbud:
      return caps.has(Feature::NoiseControlOneEarbud);
    case SettingKey::AmbientCustom: {
      const auto custom = setting.as<buds_core::AmbientCustom>();
      return caps.has(Feature::AmbientCustomize) && small(custom.left) && small(custom.right) &&
             small(custom.tone);
    }
    case SettingKey::Sidetone:
      return caps.has(Feature::Sidetone);
    case SettingKey::AmbientDuringCalls:
      return caps.has(Feature::AmbientDuringCalls);
    case SettingKey::SeamlessConnection:
      return caps.has(Feature::SeamlessConnection);
  }
  return false;
}

std::vector<Frame> EarbudsProtocol::handle(const Frame& frame) {
  const auto command = read_command(frame);
  // A status request is answered with the full status alone; a command that is neither a status
  // request nor a setting gets no frame, not even an acknowledgement.
  if (std::holds_alternative<StatusRequest>(command)) return {extended_status()};
  if (const auto* setting = std::get_if<SettingCommand>(&command)) return handle_setting(*setting);
  return {};
}

std::vector<Frame> EarbudsProtocol::handle_setting(const SettingCommand& command) {
  const auto id = buds_core::command_id_for(command.key);
  const auto instead = std::find_if(applies_instead_.begin(), applies_instead_.end(),
                                    [&](const Setting& s) { return s.key() == command.key; });
  // A substitute counts only when the command's own payload read as a setting and the model takes
  // the substitute; otherwise the command is judged on its own value.
  const bool replaced = command.setting && instead != applies_instead_.end() && accepts(*instead);
  // A null applied setting means the payload was unreadable, so nothing is stored and the
  // acknowledgement repeats the current value.
  const auto* applied = replaced ? &*instead : command.setting ? &*command.setting : nullptr;
  const bool taken = applied && accepts(*applied);
  const auto old_mode = state_.settings.listeningMode;
  if (taken) store(*applied, command.gestures, state_.settings);

  std::vector<Frame> out;
  if (command.key == SettingKey::ListeningMode && capabilities_.noiseAck == buds_core::NoiseAck::Receipt) {
    // These earbuds only confirm receipt; the noise-control report tells what they applied.
    out.push_back(reports::ack(id, {}));
  } else if (taken && !replaced) {
    // Only a command taken as asked echoes its own payload; a replaced or refused one falls
    // through to the current value below.
    out.push_back(reports::ack(id, command.payload));
  } else {
    out.push_back(reports::ack(id, current_payload(command.key, state_.settings)));
  }
  // On a Receipt model the report follows every listening-mode command, even one that changed
  // nothing, since the empty acknowledgement carries no value; on other models it follows only a
  // real change of mode.
  if (command.key == SettingKey::ListeningMode && reports_noise_controls() &&
      (state_.settings.listeningMode != old_mode || capabilities_.noiseAck == buds_core::NoiseAck::Receipt)) {
    out.push_back(reports::noise_controls(state_.settings.listeningMode));
  }
  return out;
}

std::vector<Frame> EarbudsProtocol::set_state(const EarbudsState& state) {
  const auto old = std::exchange(state_, state);
  std::vector<Frame> out;
  // Reports go out in a fixed order: status, noise controls, full status, version info. A mode
  // change on a model without noise control yields no frame, because the full-status check leaves
  // the mode out.
  if (battery_block_differs(old, state_)) out.push_back(reports::status(model(), state_));
  if (old.settings.listeningMode != state_.settings.listeningMode && reports_noise_controls()) {
    out.push_back(reports::noise_controls(state_.settings.listeningMode));
  }
  if (settings_other_than_mode_differ(old.settings, state_.settings)) {
    out.push_back(extended_status());
  }
  if (old.firmware != state_.firmware && reports_firmware())
    out.push_back(reports::version_info(state_.firmware));
  return out;
}

}  // namespace simulator
