/*
 * Helpers shared by the hand-off flows: bounding a link change by the configured link time-out,
 * and moving the default audio output and input to or from the earbuds. move_defaults reads one
 * settings copy and routes each direction through the audio router, threading a single routing
 * memory through both. It then hands the memory and results to store_routes. store_routes updates
 * shared state under the lock, publishes the audio status when the route changed and persists the
 * settings.
 */
#include "flows.hpp"

#include <optional>
#include <utility>

#include "runtime/time.hpp"
#include "service_state.hpp"

namespace buds_service {

using buds_audio::audio_routing::RouteResult;

asio::awaitable<std::expected<void, buds_bluetooth::BluetoothError>> within_link_time(
    const Service& service, asio::awaitable<std::expected<void, buds_bluetooth::BluetoothError>> call) {
  // An empty result from runtime::with_timeout is reported as the Bluetooth time-out error, so
  // callers see one error type.
  auto result = co_await runtime::with_timeout(service.inner().config.link_timeout, std::move(call));
  if (!result) {
    co_return std::unexpected(buds_bluetooth::BluetoothError::timeout());
  }
  co_return std::move(*result);
}

void store_routes(const Service& service, buds_audio::audio_routing::RoutingMemory memory,
                  const buds_audio::audio_routing::RouteResult& output,
                  const buds_audio::audio_routing::RouteResult& input) {
  Inner& inner = service.inner();
  inner.locked([&](ServiceState& state) {
    state.settings.routing_memory = std::move(memory);
    const LastRoute route{output, input};
    // An unchanged route publishes nothing, but the memory above is still replaced and the
    // settings are still saved.
    if (state.audio.last_route == route) return;
    state.audio.last_route = route;
    inner.publish(app_event::AudioChanged{state.audio});
  });
  // After the event: a newer audio status and its event must not pass it while this one saves.
  service.persist_settings();
}

asio::awaitable<MovedDefaults> move_defaults(const Service& service, const SelectedDevice& earbuds,
                                             MoveDefaults direction) {
  // One copy, so the preferences and the memory come from the same settings.
  AppSettings settings = service.settings();
  const buds_audio::audio_routing::RoutePreferences& preferences = settings.audio;
  buds_audio::audio_routing::RoutingMemory memory = std::move(settings.routing_memory);
  MovedDefaults moved{.output = RouteResult::skipped(),
                      .input = RouteResult::skipped(),
                      .output_remembered = memory.previous_output.has_value(),
                      .input_remembered = memory.previous_input.has_value()};
  const buds_audio::audio_routing::AudioRouter& router = service.inner().audio;
  // Output first, then input. The same memory passes through both calls, so the input call sees
  // what the output call recorded. Example: ToEarbuds with use_as_output true and use_as_input
  // false routes only the output and leaves input as skipped.
  for (const bool input : {false, true}) {
    RouteResult& result = input ? moved.input : moved.output;
    if (direction == MoveDefaults::ToEarbuds) {
      if (input ? preferences.use_as_input : preferences.use_as_output) {
        result = co_await router.route_to_earbuds(earbuds.id, earbuds.name, input, memory);
      }
    } else if (input ? preferences.restore_input : preferences.restore_output) {
      result = co_await router.restore_previous(earbuds.id, earbuds.name, input, memory);
    }
  }
  store_routes(service, std::move(memory), moved.output, moved.input);
  co_return moved;
}

}  // namespace buds_service
