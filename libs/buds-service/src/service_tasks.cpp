/*
 * Two long-running coroutines keep the service's shared state in step with outside events. One
 * follows the Bluetooth back end's broadcast of adapter and device events; the other follows the
 * audio back end's broadcast of device changes. Both hold a Service copy and its Inner, and they
 * read or write ServiceState only inside locked callbacks. Each ends only when its broadcast
 * reports Closed. Both move the link through set_link. Both raise the LinkCameUp automation
 * trigger after the audio status has been refreshed, so automation sees the refreshed audio.
 */
#include "service_tasks.hpp"

#include <utility>
#include <variant>

#include "service_state.hpp"

namespace buds_service {

namespace {

// True only when a selection exists and its text equals the event's device id; the callers skip
// events for any other paired device.
bool is_selected(const Service& service, const buds_bluetooth::discovery::DeviceId& id) {
  return service.inner().locked(
      [&](const ServiceState& state) { return state.selected && *state.selected == id.text(); });
}

}  // namespace

asio::awaitable<void> pump_backend_events(Service service,
                                          runtime::BroadcastReceiver<buds_bluetooth::BackendEvent> events) {
  Inner& in = service.inner();
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // Only a Closed receiver ends the task; any other receive error goes straight to the next
      // receive.
      if (next.error().status == runtime::RecvStatus::Closed) co_return;
      continue;  // fell behind: the missed events are not made up
    }
    if (const auto* adapter = std::get_if<buds_bluetooth::AdapterChanged>(&*next)) {
      // The new adapter state is stored under the lock before the coroutine suspends on any
      // refresh.
      in.locked([&](ServiceState& state) { store_adapter(in, state, adapter->state); });
      if (adapter->state.kind() == buds_bluetooth::AdapterStateKind::PoweredOn) {
        // Powering on re-reads the paired devices. A failed refresh is reported, and the pump
        // keeps running.
        auto refreshed = co_await service.refresh_devices();
        if (!refreshed) service.report_error(std::move(refreshed.error()));
      } else if (adapter->state.kind() == buds_bluetooth::AdapterStateKind::PoweredOff) {
        // Adapter kinds other than PoweredOn and PoweredOff only store the state.
        service.set_link(LinkState::Disconnected);
      }
    } else if (const auto* connected = std::get_if<buds_bluetooth::DeviceConnected>(&*next)) {
      if (!is_selected(service, connected->id)) continue;
      service.set_link(LinkState::Connected);
      // A confirmed connection clears the recovery attempts, so a later loss starts recovery from
      // zero.
      in.locked([&](ServiceState& state) { reset_recovery_attempts(in, state); });
      co_await service.refresh_audio_status();
      buds_automation::Trigger trigger = buds_automation::Trigger::LinkCameUp{};
      co_await service.on_trigger(std::move(trigger));
    } else if (const auto* disconnected = std::get_if<buds_bluetooth::DeviceDisconnected>(&*next)) {
      if (!is_selected(service, disconnected->id)) continue;
      // Release to Phone takes the link down and sets the link state itself.
      const bool releasing =
          in.locked([](const ServiceState& state) { return state.link == LinkState::Disconnecting; });
      if (!releasing) service.set_link(LinkState::Disconnected);
      // The audio status is refreshed whether or not this event changed the link state.
      co_await service.refresh_audio_status();
    }
  }
}

asio::awaitable<void> watch_audio_changes(Service service,
                                          runtime::BroadcastReceiver<buds_audio::AudioChange> changes) {
  Inner& in = service.inner();
  for (;;) {
    auto next = co_await changes.recv();
    // A receive error other than Closed still counts as a change and leads to a refresh.
    if (!next && next.error().status == runtime::RecvStatus::Closed) co_return;
    // A burst of changes settles into one refresh.
    co_await runtime::sleep(in.config.tuning.audio_settle);
    // Drains what queued up during the settle delay without waiting. Any failed try_recv ends the
    // drain; a closed broadcast is then caught by the next recv.
    for (;;) {
      auto waiting = changes.try_recv();
      if (!waiting) break;
    }
    co_await service.refresh_audio_status();
    // Infers from the audio side that the link came up. Three things must hold: the earbuds are
    // present as an audio device, the link is below Connected, and audio_refresh_stored has passed
    // audio_refresh_before_release. The last check means a refresh stored before a Release to
    // Phone cannot bring the link back.
    const bool came_up = in.locked([](ServiceState& state) {
      const bool below = state.link == LinkState::Unknown || state.link == LinkState::Disconnected ||
                         state.link == LinkState::Connecting;
      const bool seen_after_release = state.audio_refresh_stored > state.audio_refresh_before_release;
      return state.audio.earbuds_present && below && seen_after_release;
    });
    if (came_up) {
      service.set_link(LinkState::Connected);
      buds_automation::Trigger trigger = buds_automation::Trigger::LinkCameUp{};
      co_await service.on_trigger(std::move(trigger));
    }
  }
}

}  // namespace buds_service
