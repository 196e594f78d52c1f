/*
 * Keeps the device's last reported battery, settings, firmware and model, plus the setting writes
 * still waiting to be confirmed. DeviceState::apply takes one decoded message and the model's
 * capabilities. It updates the stored fields and returns an ApplyResult that names the state
 * fields that changed and the pending writes that were resolved. begin records a write before it
 * is sent, keeping at most one pending entry per setting kind, and withdraw and find_pending look
 * that entry up by kind. A report confirms a pending write once the stored state shows its value;
 * an acknowledgement confirms it by matching the sent payload.
 */
#include "buds_core/state.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "buds_core/commands.hpp"
#include "buds_core/models.hpp"

namespace buds_core {
namespace {

void add(ApplyResult& result, StateField field) { result.changed.add(field); }

// Calls `f` with the state field that a setting kind is compared with and written to.
template <typename F>
decltype(auto) with_field(DeviceSettings& s, SettingKey key, F&& f) {
  // Both lambdas passed here return bool from every branch, which decltype(auto) needs to deduce a
  // single return type. SeamlessConnection, and any key value outside the listed cases, leaves the
  // switch and reaches the final return.
  switch (key) {
    case SettingKey::ListeningMode:
      return f(s.listeningMode);
    case SettingKey::AncLevel:
      return f(s.ancLevel);
    case SettingKey::AmbientVolume:
      return f(s.ambientVolume);
    case SettingKey::Equalizer:
      return f(s.equalizer);
    case SettingKey::TouchLock:
      return f(s.touchLocked);
    case SettingKey::TouchHold:
      return f(s.touchHold);
    case SettingKey::DetectConversations:
      return f(s.detectConversations);
    case SettingKey::DetectConversationsDuration:
      return f(s.detectConversationsDuration);
    case SettingKey::NoiseControlOneEarbud:
      return f(s.noiseControlOneEarbud);
    case SettingKey::AmbientCustom:
      return f(s.ambientCustom);
    case SettingKey::Sidetone:
      return f(s.sidetone);
    case SettingKey::AmbientDuringCalls:
      return f(s.ambientDuringCalls);
    case SettingKey::SeamlessConnection:
      break;
  }
  return f(s.seamlessConnection);
}

// The state field is present and holds the setting's value.
[[nodiscard]] bool shows(DeviceSettings& s, const Setting& setting) {
  return with_field(s, setting.key(), [&](auto& field) {
    using T = typename std::remove_reference_t<decltype(field)>::value_type;
    // An absent field never matches, so a pending write stays pending until a report has filled
    // that field. T is the optional's value type, so as<T> reads the setting as the field's own
    // type.
    return field.has_value() && *field == setting.as<T>();
  });
}

// Stores the setting's value; true when that changed the state.
bool store(DeviceSettings& s, const Setting& setting) {
  return with_field(s, setting.key(), [&](auto& field) {
    using T = typename std::remove_reference_t<decltype(field)>::value_type;
    const auto& value = setting.as<T>();
    // Writing an equal value counts as no change, so the caller raises no flag for it.
    if (field.has_value() && *field == value) return false;
    field = value;
    return true;
  });
}

// The field a confirmed change of the kind reports.
[[nodiscard]] StateField field_for(SettingKey key) {
  // Listening mode and equalizer have their own change flags, as in apply's report handling; every
  // other kind shares Settings.
  switch (key) {
    case SettingKey::ListeningMode:
      return StateField::ListeningMode;
    case SettingKey::Equalizer:
      return StateField::Equalizer;
    default:
      return StateField::Settings;
  }
}

// Replaces `stored` with the reported value when there is one; true when that changed it.
template <typename T>
bool replace(std::optional<T>& stored, const std::optional<T>& reported) {
  // An absent reported value keeps the last known value instead of clearing it.
  if (!reported || stored == reported) return false;
  stored = reported;
  return true;
}

// Field by field rather than through a copy of the block: this runs for every report.
template <typename Report>
void update_battery(BatteryState& battery, const Report& report, ApplyResult& result) {
  bool changed = false;
  const auto set = [&changed]<typename T>(T& stored, const T& reported) {
    if (stored != reported) {
      stored = reported;
      changed = true;
    }
  };
  set(battery.left, report.left);
  set(battery.right, report.right);
  // A report without a case level keeps the stored level but sets caseIsCurrent to false, so the
  // level is kept and marked stale.
  if (report.case_) set(battery.case_, report.case_);
  set(battery.caseIsCurrent, report.case_.has_value());
  set(battery.charging, report.charging);
  set(battery.placementLeft, std::optional(report.placementLeft));
  set(battery.placementRight, std::optional(report.placementRight));
  if (changed) add(result, StateField::Battery);
}

}  // namespace

// Status touches only the battery. ExtendedStatus and NoiseControls update settings and then
// recheck pending writes. Ack resolves one pending write by its command id, and VersionInfo
// updates the firmware. Any other message kind matches no branch and changes nothing.
ApplyResult DeviceState::apply(const Message& message, const Capabilities& capabilities) {
  ApplyResult result;

  // Pending settings the reported state now shows are confirmed.
  const auto recheck_pending = [&] {
    bool removed = false;
    // Each pending entry that the settings now show is removed and reported Confirmed, in pending
    // order. Pending is flagged once no matter how many entries were removed.
    std::erase_if(pending, [&](const PendingSetting& p) {
      if (!shows(settings, p.setting)) return false;
      result.resolutions.push_back(Resolution{ResolutionOutcome::Confirmed, p.setting});
      removed = true;
      return true;
    });
    if (removed) add(result, StateField::Pending);
  };

  std::visit(
      [&]<typename M>(const M& m) {
        if constexpr (std::is_same_v<M, messages::Status>) {
          update_battery(battery, m, result);
        } else if constexpr (std::is_same_v<M, messages::ExtendedStatus>) {
          update_battery(battery, m, result);
          if (replace(settings.listeningMode, m.listeningMode)) add(result, StateField::ListeningMode);
          if (replace(settings.equalizer, m.equalizer)) add(result, StateField::Equalizer);
          bool changed = false;
          changed |= replace(settings.ancLevel, m.ancLevel);
          changed |= replace(settings.ambientVolume, m.ambientVolume);
          changed |= replace(settings.touchLocked, m.touchLocked);
          changed |= replace(settings.touchGestures, m.touchGestures);
          // The report carries touchHold as a plain value, so wrapping it makes it always count as
          // reported.
          changed |= replace(settings.touchHold, std::optional<TouchHoldPair>(m.touchHold));
          changed |= replace(settings.detectConversations, m.detectConversations);
          changed |= replace(settings.detectConversationsDuration, m.detectConversationsDuration);
          changed |= replace(settings.noiseControlOneEarbud, m.noiseControlOneEarbud);
          changed |= replace(settings.ambientCustom, m.ambientCustom);
          changed |= replace(settings.sidetone, m.sidetone);
          changed |= replace(settings.ambientDuringCalls, m.ambientDuringCalls);
          changed |= replace(settings.seamlessConnection, m.seamlessConnection);
          if (changed) add(result, StateField::Settings);
          // reportedModel is set only when the code maps to a known model other than the current
          // one. Nothing here clears it.
          if (m.deviceCode) {
            if (const auto reported = model_from_device_code(*m.deviceCode); reported && *reported != model) {
              reportedModel = reported;
            }
          }
          // Only the first ExtendedStatus raises Synchronized.
          if (!synchronized) {
            synchronized = true;
            add(result, StateField::Synchronized);
          }
          // Runs after every field is replaced, so writes are checked against the complete report.
          recheck_pending();
        } else if constexpr (std::is_same_v<M, messages::NoiseControls>) {
          // A NoiseControls message without a mode changes nothing and skips the pending recheck.
          if (!m.listeningMode) return;
          if (replace(settings.listeningMode, m.listeningMode)) add(result, StateField::ListeningMode);
          recheck_pending();
        } else if constexpr (std::is_same_v<M, messages::Ack>) {
          // Command ids with no setting kind are ignored.
          const auto key = setting_key_for_command(m.id);
          if (!key) return;
          const auto it = std::find_if(pending.begin(), pending.end(),
                                       [&](const PendingSetting& p) { return p.key() == *key; });
          // An ack with no pending write of its kind is dropped without setting unexpectedAck.
          if (it == pending.end()) return;
          // These earbuds acknowledge only receipt; the next report tells the mode.
          if (*key == SettingKey::ListeningMode && capabilities.noiseAck == NoiseAck::Receipt) return;

          // The ack confirms when its data starts with the sent payload, and trailing bytes are
          // allowed. Example: sent 02 with ack data 02 05 confirms; empty ack data does not.
          const bool confirms = m.data.size() >= it->payload.size() &&
                                std::equal(it->payload.begin(), it->payload.end(), m.data.begin());
          if (confirms) {
            Setting setting = it->setting;
            pending.erase(it);
            // The requested value is stored now rather than waiting for a report. Its field flag
            // is raised only if the value differs.
            if (store(settings, setting)) add(result, field_for(setting.key()));
            add(result, StateField::Pending);
            result.resolutions.push_back(Resolution{ResolutionOutcome::Confirmed, std::move(setting)});
            return;
          }
          // A listening-mode ack whose first byte is a mode index up to Adaptive's means another
          // mode was applied. The pending write is dropped, the reported mode is stored, and the
          // OtherValue resolution carries the requested setting.
          if (*key == SettingKey::ListeningMode && !m.data.empty() &&
              m.data[0] <= enum_index(ListeningMode::Adaptive)) {
            Setting requested = it->setting;
            pending.erase(it);
            if (replace(settings.listeningMode, std::optional(static_cast<ListeningMode>(m.data[0])))) {
              add(result, StateField::ListeningMode);
            }
            add(result, StateField::Pending);
            result.resolutions.push_back(Resolution{ResolutionOutcome::OtherValue, std::move(requested)});
            return;
          }
          // The pending write is kept, so a later report can still confirm it.
          result.unexpectedAck = true;
        } else if constexpr (std::is_same_v<M, messages::VersionInfo>) {
          // A message with neither side's version leaves the stored firmware unchanged.
          if (!m.left && !m.right) return;
          FirmwareVersions next{m.left, m.right};
          if (firmware != next) {
            firmware = std::move(next);
            add(result, StateField::Firmware);
          }
        }
      },
      message);
  return result;
}

// Any earlier pending write of the same kind is dropped without a resolution, so each kind has at
// most one entry and the newest one is last.
void DeviceState::begin(Setting setting, std::vector<std::uint8_t> payload) {
  const auto key = setting.key();
  std::erase_if(pending, [&](const PendingSetting& p) { return p.key() == key; });
  pending.push_back(PendingSetting{std::move(payload), std::move(setting)});
}

// Removes the entry and moves it out. No resolution or change flag is produced.
std::optional<PendingSetting> DeviceState::withdraw(SettingKey key) {
  const auto it =
      std::find_if(pending.begin(), pending.end(), [&](const PendingSetting& p) { return p.key() == key; });
  if (it == pending.end()) return std::nullopt;
  PendingSetting removed = std::move(*it);
  pending.erase(it);
  return removed;
}

// The pointer stays valid only until pending is next changed by apply, begin or withdraw.
const PendingSetting* DeviceState::find_pending(SettingKey key) const {
  const auto it =
      std::find_if(pending.begin(), pending.end(), [&](const PendingSetting& p) { return p.key() == key; });
  return it == pending.end() ? nullptr : &*it;
}

}  // namespace buds_core
