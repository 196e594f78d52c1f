#pragma once

// The service's shared part and its one state record. Private to the library (and its tests):
// every file of the service that works on the state includes it.

#include <cassert>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "buds_audio/audio_router.hpp"
#include "buds_automation/handoff.hpp"
#include "buds_bluetooth/backend.hpp"
#include "buds_bluetooth/transport.hpp"
#include "buds_bluetooth/types.hpp"
#include "buds_core/capabilities.hpp"
#include "buds_core/models.hpp"
#include "buds_core/setting.hpp"
#include "buds_core/state.hpp"
#include "buds_service/diagnostics.hpp"
#include "buds_service/error.hpp"
#include "buds_service/events.hpp"
#include "buds_service/known_devices.hpp"
#include "buds_service/service.hpp"
#include "buds_service/settings.hpp"
#include "buds_service/snapshot.hpp"
#include "buds_service/status.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/gate.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace buds_service {

inline constexpr std::string_view kServiceTarget = "buds_service::service";
// Completions kept for refreshes that wait on a newer one; one that falls behind only looks again.
inline constexpr std::size_t kRefreshCompletions = 16;

// The open control session; at most one exists.
struct Session {
  // The earbuds the channel belongs to, in DeviceId form.
  std::string device_id;
  // When the reader last asked for full status on its own; none at opening.
  std::optional<runtime::Clock::time_point> last_status_request;
  std::shared_ptr<buds_bluetooth::transport::ChannelWriter> writer;
  // Every task of the session carries it and stops acting once the stored session has another.
  std::uint64_t generation = 0;
  // Set once the reader runs; dropping it lets the reader run on.
  std::optional<runtime::TaskHandle> reader;
  // The model is a guess until the earbuds report theirs.
  bool provisional = false;
  buds_core::BudsModel model = buds_core::BudsModel::Buds;
  // The framing chosen at open; both directions keep it, whatever model the earbuds report.
  bool legacy_framing = false;
};

// Back-off of control recovery and the hold on reopening after a close by hand.
struct Recovery {
  Duration base_delay = std::chrono::seconds(2);
  Duration max_delay = std::chrono::seconds(60);
  std::uint32_t max_attempts = 6;
  // Attempts made since the last reset.
  std::uint32_t attempts = 0;
  Duration suppression_window = std::chrono::seconds(30);
  // While it lies ahead, the controls are not reopened automatically.
  std::optional<runtime::Clock::time_point> suppressed_until;
};

// The wait before the next recovery attempt: the base delay doubled once per attempt made,
// never beyond the ceiling.
[[nodiscard]] Duration recovery_delay(const Recovery& recovery);

// A low-battery notice went out for the part and is not re-armed yet.
struct LowBatteryWarned {
  bool left = false;
  bool right = false;
  bool case_ = false;
};

struct ServiceState {
  AudioStatus audio;
  // The paired earbuds of the last refresh, in the back end's order.
  std::vector<buds_bluetooth::PairedDevice> devices;
  std::vector<KnownDevice> known_devices;
  AppSettings settings;
  // DeviceId text of the earbuds the service works with.
  std::optional<std::string> selected;
  std::optional<Session> session;
  // Present while a session exists.
  std::optional<buds_core::DeviceState> device;
  std::optional<buds_core::Capabilities> capabilities;
  std::optional<buds_automation::HandoffProgress> handoff;
  std::optional<ServiceError> last_error;
  buds_bluetooth::AdapterState adapter = buds_bluetooth::AdapterState::unknown();
  ControlStatus control;
  Recovery recovery;
  // The release pause; saved with the settings as releasedToPhone.
  bool released_to_phone = false;
  // The id of the newest sent, unconfirmed change per setting kind.
  std::map<buds_core::SettingKey, std::uint64_t> pending_ids;
  // Number of the newest control session; raised by one at each open.
  std::uint64_t generation = 0;
  // Counter the pending change ids are drawn from.
  std::uint64_t next_pending_id = 0;
  // A control-recovery task is running.
  bool recovery_scheduled = false;
  // Recovery was asked for while the task ran; the task makes another pass before it ends.
  bool recovery_requested = false;
  LowBatteryWarned low_battery_warned;
  LinkState link = LinkState::Unknown;
  std::optional<Operation> operation;

  // Refreshes that overlap store only a result newer than the one stored: each draws a number at
  // its start and merges its listing into the known earbuds, or stores or publishes its list,
  // only when no later-started refresh has done so yet.
  std::uint64_t device_refreshes_started = 0;
  std::uint64_t device_refresh_reconciled = 0;
  std::uint64_t device_refresh_stored = 0;
  // The newest refresh that completed (its link read, or its failure) and its result: a refresh
  // that a later-started one overtook answers with it once one numbered above its own is here.
  std::uint64_t device_refresh_completed = 0;
  std::expected<void, ServiceError> device_refresh_result;
  std::uint64_t audio_refreshes_started = 0;
  std::uint64_t audio_refresh_stored = 0;
  // Audio refreshes numbered up to this one began before a release found the link gone: an
  // earbuds' audio device they saw is no sign that the link came back.
  std::uint64_t audio_refresh_before_release = 0;

