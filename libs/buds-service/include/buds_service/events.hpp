#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "buds_automation/handoff.hpp"
#include "buds_bluetooth/types.hpp"
#include "buds_core/capabilities.hpp"
#include "buds_core/enum_names.hpp"
#include "buds_core/state.hpp"
#include "buds_service/error.hpp"
#include "buds_service/json.hpp"
#include "buds_service/settings.hpp"
#include "buds_service/snapshot.hpp"
#include "buds_service/status.hpp"

namespace buds_service {

// The part of the earbuds a battery level belongs to.
enum class BatteryPart : std::uint8_t { Left, Right, Case };

// The tag of Notice, in the order of its alternatives.
enum class NoticeKind : std::uint8_t { LowBattery, Connected, Released, SuggestConnect };

// The tag of AppEvent, in the order of its alternatives; the wire name is the event's "type".
enum class AppEventKind : std::uint8_t {
  Snapshot,
  AdapterChanged,
  DevicesChanged,
  LinkChanged,
  ControlChanged,
  DeviceStateChanged,
  AudioChanged,
  HandoffProgress,
  ReleaseChanged,
  OperationChanged,
  SettingsChanged,
  Error,
  Notice,
};

}  // namespace buds_service

template <>
struct buds_core::EnumNames<buds_service::BatteryPart> {
  static constexpr std::array<std::string_view, 3> wire{"left", "right", "case"};
  static constexpr std::array<std::string_view, 3> debug{"Left", "Right", "Case"};
};

template <>
struct buds_core::EnumNames<buds_service::NoticeKind> {
  static constexpr std::array<std::string_view, 4> wire{"lowBattery", "connected", "released",
                                                        "suggestConnect"};
  static constexpr std::array<std::string_view, 4> debug{"LowBattery", "Connected", "Released",
                                                         "SuggestConnect"};
};

template <>
struct buds_core::EnumNames<buds_service::AppEventKind> {
  static constexpr std::array<std::string_view, 13> wire{
      "snapshot",           "adapterChanged", "devicesChanged",  "linkChanged",    "controlChanged",
      "deviceStateChanged", "audioChanged",   "handoffProgress", "releaseChanged", "operationChanged",
      "settingsChanged",    "error",          "notice"};
  static constexpr std::array<std::string_view, 13> debug{
      "Snapshot",           "AdapterChanged", "DevicesChanged",  "LinkChanged",    "ControlChanged",
      "DeviceStateChanged", "AudioChanged",   "HandoffProgress", "ReleaseChanged", "OperationChanged",
      "SettingsChanged",    "Error",          "Notice"};
};

namespace buds_service {

// A message for the user that the shell may turn into a system notification.
struct Notice {
  struct LowBattery {
    BatteryPart part = BatteryPart::Left;
    std::uint8_t level = 0;  // percent
    friend bool operator==(const LowBattery&, const LowBattery&) = default;
  };
  struct Connected {
    std::string name;
    bool control = false;  // whether the controls are open
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  struct Released {
    bool verified = false;
    friend bool operator==(const Released&, const Released&) = default;
  };
  struct SuggestConnect {
    std::string app;  // the meeting application's entry
    friend bool operator==(const SuggestConnect&, const SuggestConnect&) = default;
  };

  using Value = std::variant<LowBattery, Connected, Released, SuggestConnect>;
  Value value;

  template <typename T>
  requires std::constructible_from<Value, T&&> Notice(T&& alternative)
      : value(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  [[nodiscard]] NoticeKind kind() const noexcept { return static_cast<NoticeKind>(value.index()); }

  friend bool operator==(const Notice&, const Notice&) = default;
};

// The payloads of the service's events, one per AppEventKind.
namespace app_event {

// Never broadcast by the service: the shell wraps a full snapshot in it.
struct Snapshot {
  buds_service::Snapshot snapshot;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct AdapterChanged {
  buds_bluetooth::AdapterState state;
  friend bool operator==(const AdapterChanged&, const AdapterChanged&) = default;
};
struct DevicesChanged {
  std::vector<DeviceSummary> devices;
  std::optional<std::string> selected;
  friend bool operator==(const DevicesChanged&, const DevicesChanged&) = default;
};
struct LinkChanged {
  LinkState link = LinkState::Unknown;
  friend bool operator==(const LinkChanged&, const LinkChanged&) = default;
};
struct ControlChanged {
  ControlStatus status;
  friend bool operator==(const ControlChanged&, const ControlChanged&) = default;
};
struct DeviceStateChanged {
  std::optional<buds_core::DeviceState> device;
  std::optional<buds_core::Capabilities> capabilities;
  std::vector<buds_core::StateField> fields;
  friend bool operator==(const DeviceStateChanged&, const DeviceStateChanged&) = default;
};
struct AudioChanged {
  AudioStatus status;
  friend bool operator==(const AudioChanged&, const AudioChanged&) = default;
};
struct HandoffProgress {
  buds_automation::HandoffProgress progress;
  friend bool operator==(const HandoffProgress&, const HandoffProgress&) = default;
};
struct ReleaseChanged {
  bool released_to_phone = false;
  std::optional<Suppression> suppression;
  friend bool operator==(const ReleaseChanged&, const ReleaseChanged&) = default;
};
struct OperationChanged {
  std::optional<Operation> operation;
  friend bool operator==(const OperationChanged&, const OperationChanged&) = default;
};
struct SettingsChanged {
  AppSettings settings;
  friend bool operator==(const SettingsChanged&, const SettingsChanged&) = default;
};
struct Error {
  ServiceError error;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Notice {
  buds_service::Notice notice;
  friend bool operator==(const Notice&, const Notice&) = default;
};

}  // namespace app_event

// One change of the service's state, as its subscribers receive it.
struct AppEvent {
  using Value = std::variant<app_event::Snapshot, app_event::AdapterChanged, app_event::DevicesChanged,
                             app_event::LinkChanged, app_event::ControlChanged, app_event::DeviceStateChanged,
                             app_event::AudioChanged, app_event::HandoffProgress, app_event::ReleaseChanged,
                             app_event::OperationChanged, app_event::SettingsChanged, app_event::Error,
                             app_event::Notice>;
  Value value;

  template <typename T>
  requires std::constructible_from<Value, T&&> AppEvent(T&& alternative)
      : value(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  [[nodiscard]] AppEventKind kind() const noexcept { return static_cast<AppEventKind>(value.index()); }

  friend bool operator==(const AppEvent&, const AppEvent&) = default;
};

// Tagged by "kind": {"kind":"lowBattery","part":"case","level":12}, ...
void to_json(Json& json, const Notice& notice);

// The event's "payload" value: the same form the matching snapshot key holds.
[[nodiscard]] Json serialize_event_payload(const AppEvent& event);

// The event as the windows receive it: {"type": wire name, "payload": value}.
[[nodiscard]] Json serialize_event(const AppEvent& event);

}  // namespace buds_service
