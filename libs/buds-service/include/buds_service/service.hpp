#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_audio/audio_backend.hpp"
#include "buds_audio/audio_router.hpp"
#include "buds_audio/route_result.hpp"
#include "buds_automation/handoff.hpp"
#include "buds_automation/rules.hpp"
#include "buds_bluetooth/backend.hpp"
#include "buds_core/protocol.hpp"
#include "buds_core/setting.hpp"
#include "buds_core/state.hpp"
#include "buds_service/diagnostics.hpp"
#include "buds_service/error.hpp"
#include "buds_service/events.hpp"
#include "buds_service/settings.hpp"
#include "buds_service/settings_store.hpp"
#include "buds_service/snapshot.hpp"
#include "buds_service/status.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace buds_service {

using Duration = std::chrono::nanoseconds;

// Every fixed wait and capacity of the service. The defaults are the product's values; tests
// shorten them instead of sleeping for the real ones.
struct ServiceTuning {
  // Events the service's broadcast keeps for a slow subscriber.
  std::size_t event_capacity = 256;
  // How long a burst of audio-device changes settles before the one audio refresh it leads to.
  Duration audio_settle = std::chrono::milliseconds(300);
  // A low-battery notice is re-armed once the level rises this many points above the threshold.
  std::uint8_t low_battery_rearm = 5;

  // Control session: how often a status wait looks at the state.
  Duration status_poll = std::chrono::milliseconds(50);
  // Control session: the least time between two status requests the reader sends on its own.
  Duration status_request_spacing = std::chrono::seconds(2);
  // Setting confirmation: passes of the watchdog over the confirmation window (the last one
  // drops an unconfirmed change, the others ask for status).
  std::uint32_t watchdog_passes = 3;

  // Control recovery after an unplanned loss.
  Duration recovery_base_delay = std::chrono::seconds(2);
  Duration recovery_max_delay = std::chrono::seconds(60);
  std::uint32_t recovery_max_attempts = 6;
  // How long closing the controls by hand keeps automatic reopening off.
  Duration suppression_window = std::chrono::seconds(30);

  // Connect to Computer: the wait for the first status after the controls opened, and the
  // spacing of the link checks.
  Duration connect_status_wait = std::chrono::milliseconds(500);
  Duration link_poll = std::chrono::milliseconds(250);
  // Release to Phone: the spacing of the checks that the link is gone.
  Duration release_poll = std::chrono::milliseconds(250);

  // Routing of the default output and input (its wait for the earbuds' device and poll).
  buds_audio::audio_routing::RouterConfig router{};
};

// What the shell gives the service at start: the settings files and the time limits.
struct ServiceConfig {
  SettingsStore settings;
  // One link connect, and one link disconnect.
  Duration link_timeout = std::chrono::seconds(30);
  // How long Connect to Computer looks for evidence of a live link.
  Duration link_verify_window = std::chrono::seconds(10);
  Duration control_open_timeout = std::chrono::seconds(30);
  // Each of the two waits for the first full status after the controls opened.
  Duration status_wait = std::chrono::seconds(4);
  // The earbuds must confirm a changed setting within it.
  Duration confirm_window = std::chrono::seconds(4);
  Duration write_timeout = std::chrono::seconds(5);
  // How long Release to Phone checks that the link is gone.
  Duration release_verify_window = std::chrono::seconds(8);
  // Read by nothing; kept so the shell's configuration has its place.
  Duration spare_window = std::chrono::seconds(8);

  ServiceTuning tuning{};
};

// The selected earbuds: their id and the name the device list gives them (empty when the list
// does not hold them).
struct SelectedDevice {
  std::string id;
  std::string name;

  friend bool operator==(const SelectedDevice&, const SelectedDevice&) = default;
};

struct Inner;
struct ServiceState;

// The earbuds service: a cheap handle (copies share one service) whose operations may be called
// from any task or thread at once. It lives as long as its longest-held copy.
class Service {
 public:
  // Loads the settings and the known earbuds and starts the two tasks that follow the Bluetooth
  // back end's events and the audio-device changes. Call it inside the run time; it waits for
  // nothing, sends nothing and writes nothing. `rt` must outlive the service's tasks.
  [[nodiscard]] static Service start(runtime::Runtime& rt, runtime::Logger logger,
                                     std::shared_ptr<buds_bluetooth::BluetoothBackend> bluetooth,
                                     std::shared_ptr<buds_audio::AudioBackend> audio, ServiceConfig config,
                                     diagnostics::DiagnosticsBuffer diagnostics);

  // ---- events, snapshot, settings -------------------------------------------------------------

  // A receiver of every event sent after this call.
  [[nodiscard]] runtime::BroadcastReceiver<AppEvent> subscribe() const;
  // Queues the event for the subscribers, in order with the stores' events; dropped when nobody
  // listens. It takes the state lock: an event that reports the state is queued by the hold that
  // stores it instead.
  void emit(AppEvent event) const;

  [[nodiscard]] Snapshot snapshot() const;
  [[nodiscard]] PlatformInfo platform() const;
  [[nodiscard]] AppSettings settings() const;

  // Stores the sanitised settings, keeping the values the service owns (the release pause, the
  // routing memory, the noise-control fallback and the preferred device), publishes
  // settingsChanged, saves them and returns what was stored.
  AppSettings update_settings(AppSettings settings) const;
  // Saves the settings as they stand; a failure is logged only.
  void persist_settings() const;
  // Saves the remembered earbuds as they stand; a failure is logged only.
  void persist_known_devices() const;

  // The report text: header, redacted state, recent log lines.
  [[nodiscard]] std::string export_diagnostics() const;

  // ---- small state updates, each publishing its event in the hold that stores it -------------

