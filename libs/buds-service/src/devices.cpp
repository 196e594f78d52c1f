#include <algorithm>
#include <expected>
#include <optional>
#include <utility>

#include "buds_audio/matching.hpp"
#include "buds_bluetooth/error.hpp"
#include "buds_service/service.hpp"
#include "service_state.hpp"

// Device refresh, selection, the live link state and the audio status.
namespace buds_service {

namespace {

using buds_bluetooth::AdapterState;
using buds_bluetooth::AdapterStateKind;
using buds_bluetooth::BluetoothError;
using buds_bluetooth::PairedDevice;
using buds_bluetooth::discovery::DeviceId;

}  // namespace

// Unavailable states differ by their detail as well; AdapterState's equality covers both.
void store_adapter(const Inner& inner, ServiceState& held, const AdapterState& adapter) {
  const bool changed = !(held.adapter == adapter);
  held.adapter = adapter;
  if (changed) inner.publish(app_event::AdapterChanged{held.adapter});
}

namespace {

BluetoothError adapter_error(const AdapterState& adapter) {
  switch (adapter.kind()) {
    case AdapterStateKind::PoweredOff:
      return BluetoothError::powered_off();
    case AdapterStateKind::Unauthorized:
      return BluetoothError::permission_denied();
    case AdapterStateKind::Unavailable:
      return BluetoothError::adapter_unavailable(adapter.detail());
    case AdapterStateKind::PoweredOn:
    case AdapterStateKind::Unknown:
      break;
  }
  return BluetoothError::adapter_unavailable("adapter state not known yet");
}

bool same_known(const std::vector<KnownDevice>& a, const std::vector<KnownDevice>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const KnownDevice& x, const KnownDevice& y) {
    return x.id == y.id && x.identification == y.identification && x.service_uuids == y.service_uuids;
  });
}

bool listed(const std::vector<PairedDevice>& devices, const std::string& id) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const PairedDevice& d) { return d.id.text() == id; });
}

std::optional<std::string> choose_selection(const ServiceState& state) {
  if (state.selected && listed(state.devices, *state.selected)) return state.selected;
  const auto& preferred = state.settings.preferred_device;
  if (preferred && listed(state.devices, *preferred)) return preferred;
  for (const auto& device : state.devices) {
    if (device.connected) return device.id.text();
  }
  if (!state.devices.empty()) return state.devices.front().id.text();
  return std::nullopt;
}

using RefreshResult = std::expected<void, ServiceError>;

ServiceError refresh_interrupted() {
  return ServiceError{ServiceErrorKind::Internal, "The device list could not be refreshed.",
                      std::string("the refresh was stopped before it completed")};
}

// Records a refresh's own result as the newest completed one, unless a refresh numbered above it
// completed first, and wakes the refreshes that wait on a newer one.
void complete_refresh(Inner& in, std::uint64_t number, const RefreshResult& result) {
  in.locked([&](ServiceState& state) {
    if (number <= state.device_refresh_completed) return;
    state.device_refresh_completed = number;
    state.device_refresh_result = result;
    in.refreshes_completed.send(number);
  });
}

// The result of the newest refresh completed, once one numbered above `number` has completed.
asio::awaitable<RefreshResult> newer_refresh_result(Inner& in, std::uint64_t number) {
  std::optional<runtime::BroadcastReceiver<std::uint64_t>> completions;
  for (;;) {
    // Subscribed in the hold that finds no newer result: a completion stored after it is heard.
    std::optional<RefreshResult> newer =
        in.locked([&](const ServiceState& state) -> std::optional<RefreshResult> {
          if (state.device_refresh_completed > number) return state.device_refresh_result;
          if (!completions) completions.emplace(in.refreshes_completed.subscribe());
          return std::nullopt;
        });
    if (newer) co_return std::move(*newer);
    // A lagged receiver only looks again; the channel closes only with the service.
    auto heard = co_await completions->recv();
    if (!heard && heard.error().status == runtime::RecvStatus::Closed)
      co_return std::unexpected(refresh_interrupted());
  }
}

