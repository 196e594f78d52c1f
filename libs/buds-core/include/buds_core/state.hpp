#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_core/capabilities.hpp"
#include "buds_core/enum_names.hpp"
#include "buds_core/messages.hpp"
#include "buds_core/setting.hpp"
#include "buds_core/types.hpp"

namespace buds_core {

struct BatteryState {
  std::optional<std::uint8_t> left{};
  std::optional<std::uint8_t> right{};
  // The last valid case level, kept when a report carries none.
  std::optional<std::uint8_t> case_{};
  // The last report carried a valid case level.
  bool caseIsCurrent = false;
  std::optional<Charging> charging{};
  std::optional<Placement> placementLeft{};
  std::optional<Placement> placementRight{};

  friend bool operator==(const BatteryState&, const BatteryState&) = default;
};

// Every setting the earbuds reported or confirmed; absent until then.
struct DeviceSettings {
  std::optional<ListeningMode> listeningMode{};
  std::optional<std::uint8_t> ancLevel{};
  std::optional<std::uint8_t> ambientVolume{};
  std::optional<EqualizerPreset> equalizer{};
  std::optional<bool> touchLocked{};
  std::optional<TouchGestures> touchGestures{};
  std::optional<TouchHoldPair> touchHold{};
  std::optional<bool> detectConversations{};
  std::optional<std::uint8_t> detectConversationsDuration{};
  std::optional<bool> noiseControlOneEarbud{};
  std::optional<AmbientCustom> ambientCustom{};
  std::optional<bool> sidetone{};
  std::optional<bool> ambientDuringCalls{};
  std::optional<bool> seamlessConnection{};

  friend bool operator==(const DeviceSettings&, const DeviceSettings&) = default;
};

struct FirmwareVersions {
  std::optional<std::string> left{};
  std::optional<std::string> right{};

  friend bool operator==(const FirmwareVersions&, const FirmwareVersions&) = default;
};

// A setting that was sent and is not yet confirmed, with the exact payload of its command.
struct PendingSetting {
  std::vector<std::uint8_t> payload{};
  Setting setting;

  [[nodiscard]] SettingKey key() const { return setting.key(); }

  friend bool operator==(const PendingSetting&, const PendingSetting&) = default;
};

// What one update changed.
enum class StateField : std::uint8_t {
  Battery,
  ListeningMode,
  Equalizer,
  Settings,
  Pending,
  Firmware,
  Synchronized
};

template <>
struct EnumNames<StateField> {
  static constexpr std::array<std::string_view, 7> wire{"battery", "listeningMode", "equalizer",   "settings",
                                                        "pending", "firmware",      "synchronized"};
  static constexpr std::array<std::string_view, 7> debug{
      "Battery", "ListeningMode", "Equalizer", "Settings", "Pending", "Firmware", "Synchronized"};
};

// The fields one update changed, each at most once, in the order the update reached them.
// Held inline: there are only seven fields, and an update happens for every received frame.
class StateFields {
 public:
  using value_type = StateField;
  using const_iterator = const StateField*;
  using iterator = const_iterator;

  StateFields() = default;
  StateFields(std::initializer_list<StateField> fields) {
    for (const auto field : fields) add(field);
  }

  // Appends the field unless it is already listed.
  void add(StateField field) {
    if (!contains(field)) fields_[size_++] = field;
  }
  [[nodiscard]] bool contains(StateField field) const { return std::find(begin(), end(), field) != end(); }

  [[nodiscard]] const StateField* begin() const { return fields_.data(); }
  [[nodiscard]] const StateField* end() const { return fields_.data() + size_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] StateField operator[](std::size_t i) const { return fields_[i]; }
  [[nodiscard]] std::vector<StateField> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const StateFields& a, const StateFields& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<StateField, enum_count<StateField>> fields_{};
  std::size_t size_ = 0;
};

enum class ResolutionOutcome : std::uint8_t {
  Confirmed,
  // The earbuds applied a different value than the one requested.
  OtherValue,
};

template <>
struct EnumNames<ResolutionOutcome> {
  static constexpr std::array<std::string_view, 2> wire{"confirmed", "otherValue"};
  static constexpr std::array<std::string_view, 2> debug{"Confirmed", "OtherValue"};
};

// How a pending setting was settled; `setting` is the value that was requested.
struct Resolution {
  ResolutionOutcome outcome = ResolutionOutcome::Confirmed;
  Setting setting;

  friend bool operator==(const Resolution&, const Resolution&) = default;
};

struct ApplyResult {
  StateFields changed{};
  // In the order the pending settings were settled; each removed its pending setting.
  std::vector<Resolution> resolutions{};
  // An acknowledgement named a pending setting but neither matched it nor reported a usable
  // mode: the caller should ask for a full status.
  bool unexpectedAck = false;

  friend bool operator==(const ApplyResult&, const ApplyResult&) = default;
};

// The last known state of one pair of earbuds while their control session is open.
struct DeviceState {
  BudsModel model = BudsModel::Buds;
  BatteryState battery{};
  DeviceSettings settings{};
  // In the order they were begun, at most one per kind.
  std::vector<PendingSetting> pending{};
  std::optional<FirmwareVersions> firmware{};
  // Set by the first extended status; never cleared.
  bool synchronized = false;
  // The model the earbuds' device code names, when it differs from `model`.
  std::optional<BudsModel> reportedModel{};

  explicit DeviceState(BudsModel session_model) : model(session_model) {}

  // Folds one received message into the state and reports what changed.
  [[nodiscard]] ApplyResult apply(const Message& message, const Capabilities& capabilities);

  // Records a setting about to be sent with its command payload, replacing a pending setting
  // of the same kind.
  void begin(Setting setting, std::vector<std::uint8_t> payload);

  // Drops the pending setting of this kind (its write failed or it was never confirmed) and
  // returns it; none when there was none.
  std::optional<PendingSetting> withdraw(SettingKey key);

  // The pending setting of this kind, if any.
  [[nodiscard]] const PendingSetting* find_pending(SettingKey key) const;

  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

}  // namespace buds_core