  [[nodiscard]] std::optional<SelectedDevice> selected_device() const;
  // linkChanged only when the state differs from the stored one.
  void set_link(LinkState link) const;
  // controlChanged on every call.
  void set_control(ControlStatus status) const;
  // operationChanged on every call.
  void set_operation(std::optional<Operation> operation) const;
  void emit_device_state(std::vector<buds_core::StateField> fields) const;
  void emit_release_state() const;
  // Logs the error, keeps it as the last error and publishes it.
  void report_error(ServiceError error) const;

  [[nodiscard]] bool has_live_control_status(std::string_view device_id) const;
  [[nodiscard]] buds_automation::RuleContext rule_context() const;

  // Hand-off progress: change one step, or finish the run; both publish handoffProgress when a
  // progress exists.
  void step(buds_automation::StepId id, buds_automation::StepState state) const;
  buds_automation::HandoffOutcome finish(buds_automation::HandoffOutcome outcome) const;

  // ---- the outside world: devices, link, audio -------------------------------------------------

  // Adapter state, paired earbuds, known earbuds, selection, link and audio status. A refresh that
  // a later-started one overtook answers once a newer refresh has completed, with that one's
  // result: the caller always finds the link read, or gets an error.
  [[nodiscard]] asio::awaitable<std::expected<void, ServiceError>> refresh_devices() const;
  // Whether the selected earbuds' link is up, confirmed from the controls and the audio devices
  // where the back end under-reports it. Changes nothing.
  [[nodiscard]] asio::awaitable<LinkState> live_link_state() const;
  [[nodiscard]] asio::awaitable<void> refresh_audio_status() const;

  // The user picks earbuds from the device list: they become the selection and the preferred
  // device (saved, settingsChanged when it changed).
  [[nodiscard]] asio::awaitable<std::expected<void, ServiceError>> select_device(std::string id) const;

  // ---- control session (open, reader, writes, settings, recovery) -----------------------------

  // Opens the selected earbuds' control channel and waits briefly for their first full status.
  // The caller holds the connection-operation gate. Succeeds at once when the selected earbuds'
  // session is already open, and also when they never report (a warning is logged).
  [[nodiscard]] asio::awaitable<std::expected<void, ServiceError>> open_session_locked() const;
  // True as soon as the session's device state is synchronized; false when the session goes or
  // the limit passes.
  [[nodiscard]] asio::awaitable<bool> wait_for_status(Duration limit) const;
  // Sends one frame in the session's framing within the frame-write duration.
  [[nodiscard]] asio::awaitable<std::expected<void, ServiceError>> write_frame(
      const buds_core::Frame& frame) const;
  // Ends the session on request: no loss is reported and no recovery follows.
  [[nodiscard]] asio::awaitable<void> close_control() const;
  // Closes the session when it belongs to earbuds other than the selected ones.
  [[nodiscard]] asio::awaitable<void> close_session_off_selection() const;
  // Changes one setting on the earbuds; success means the command went out, the earbuds'
  // confirmation or refusal follows as events.
  [[nodiscard]] asio::awaitable<std::expected<void, ServiceError>> set_setting(
      buds_core::Setting setting) const;
  // The user's "open the controls": takes the gate, gives recovery all its attempts again, opens.
  [[nodiscard]] asio::awaitable<std::expected<void, ServiceError>> open_control() const;
  // The user's "close the controls": holds automatic reopening off for the suppression window and
  // publishes the release state, closes the session, and publishes the release state again when
  // the window has passed.
  [[nodiscard]] asio::awaitable<void> close_control_by_user() const;
  // Starts the control-recovery task unless one runs; a running one makes another pass.
  void schedule_recovery() const;

  // The session's parts, run by its own tasks.
  [[nodiscard]] asio::awaitable<void> handle_frame(std::uint64_t generation,
                                                   const buds_core::Frame& frame) const;
  [[nodiscard]] asio::awaitable<void> session_ended(std::uint64_t generation) const;
  // One watchdog pass over a sent change; false when the watchdog is done.
  [[nodiscard]] asio::awaitable<bool> confirmation_round(std::uint64_t generation, std::uint64_t pending_id,
                                                         buds_core::SettingKey key, bool last) const;

  // ---- automation and hand-off flows -----------------------------------------------------------

  // Hands a trigger to the automation and waits until its action is done.
  [[nodiscard]] asio::awaitable<void> on_trigger(buds_automation::Trigger trigger) const;

  // Connect to Computer: link, controls and, as the settings ask, the default output and input,
  // each step published as it runs. An error only when it cannot start: the gate is taken, or an
  // automatic request meets the release pause (a user's request clears the pause).
  [[nodiscard]] asio::awaitable<std::expected<buds_automation::HandoffOutcome, ServiceError>> connect_steps(
      bool user_initiated) const;
  // Release to Phone: the release pause, the defaults given back, the controls closed, the link
  // dropped and checked gone. An error only when the gate is taken.
  [[nodiscard]] asio::awaitable<std::expected<buds_automation::HandoffOutcome, ServiceError>> release_steps()
      const;

  // ---- for the service's own code and tests ----------------------------------------------------

  [[nodiscard]] Inner& inner() const noexcept { return *inner_; }

  explicit Service(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

 private:
  std::shared_ptr<Inner> inner_;
};

// One summary per stored device, in list order. Call it under the state lock.
[[nodiscard]] std::vector<DeviceSummary> summaries(const ServiceState& state);

// The low-battery notices due after the device state changed; sets and clears the notice flags.
// Call it under the state lock.
[[nodiscard]] std::vector<Notice> low_battery_notices(ServiceState& state, std::uint8_t rearm_points = 5);

// The step state that a routing result gives a hand-off step.
[[nodiscard]] buds_automation::StepState route_state(const buds_audio::audio_routing::RouteResult& result);

}  // namespace buds_service