  // The release state the windows were last told of; a change that publishes nothing of its own
  // (an attempt count reset, the deadline passing) is compared with it.
  app_event::ReleaseChanged release_published;
  // Publishes the release state when the deadline of the user's close passes; a newer close
  // aborts it and sets its own.
  runtime::TaskHandle deadline_timer;
};

// The selected earbuds with the name the device list gives them, read from `state`.
[[nodiscard]] std::optional<SelectedDevice> selected_in(const ServiceState& state);

// The suppression at `now`, from the release pause and the recovery record.
[[nodiscard]] std::optional<Suppression> suppression_at(const ServiceState& state,
                                                        runtime::Clock::time_point now);

// The releaseChanged event for the state at `now`.
[[nodiscard]] app_event::ReleaseChanged release_state_at(const ServiceState& state,
                                                         runtime::Clock::time_point now);

// The deviceStateChanged event for `fields`, carrying the stored device state and capabilities.
[[nodiscard]] app_event::DeviceStateChanged device_state_event(const ServiceState& state,
                                                               std::vector<buds_core::StateField> fields);

// The warning every error reported to the user is logged with.
void log_error(const runtime::Logger& logger, const ServiceError& error);

// How many state locks the calling thread holds through `Inner::locked`: events are queued only
// while it is above zero, and the lock is never taken again while it is.
inline thread_local int state_lock_depth = 0;

struct Inner {
  Inner(runtime::Runtime& runtime, runtime::Logger log, ServiceConfig service_config,
        std::shared_ptr<buds_bluetooth::BluetoothBackend> bluetooth_backend,
        std::shared_ptr<buds_audio::AudioBackend> audio_backend, diagnostics::DiagnosticsBuffer buffer)
      : rt(runtime),
        logger(std::move(log)),
        config(std::move(service_config)),
        bluetooth(std::move(bluetooth_backend)),
        audio(std::move(audio_backend), config.tuning.router),
        events(config.tuning.event_capacity),
        diagnostics(std::move(buffer)) {}

  runtime::Runtime& rt;
  runtime::Logger logger;
  // Never changed after start: read without the lock, as are the handles below.
  const ServiceConfig config;
  const std::shared_ptr<buds_bluetooth::BluetoothBackend> bluetooth;
  // The audio back end is reached through it (`audio.backend()`).
  const buds_audio::audio_routing::AudioRouter audio;
  const runtime::Broadcast<AppEvent> events;
  const diagnostics::DiagnosticsBuffer diagnostics;

  // The state lock: short reads and updates only, never across a wait. An event is queued in the
  // hold that stores what it reports, so the windows get the events in the order of the stores.
  // The broadcast's send only appends and wakes (a woken receiver resumes on its own executor)
  // and takes no lock of ours, so queuing inside the hold is brief and cannot deadlock.
  mutable std::mutex mutex;
  ServiceState state;

  // The connection-operation gate, one permit taken without waiting.
  runtime::Gate gate;

  // The number of each refresh that completes, sent in the hold that stores its result; an
  // overtaken refresh waits on it for a newer one.
  const runtime::Broadcast<std::uint64_t> refreshes_completed{kRefreshCompletions};

  // Runs `f(state)` under the state lock and returns its result.
  template <class F>
  auto locked(F&& f) {
    std::lock_guard lock(mutex);
    struct Depth {
      Depth() { ++state_lock_depth; }
      ~Depth() { --state_lock_depth; }
      Depth(const Depth&) = delete;
      Depth& operator=(const Depth&) = delete;
    } depth;
    return std::forward<F>(f)(state);
  }

  // Queues `event` for the subscribers. Call it inside `locked`, in the hold that stored what the
  // event reports, building the event from the state as stored.
  void publish(AppEvent event) const {
    assert(state_lock_depth > 0 && "an event is queued outside the state lock");
    events.send(std::move(event));
  }

  // Publishes the release state and keeps it as the one the windows were last told of.
  void publish_release(ServiceState& held) const;
  // The same, only when the release state differs from the one last published.
  void publish_release_if_changed(ServiceState& held) const;
};

// Stores the adapter state the back end reported and publishes it when it changed.
void store_adapter(const Inner& inner, ServiceState& held, const buds_bluetooth::AdapterState& adapter);

// Gives recovery all its attempts again; the release state goes out when that ends retriesExhausted.
void reset_recovery_attempts(const Inner& inner, ServiceState& held);

}  // namespace buds_service