// A refresh's steps; none once a later-started refresh has overtaken it, whose newer listing
// stands instead.
asio::awaitable<std::optional<RefreshResult>> refresh_steps(const Service& service, std::uint64_t number) {
  Inner& in = service.inner();
  const AdapterState adapter = co_await in.bluetooth->adapter_state();
  in.locked([&](ServiceState& state) { store_adapter(in, state, adapter); });
  if (adapter.kind() != AdapterStateKind::PoweredOn) {
    if (adapter.kind() == AdapterStateKind::PoweredOff) service.set_link(LinkState::Disconnected);
    co_return std::unexpected(ServiceError::from(adapter_error(adapter)));
  }

  auto listed_devices = co_await in.bluetooth->paired_devices();
  if (!listed_devices) co_return std::unexpected(ServiceError::from(listed_devices.error()));
  const std::size_t paired_count = listed_devices->size();

  struct Reconciled {
    std::vector<PairedDevice> earbuds;
    bool remembered_changed = false;
  };
  std::optional<Reconciled> reconciled = in.locked([&](ServiceState& state) -> std::optional<Reconciled> {
    // A later-started refresh has merged its newer listing already: this older one would put
    // back earbuds that are gone and write them to the file.
    if (number < state.device_refresh_reconciled) return std::nullopt;
    state.device_refresh_reconciled = number;
    const std::vector<KnownDevice> before = state.known_devices;
    auto earbuds = known_devices::reconcile(std::move(*listed_devices), state.known_devices);
    return Reconciled{std::move(earbuds), !same_known(before, state.known_devices)};
  });
  if (!reconciled) co_return std::nullopt;
  // Written after the hold, as the settings are: the save copies the list in its own turn, so of
  // two refreshes' saves the last one writes the newest list.
  if (reconciled->remembered_changed) service.persist_known_devices();
  std::vector<PairedDevice> earbuds = std::move(reconciled->earbuds);
  const std::size_t earbuds_count = earbuds.size();
  in.logger.info(kServiceTarget, "refreshed paired Bluetooth devices",
                 runtime::field("paired_count", paired_count),
                 runtime::field("galaxy_buds_count", earbuds_count));

  const bool newest = in.locked([&](ServiceState& state) {
    // A refresh that started before the one already stored holds an older list.
    if (number < state.device_refresh_stored) return false;
    state.device_refresh_stored = number;
    state.devices = std::move(earbuds);
    state.selected = choose_selection(state);
    return true;
  });
  if (!newest) co_return std::nullopt;
  // A selection that moved on leaves no session behind: its end would be judged by the wrong
  // earbuds, and the controls would look open for earbuds that have none.
  co_await service.close_session_off_selection();

  // The close can take seconds. A newer refresh that stored meanwhile has published its own list,
  // which must stay the last one the windows get.
  const std::optional<bool> any_selected = in.locked([&](const ServiceState& state) -> std::optional<bool> {
    if (state.device_refresh_stored != number) return std::nullopt;
    in.publish(app_event::DevicesChanged{summaries(state), state.selected});
    return state.selected.has_value();
  });
  if (!any_selected) co_return std::nullopt;
  if (!*any_selected) {
    service.set_link(LinkState::Unknown);
    co_return RefreshResult{};
  }
  const LinkState link = co_await service.live_link_state();
  service.set_link(link);
  co_await service.refresh_audio_status();
  co_return RefreshResult{};
}

}  // namespace

asio::awaitable<std::expected<void, ServiceError>> Service::refresh_devices() const {
  Inner& in = inner();
  const std::uint64_t number =
      in.locked([](ServiceState& state) { return ++state.device_refreshes_started; });

  // A refresh cut short in its own steps still answers the ones that wait on it, never with a
  // success: nothing it stood for was read.
  struct Unfinished {
    Inner& in;
    std::uint64_t number;
    bool settled = false;
    ~Unfinished() {
      if (!settled) complete_refresh(in, number, std::unexpected(refresh_interrupted()));
    }
  } unfinished{in, number};

  std::optional<RefreshResult> own = co_await refresh_steps(*this, number);
  unfinished.settled = true;
  if (own) {
    complete_refresh(in, number, *own);
    co_return std::move(*own);
  }
  // Overtaken: its caller expects what a completed refresh leaves, the link read included, so it
  // answers once a newer refresh has completed, with that one's result.
  in.logger.debug(kServiceTarget, "device refresh overtaken by a newer one; answering with its result");
  co_return co_await newer_refresh_result(in, number);
}

