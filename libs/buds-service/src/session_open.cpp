/*
 * Opens the control channel to the selected earbuds and turns it into the service's current
 * session. open_session_locked chooses a model and opens the channel under a timeout. It then
 * installs a Session with a fresh generation under the lock, closes any session it displaced,
 * starts the reader for that generation, and waits for the earbuds to report their status. The
 * generation ties the reader and later calls to the one session they belong to, so work that
 * outlives a close or a newer open does nothing. wait_for_status polls the shared state until the
 * device is synchronized, the session is gone, or the limit passes.
 */
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "buds_core/commands.hpp"
#include "buds_core/models.hpp"
#include "buds_service/service.hpp"
#include "control_session.hpp"
#include "service_state.hpp"

namespace buds_service {

namespace {

using buds_core::BudsModel;

// Compares against the vendor control UUID without regard to letter case. Lengths are compared
// first, so std::equal never reads past the end of the vendor string.
bool is_vendor_control_uuid(std::string_view uuid) {
  const auto vendor = control_session::kVendorControlUuid;
  return uuid.size() == vendor.size() &&
         std::equal(uuid.begin(), uuid.end(), vendor.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool is_link_only(BudsModel model) {
  return buds_core::Capabilities::for_model(model).tier == buds_core::Tier::LinkOnly;
}

constexpr std::string_view kUnidentified =
    "This device could not be identified as a supported Galaxy Buds model.";

// The model a session opens with. provisional marks a guess that stays in force until an
// ExtendedStatus frame settles it in handle_frame; until then, set_setting refuses changes.
struct ModelChoice {
  BudsModel model;
  bool provisional = false;
};

}  // namespace

// The model is chosen in this order: identify_model on the paired entry's name and UUIDs, then the
// stored identification of a known device, then the name alone, then a provisional Buds4 if the
// vendor control UUID is advertised. The first step that yields a model wins.
asio::awaitable<std::expected<void, ServiceError>> Service::open_session_locked() const {
  const auto selected = selected_device();
  if (!selected) co_return std::unexpected(ServiceError::no_device());
  const std::string id = selected->id;

  std::optional<buds_bluetooth::PairedDevice> paired;
  std::optional<ModelChoice> choice;
  // True when a session for this device already exists; the open then succeeds with no work.
  // Otherwise the paired entry is copied out, so the later steps run without the lock.
  const bool already_open = inner_->locked([&](const ServiceState& state) {
    if (state.session && state.session->device_id == id) return true;
    const auto entry = std::find_if(state.devices.begin(), state.devices.end(),
                                    [&](const buds_bluetooth::PairedDevice& d) { return d.id.text() == id; });
    if (entry != state.devices.end()) {
      paired = *entry;
      if (const auto identified = buds_core::identify_model(entry->name, entry->uuids)) {
        choice = ModelChoice{identified->model};
      } else {
        const auto known = std::find_if(state.known_devices.begin(), state.known_devices.end(),
                                        [&](const KnownDevice& k) { return k.id == id; });
        if (known != state.known_devices.end() && known->identification) {
          choice = ModelChoice{known->identification->model};
        }
      }
    }
    return false;
  });
  if (already_open) co_return std::expected<void, ServiceError>{};
  if (!choice) {
    // model_from_name is tried even when the device is not in the paired list.
    if (const auto by_name = buds_core::model_from_name(paired ? paired->name : std::string_view{})) {
      choice = ModelChoice{*by_name};
    }
  }
  if (!choice && paired && std::any_of(paired->uuids.begin(), paired->uuids.end(), is_vendor_control_uuid)) {
    choice = ModelChoice{BudsModel::Buds4, true};
  }
  // An unidentified device leaves the controls marked Unsupported, with the same message the
  // returned error carries.
  if (!choice) {
    set_control(ControlStatus::Unsupported{std::string(kUnidentified)});
    co_return std::unexpected(
        ServiceError{ServiceErrorKind::UnsupportedDevice, std::string(kUnidentified), {}});
  }
  // Link-only tiers stop here, before any operation is set or any channel is opened.
  if (is_link_only(choice->model)) {
    std::string reason = fmt::format(
        "{} is supported for connection management only. Its control protocol is not implemented in this "
        "version.",
        buds_core::display_name(choice->model));
    set_control(ControlStatus::Unsupported{reason});
    co_return std::unexpected(ServiceError{ServiceErrorKind::UnsupportedDevice, std::move(reason), {}});
  }

  // The operation slot is claimed only when it is free, and cleared below only in that case, so an
  // operation already in progress keeps its own slot.
  const bool set_operation_here =
      inner_->locked([](const ServiceState& state) { return !state.operation.has_value(); });
  if (set_operation_here) set_operation(Operation::OpeningControl);
  set_control(ControlStatus::Opening{});

  // An id that does not parse skips the open and fails as device not found.
  const auto device_id = buds_bluetooth::discovery::DeviceId::parse(id);
  std::expected<buds_bluetooth::transport::ControlChannel, buds_bluetooth::BluetoothError> opened =
      std::unexpected(buds_bluetooth::BluetoothError::device_not_found());
  if (device_id) {
    std::vector<std::string> uuids(control_session::kControlUuids.begin(),
                                   control_session::kControlUuids.end());
    // The open races the configured timeout; losing the race is reported as a Bluetooth timeout.
    auto raced = co_await runtime::with_timeout(
        inner_->config.control_open_timeout, inner_->bluetooth->open_control(*device_id, std::move(uuids)));
    if (raced) {
      opened = std::move(*raced);
    } else {
      opened = std::unexpected(buds_bluetooth::BluetoothError::timeout());
    }
  }
  // Cleared before the result is judged, so both failure and success release the slot.
  if (set_operation_here) set_operation(std::nullopt);
  if (!opened) {
    auto error = ServiceError::from(opened.error());
    set_control(ControlStatus::Failed{error});
    co_return std::unexpected(std::move(error));
  }

  const BudsModel model = choice->model;
  const bool provisional = choice->provisional;
  const bool legacy = buds_core::uses_legacy_framing(model);
  std::uint64_t generation = 0;
  std::optional<Session> displaced;
  const bool still_selected = inner_->locked([&](ServiceState& state) {
    // The selection left these earbuds while their channel opened, and closed nothing then: a
    // session now would be one for earbuds nobody selected.
    if (state.selected != id) return false;
    // Each installed session gets a new generation. The reader, the confirmation watchdogs and
    // session_ended all compare against it.
    generation = ++state.generation;
    state.device.emplace(model);
    state.capabilities = provisional ? control_session::provisional_capabilities(model)
                                     : buds_core::Capabilities::for_model(model);
    // Low-battery warnings start afresh for the new session.
    state.low_battery_warned = {};
    displaced = std::exchange(state.session, Session{
                                                 .device_id = id,
                                                 .last_status_request = std::nullopt,
                                                 .writer = opened->writer,
                                                 .generation = generation,
                                                 .reader = std::nullopt,
                                                 .provisional = provisional,
                                                 .model = model,
                                                 .legacy_framing = legacy,
                                             });
    state.control = ControlStatus::Synchronizing{};
    inner_->publish(app_event::ControlChanged{state.control});
    inner_->publish(device_state_event(state, {buds_core::StateField::Synchronized}));
    reset_recovery_attempts(*inner_, state);
    return true;
  });
  // The unused channel is closed and the controls are reported Closed; the caller still sees
  // success.
  if (!still_selected) {
    co_await opened->writer->close();
    set_control(ControlStatus::Closed{});
    co_return std::expected<void, ServiceError>{};
  }
  // A session still stored belongs to earbuds the selection has left: its channel must not stay
  // open unattended. Its reader then finds another generation and stays silent.
  if (displaced) {
    if (displaced->reader) displaced->reader->abort();
    co_await displaced->writer->close();
  }

  // From here on the open acts only for its own session: a close that came during the wait has
  // taken it, closed its channel and published the controls closed.
  const auto current = [&](const ServiceState& state) {
    return state.session && state.session->generation == generation;
  };
  if (!inner_->locked(current)) co_return std::expected<void, ServiceError>{};
  // The reader starts only after the session is stored, so its first frame finds its own
  // generation current.
  runtime::TaskHandle reader =
      control_session::start_reader(*this, generation, std::move(opened->incoming), legacy);
  inner_->locked([&](ServiceState& state) {
    // Only this session's record takes the handle; a newer one keeps its own reader's.
    if (current(state)) state.session->reader = std::move(reader);
  });
  inner_->logger.info(kServiceTarget, "control session open",
                      runtime::field("device", buds_bluetooth::discovery::redact_address(id)),
                      runtime::field("model", model), runtime::field("provisional", provisional));

  // If the earbuds report their status within status_wait, the open ends here. Otherwise one
  // status request is written and a second wait follows. Silence after both waits is only logged,
  // and the controls stay Synchronizing.
  if (co_await wait_for_status(inner_->config.status_wait)) co_return std::expected<void, ServiceError>{};
  auto request = buds_core::commands::status_request();
  (void)co_await write_frame(request);
  if (!co_await wait_for_status(inner_->config.status_wait)) {
    inner_->logger.warn(kServiceTarget, "earbuds did not report their status");
  }
  co_return std::expected<void, ServiceError>{};
}

// Returns true once the device is synchronized, and false when the session goes away or the
// deadline passes. The state is checked before the deadline, so a zero limit still returns true
// for a device that is already synchronized.
asio::awaitable<bool> Service::wait_for_status(runtime::Clock::duration limit) const {
  const auto deadline = runtime::Clock::now() + limit;
  for (;;) {
    const std::optional<bool> settled = inner_->locked([](const ServiceState& state) -> std::optional<bool> {
      if (!state.session) return false;
      if (state.device && state.device->synchronized) return true;
      return std::nullopt;
    });
    if (settled) co_return *settled;
    if (runtime::Clock::now() >= deadline) co_return false;
    co_await runtime::sleep(inner_->config.tuning.status_poll);
  }
}

}  // namespace buds_service
