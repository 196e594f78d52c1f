#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_audio/audio_capabilities.hpp"
#include "buds_audio/route_result.hpp"
#include "buds_automation/handoff.hpp"
#include "buds_bluetooth/types.hpp"
#include "buds_core/capabilities.hpp"
#include "buds_core/state.hpp"
#include "buds_core/types.hpp"
#include "buds_service/error.hpp"
#include "buds_service/json.hpp"
#include "buds_service/settings.hpp"
#include "buds_service/status.hpp"

namespace buds_service {

// One entry of the device list.
struct DeviceSummary {
  std::string id;
  std::string name;
  std::optional<buds_core::BudsModel> model;
  // The model's display name.
  std::optional<std::string> model_name;
  std::optional<buds_core::IdentificationSource> identified_by;
  std::optional<buds_core::Tier> tier;
  // Always set by the service, from the paired device's connected flag.
  std::optional<bool> connected;
  // This device is the settings' preferredDevice.
  bool preferred = false;

  friend bool operator==(const DeviceSummary&, const DeviceSummary&) = default;
};

// What the front end needs to know about the platform.
struct PlatformInfo {
  std::string os;
  std::string bluetooth_backend;
  buds_bluetooth::BluetoothCapabilities bluetooth;
  std::string audio_backend;
  buds_audio::AudioCapabilities audio;
  std::string manual_release_steps;

  friend bool operator==(const PlatformInfo&, const PlatformInfo&) = default;
};

// The results of the last routing or restore for the default output and input.
struct LastRoute {
  buds_audio::audio_routing::RouteResult output;
  buds_audio::audio_routing::RouteResult input;

  friend bool operator==(const LastRoute&, const LastRoute&) = default;
};

// What the service knows about the earbuds as an audio device. Equality is the test for sending
// audioChanged: route results compare by variant and, where they carry one, by detail.
struct AudioStatus {
  bool earbuds_present = false;
  bool output_is_earbuds = false;
  bool input_is_earbuds = false;
  // None when not known.
  std::optional<bool> earbuds_in_use;
  // None before the first routing or restore.
  std::optional<LastRoute> last_route;
  // The audio back end's error text when the last refresh could not list the devices.
  std::optional<std::string> error;

  friend bool operator==(const AudioStatus&, const AudioStatus&) = default;
};

// The whole service state for the front end, at one moment.
struct Snapshot {
  PlatformInfo platform;
  buds_bluetooth::AdapterState adapter = buds_bluetooth::AdapterState::unknown();
  std::vector<DeviceSummary> devices;
  std::optional<std::string> selected;
  LinkState link = LinkState::Unknown;
  ControlStatus control;
  std::optional<buds_core::DeviceState> device;
  std::optional<buds_core::Capabilities> capabilities;
  AudioStatus audio;
  std::optional<buds_automation::HandoffProgress> handoff;
  bool released_to_phone = false;
  std::optional<Suppression> suppression;
  std::optional<Operation> operation;
  AppSettings settings;
  std::optional<ServiceError> last_error;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

void to_json(Json& json, const DeviceSummary& summary);
void to_json(Json& json, const PlatformInfo& platform);
void to_json(Json& json, const LastRoute& route);
void to_json(Json& json, const AudioStatus& status);
void to_json(Json& json, const Snapshot& snapshot);

// The "devices" value: the summaries in the service's order; [] when there are none.
[[nodiscard]] Json serialize_devices(const std::vector<DeviceSummary>& devices);

}  // namespace buds_service
