/*
 * Creates the service and serves short reads and updates of its one shared state record. `start`
 * loads the settings and known earbuds, fills the state and recovery tuning, then spawns tasks
 * that pump the Bluetooth back-end events and the audio changes. Most other functions are single
 * holds of `Inner::locked`: they either copy values out (snapshot, settings, rule context) or
 * store a value and queue its event in the same hold, so subscribers see events in store order.
 * The release state is derived from the pause, the manual-close deadline and the attempt count.
 * Settings and known earbuds are saved outside the lock through `persist`.
 */
#include "buds_service/service.hpp"

#include <algorithm>
#include <cassert>
#include <functional>
#include <utility>

#include "buds_core/models.hpp"
#include "service_state.hpp"
#include "service_tasks.hpp"

namespace buds_service {

namespace {

// Given to the windows in `PlatformInfo` and returned with ReleaseUnsupported when the link cannot
// be dropped.
constexpr std::string_view kManualReleaseSteps =
    "Open System Settings \u203a Bluetooth, click (i) next to your earbuds, and choose Disconnect. Your "
    "pairing stays intact.";

// A preferred device that is not an address is no preference: it never reaches a back end.
std::optional<std::string> checked_device_id(const std::optional<std::string>& text) {
  // Text that fails to parse becomes no preference. Text that parses is kept in the form
  // `DeviceId::text` gives, the same form the device list compares with.
  if (!text) return std::nullopt;
  auto id = buds_bluetooth::discovery::DeviceId::parse(*text);
  if (!id) return std::nullopt;
  return id->text();
}

// A pointer to a `SettingsStore` save member that takes a callback producing the record to write.
template <class T>
using SaveCurrent = std::expected<void, IoError> (SettingsStore::*)(const std::function<T()>&) const;

// The record is copied under the state lock once the save's turn has come, so the newest one is
// always written last, and the lock is never held across the write: a save waits for the disk.
template <class T>
void persist(Inner& in, SaveCurrent<T> save, T ServiceState::*record,
             fmt::format_string<const IoError&> failure) {
  // The lock is taken only when the store calls `copy`, inside `save`, not before the call.
  const auto copy = [&] { return in.locked([&](const ServiceState& state) { return state.*record; }); };
  auto saved = std::invoke(save, in.config.settings, copy);
  // A failed save is only logged: the state keeps the new value and the caller is not told.
  if (!saved) in.logger.warn(kServiceTarget, runtime::msg(failure, saved.error()));
}

}  // namespace

Service Service::start(runtime::Runtime& rt, runtime::Logger logger,
                       std::shared_ptr<buds_bluetooth::BluetoothBackend> bluetooth,
                       std::shared_ptr<buds_audio::AudioBackend> audio, ServiceConfig config,
                       diagnostics::DiagnosticsBuffer diagnostics) {
  AppSettings settings = config.settings.load();
  settings.preferred_device = checked_device_id(settings.preferred_device);
  std::vector<KnownDevice> known = config.settings.load_known_devices();

  auto inner = std::make_shared<Inner>(rt, std::move(logger), std::move(config), std::move(bluetooth),
                                       std::move(audio), std::move(diagnostics));
  {
    ServiceState& state = inner->state;
    const ServiceTuning& tuning = inner->config.tuning;
    state.known_devices = std::move(known);
    // The preferred device becomes the selection, and the pause is read from the settings, so a
    // release pause lasts across restarts.
    state.selected = settings.preferred_device;
    state.released_to_phone = settings.released_to_phone;
    state.settings = std::move(settings);
    state.recovery.base_delay = tuning.recovery_base_delay;
    state.recovery.max_delay = tuning.recovery_max_delay;
    state.recovery.max_attempts = tuning.recovery_max_attempts;
    state.recovery.suppression_window = tuning.suppression_window;
    // Seeded without publishing, so the first `publish_release_if_changed` compares against the
    // real starting state.
    state.release_published = release_state_at(state, runtime::Clock::now());
  }

  Service service(std::move(inner));
  // Both receivers are created in `start` before either task is spawned; each task captures its
  // own copy of the service, which shares `Inner`.
  auto backend_events = service.inner().bluetooth->subscribe();
  auto audio_changes = service.inner().audio.backend()->subscribe();
  runtime::spawn(
      rt,
      [service, rx = std::make_shared<runtime::BroadcastReceiver<buds_bluetooth::BackendEvent>>(
                    std::move(backend_events))]() -> asio::awaitable<void> {
        co_await pump_backend_events(service, std::move(*rx));
      },
      "pump_backend_events");
  runtime::spawn(
      rt,
      [service, rx = std::make_shared<runtime::BroadcastReceiver<buds_audio::AudioChange>>(
                    std::move(audio_changes))]() -> asio::awaitable<void> {
        co_await watch_audio_changes(service, std::move(*rx));
      },
      "watch_audio_changes");
  return service;
}

runtime::BroadcastReceiver<AppEvent> Service::subscribe() const { return inner_->events.subscribe(); }

void Service::emit(AppEvent event) const {
  // The state mutex is not recursive: calling `emit` inside a hold would lock it twice, so the
  // debug check stops that first.
  assert(state_lock_depth == 0 && "emit takes the state lock itself");
  // Queued in a hold of its own, so it takes its place among the stores' events.
  inner_->locked([&](ServiceState&) { inner_->publish(std::move(event)); });
}

std::optional<Suppression> suppression_at(const ServiceState& state, runtime::Clock::time_point now) {
  // Order decides the reason: the pause wins over a manual-close deadline, which wins over
  // exhausted retries. Example: released with 6 of 6 attempts used gives ReleasedToPhone.
  if (state.released_to_phone) return Suppression::ReleasedToPhone;
  if (state.recovery.suppressed_until && now < *state.recovery.suppressed_until) {
    return Suppression::ManualDisconnect;
  }
  // With the default maximum of 6, attempt counts 0 through 5 still allow an attempt. At 6 a
  // recovery pass finds RetriesExhausted before it waits and ends.
  if (state.recovery.attempts >= state.recovery.max_attempts) return Suppression::RetriesExhausted;
  return std::nullopt;
}

// Computed at `now`, so ManualDisconnect can lapse with time alone, with no store to trigger an
// event.
app_event::ReleaseChanged release_state_at(const ServiceState& state, runtime::Clock::time_point now) {
  return app_event::ReleaseChanged{state.released_to_phone, suppression_at(state, now)};
}

void Inner::publish_release(ServiceState& held) const {
  held.release_published = release_state_at(held, runtime::Clock::now());
  publish(held.release_published);
}

void Inner::publish_release_if_changed(ServiceState& held) const {
  // Catches changes that publish nothing of their own, such as a deadline passing or an attempt
  // count reset.
  if (release_state_at(held, runtime::Clock::now()) != held.release_published) publish_release(held);
}

void reset_recovery_attempts(const Inner& inner, ServiceState& held) {
  // Example: after RetriesExhausted was published, the reset clears the suppression and a new
  // release state goes out. If nothing changes, nothing is sent.
  held.recovery.attempts = 0;
  inner.publish_release_if_changed(held);
}

PlatformInfo Service::platform() const {
  // Read without the state lock: the back-end handles are never changed after start.
  const auto& audio = *inner_->audio.backend();
  return PlatformInfo{
      .os = "macos",
      .bluetooth_backend = std::string(inner_->bluetooth->name()),
      .bluetooth = inner_->bluetooth->capabilities(),
      .audio_backend = std::string(audio.name()),
      .audio = audio.capabilities(),
      .manual_release_steps = std::string(kManualReleaseSteps),
  };
}

Snapshot Service::snapshot() const {
  Snapshot snapshot;
  // Taken before the hold because it reads no state. All state fields below come from one hold, so
  // the snapshot is consistent, and the suppression is judged at that moment.
  snapshot.platform = platform();
  inner_->locked([&](const ServiceState& state) {
    snapshot.adapter = state.adapter;
    snapshot.devices = summaries(state);
    snapshot.selected = state.selected;
    snapshot.link = state.link;
    snapshot.control = state.control;
    snapshot.device = state.device;
    snapshot.capabilities = state.capabilities;
    snapshot.audio = state.audio;
    snapshot.handoff = state.handoff;
    snapshot.released_to_phone = state.released_to_phone;
    snapshot.suppression = suppression_at(state, runtime::Clock::now());
    snapshot.operation = state.operation;
    snapshot.settings = state.settings;
    snapshot.last_error = state.last_error;
  });
  return snapshot;
}

AppSettings Service::settings() const {
  return inner_->locked([](const ServiceState& state) { return state.settings; });
}

AppSettings Service::update_settings(AppSettings settings) const {
  // The values the window may set are sanitized before the lock is taken; the fields the service
  // owns are taken from the state inside it.
  AppSettings sanitized = std::move(settings).sanitized();
  AppSettings stored = inner_->locked([&](ServiceState& state) {
    // A window sends back the whole record as it last saw it: the values the service keeps
    // itself come from the state, or an old copy would undo them.
    sanitized.released_to_phone = state.settings.released_to_phone;
    sanitized.routing_memory = state.settings.routing_memory;
    sanitized.anc_toggle_fallback = state.settings.anc_toggle_fallback;
    sanitized.preferred_device = state.settings.preferred_device;
    state.settings = sanitized;
    inner_->publish(app_event::SettingsChanged{state.settings});
    return state.settings;
  });
  // Saved after the event is queued: a save can wait for the disk, and a newer store's event must
  // not be passed by this one meanwhile.
  persist_settings();
  return stored;
}

void Service::persist_settings() const {
  persist(*inner_, &SettingsStore::save_current, &ServiceState::settings, "could not save settings: {}");
}

void Service::persist_known_devices() const {
  persist(*inner_, &SettingsStore::save_current_known_devices, &ServiceState::known_devices,
          "could not save known earbuds: {}");
}

std::string Service::export_diagnostics() const {
  return diagnostics::compose_report(snapshot(), inner_->diagnostics);
}

// A selection missing from the current device list is still returned, with an empty name.
std::optional<SelectedDevice> selected_in(const ServiceState& state) {
  if (!state.selected) return std::nullopt;
  SelectedDevice selected{*state.selected, {}};
  for (const auto& device : state.devices) {
    if (device.id.text() == *state.selected) {
      selected.name = device.name;
      break;
    }
  }
  return selected;
}

std::optional<SelectedDevice> Service::selected_device() const {
  return inner_->locked([](const ServiceState& state) { return selected_in(state); });
}

void Service::set_link(LinkState link) const {
  inner_->locked([&](ServiceState& state) {
    // Publishes only when the value changes. `set_control` and `set_operation` below publish on
    // every call.
    if (std::exchange(state.link, link) != link) inner_->publish(app_event::LinkChanged{state.link});
  });
}

void Service::set_control(ControlStatus status) const {
  inner_->locked([&](ServiceState& state) {
    state.control = std::move(status);
    inner_->publish(app_event::ControlChanged{state.control});
  });
}

void Service::set_operation(std::optional<Operation> operation) const {
  inner_->locked([&](ServiceState& state) {
    state.operation = operation;
    inner_->publish(app_event::OperationChanged{state.operation});
  });
}

app_event::DeviceStateChanged device_state_event(const ServiceState& state,
                                                 std::vector<buds_core::StateField> fields) {
  return app_event::DeviceStateChanged{state.device, state.capabilities, std::move(fields)};
}

void Service::emit_device_state(std::vector<buds_core::StateField> fields) const {
  inner_->locked(
      [&](const ServiceState& state) { inner_->publish(device_state_event(state, std::move(fields))); });
}

void Service::emit_release_state() const {
  inner_->locked([&](ServiceState& state) { inner_->publish_release(state); });
}

void log_error(const runtime::Logger& logger, const ServiceError& error) {
  logger.warn(kServiceTarget, std::string_view(error.message), runtime::field("code", error.kind),
              runtime::field("detail", error.detail));
}

void Service::report_error(ServiceError error) const {
  // Logged before the hold, so no logging happens under the lock.
  log_error(inner_->logger, error);
  inner_->locked([&](ServiceState& state) {
    state.last_error = std::move(error);
    inner_->publish(app_event::Error{*state.last_error});
  });
}

bool Service::has_live_control_status(std::string_view device_id) const {
  return inner_->locked([device_id](const ServiceState& state) {
    // Live only when all of these hold: the adapter is on, an open session for this device exists,
    // and its device state is synchronized.
    return state.adapter.kind() == buds_bluetooth::AdapterStateKind::PoweredOn && state.session &&
           state.session->device_id == device_id && state.control.kind() == ControlStatusKind::Open &&
           state.device && state.device->synchronized;
  });
}

buds_automation::RuleContext Service::rule_context() const {
  return inner_->locked([](const ServiceState& state) {
    return buds_automation::RuleContext{
        .released_to_phone = state.released_to_phone,
        .link_connected = state.link == LinkState::Connected,
        .control_open = state.session.has_value(),
        .busy = state.operation.has_value(),
        .earbuds_in_use = state.audio.earbuds_in_use,
    };
  });
}

void Service::step(buds_automation::StepId id, buds_automation::StepState step_state) const {
  inner_->locked([&](ServiceState& state) {
    // Without a handoff in progress the step is dropped and nothing is published.
    if (!state.handoff) return;
    state.handoff->set(id, std::move(step_state));
    inner_->publish(app_event::HandoffProgress{*state.handoff});
  });
}

// Returns the outcome unchanged, so a caller can wrap the run's result in one expression.
buds_automation::HandoffOutcome Service::finish(buds_automation::HandoffOutcome outcome) const {
  inner_->locked([&](ServiceState& state) {
    if (!state.handoff) return;
    state.handoff->finish(outcome);
    inner_->publish(app_event::HandoffProgress{*state.handoff});
  });
  return outcome;
}

std::vector<DeviceSummary> summaries(const ServiceState& state) {
  std::vector<DeviceSummary> result;
  result.reserve(state.devices.size());
  for (const auto& device : state.devices) {
    DeviceSummary summary;
    summary.id = device.id.text();
    summary.name = device.name;
    std::optional<buds_core::Identification> identification =
        buds_core::identify_model(device.name, device.uuids);
    // Name and UUIDs are tried first. The identification remembered for a known device is the
    // fallback, so a model stays named when the listing lacks the clues.
    if (!identification) {
      const auto known = std::find_if(state.known_devices.begin(), state.known_devices.end(),
                                      [&](const KnownDevice& k) { return k.id == device.id.text(); });
      if (known != state.known_devices.end()) identification = known->identification;
    }
    if (identification) {
      summary.model = identification->model;
      summary.model_name = std::string(buds_core::display_name(identification->model));
      summary.identified_by = identification->source;
      summary.tier = buds_core::Capabilities::for_model(identification->model).tier;
    }
    summary.connected = device.connected;
    // Compared with the stored preference; a missing preference marks no device preferred.
    summary.preferred = state.settings.preferred_device == summary.id;
    result.push_back(std::move(summary));
  }
  return result;
}

std::vector<Notice> low_battery_notices(ServiceState& state, std::uint8_t rearm_points) {
  std::vector<Notice> notices;
  const auto& notifications = state.settings.notifications;
  if (!notifications.low_battery || !state.device) return notices;
  const unsigned threshold = notifications.low_battery_threshold;
  // Example: a threshold of 20 with 10 rearm points gives 30. Level 20 warns once, 25 stays
  // warned, 31 re-arms. The cap keeps the sum within the byte range of a level.
  const unsigned rearm = std::min(threshold + rearm_points, 255U);
  const buds_core::BatteryState& battery = state.device->battery;

  struct Part {
    BatteryPart part;
    std::optional<std::uint8_t> level;
    bool charging;
    // A reference into the state, so the loop updates the stored warning flags directly.
    bool& warned;
  };
  const auto& charging = battery.charging;
  Part parts[] = {
      {BatteryPart::Left, battery.left, charging && charging->left, state.low_battery_warned.left},
      {BatteryPart::Right, battery.right, charging && charging->right, state.low_battery_warned.right},
      {BatteryPart::Case, battery.caseIsCurrent ? battery.case_ : std::nullopt, charging && charging->case_,
       state.low_battery_warned.case_},
  };
  for (Part& part : parts) {
    if (!part.level) continue;
    const unsigned level = *part.level;
    // Charging clears the warning at any level, so a part that drains again after charging warns
    // anew.
    if (part.charging) {
      part.warned = false;
    } else if (level <= threshold) {
      if (!part.warned) {
        part.warned = true;
        notices.emplace_back(Notice::LowBattery{part.part, *part.level});
      }
    } else if (level > rearm) {
      part.warned = false;
    }
  }
  return notices;
}

buds_automation::StepState route_state(const buds_audio::audio_routing::RouteResult& result) {
  using buds_audio::audio_routing::RouteResultKind;
  using buds_automation::StepState;
  // Maps each router result to the step shown in the handoff progress; only Done counts as done.
  switch (result.kind) {
    case RouteResultKind::Skipped:
      return StepState::Skipped{"turned off in settings"};
    case RouteResultKind::Done:
      return StepState::Done{};
    case RouteResultKind::AlreadySet:
      return StepState::Skipped{"already selected"};
    case RouteResultKind::LeftUserChoice:
      return StepState::Skipped{"you picked a different device; left unchanged"};
    case RouteResultKind::NotFound:
      return StepState::Warning{"audio device not found"};
    case RouteResultKind::Unsupported:
    case RouteResultKind::Failed:
      return StepState::Warning{result.detail};
  }
  // Reached only for a value outside the listed kinds; the router's detail is shown as a warning.
  return StepState::Warning{result.detail};
}

}  // namespace buds_service