asio::awaitable<LinkState> Service::live_link_state() const {
  const std::optional<SelectedDevice> selected = selected_device();
  if (!selected) co_return LinkState::Unknown;
  Inner& in = inner();
  const bool reliable = in.bluetooth->capabilities().link_status_reliable;

  // The selection comes from a DeviceId or a checked preference, so it parses; a text that does
  // not is never handed to the back end.
  std::optional<buds_bluetooth::LinkStatus> answer;
  if (auto id = DeviceId::parse(selected->id)) {
    auto status = co_await in.bluetooth->link_status(std::move(*id));
    if (status) answer = *status;
  }
  if (answer == buds_bluetooth::LinkStatus::Connected) co_return LinkState::Connected;
  if (answer == buds_bluetooth::LinkStatus::Disconnected && reliable) co_return LinkState::Disconnected;

  if (!reliable && has_live_control_status(selected->id)) co_return LinkState::Connected;
  auto present = co_await in.audio.earbuds_present(selected->id, selected->name);
  if (present && *present) co_return LinkState::Connected;
  co_return answer == buds_bluetooth::LinkStatus::Disconnected ? LinkState::Disconnected : LinkState::Unknown;
}

asio::awaitable<void> Service::refresh_audio_status() const {
  Inner& in = inner();
  // The number is drawn in the same hold that reads the selection: a refresh numbered later
  // never works for an older selection than one numbered before it.
  std::uint64_t number = 0;
  const std::optional<SelectedDevice> selected = in.locked([&](ServiceState& state) {
    auto current = selected_in(state);
    if (current) number = ++state.audio_refreshes_started;
    return current;
  });
  if (!selected) co_return;

  AudioStatus status;
  auto devices = co_await in.audio.backend()->devices();
  if (!devices) {
    status.error = devices.error().message();
  } else {
    bool in_use = false;
    for (const auto& device : *devices) {
      if (!buds_audio::audio_routing::matches_earbuds(device, selected->id, selected->name)) continue;
      status.earbuds_present = true;
      in_use = in_use || device.running;
    }
    status.earbuds_in_use = in_use;
    auto output = co_await in.audio.earbuds_is_default(selected->id, selected->name, false);
    status.output_is_earbuds = output && *output;
    auto input = co_await in.audio.earbuds_is_default(selected->id, selected->name, true);
    status.input_is_earbuds = input && *input;
  }

  in.locked([&](ServiceState& state) {
    if (number < state.audio_refresh_stored) return;
    state.audio_refresh_stored = number;
    // The flows own lastRoute: take it as it stands now, not as it stood when this refresh
    // began, or a route stored meanwhile would be undone.
    status.last_route = state.audio.last_route;
    const bool differs = !(state.audio == status);
    state.audio = std::move(status);
    if (differs) in.publish(app_event::AudioChanged{state.audio});
  });
}

asio::awaitable<std::expected<void, ServiceError>> Service::select_device(std::string id_text) const {
  const auto id = DeviceId::parse(id_text);
  if (!id) {
    co_return std::unexpected(
        ServiceError{ServiceErrorKind::InvalidArgument, "That isn't a valid device.", {}});
  }
  const std::string id_value = id->text();
  Inner& in = inner();
  const bool found = in.locked([&](const ServiceState& state) { return listed(state.devices, id_value); });
  if (!found) {
    co_return std::unexpected(
        ServiceError{ServiceErrorKind::DeviceNotFound,
                     "Those earbuds aren't in the paired device list. Refresh and try again.",
                     {}});
  }
  in.locked([&](ServiceState& state) {
    state.selected = id_value;
    if (state.settings.preferred_device != id_value) {
      state.settings.preferred_device = id_value;
      // The windows hold the settings too; a stale preferredDevice there would come back with
      // their next update.
      in.publish(app_event::SettingsChanged{state.settings});
    }
  });
  persist_settings();
  // The previous earbuds' session ends on request, so its channel closing is no loss.
  co_await close_session_off_selection();

  // The list goes out after the close, built from the state as it stands then.
  in.locked([&](const ServiceState& state) {
    in.publish(app_event::DevicesChanged{summaries(state), state.selected});
  });
  const LinkState link = co_await live_link_state();
  set_link(link);
  co_await refresh_audio_status();
  co_return std::expected<void, ServiceError>{};
}

}  // namespace buds_service
