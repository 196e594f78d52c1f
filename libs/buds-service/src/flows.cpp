#include "flows.hpp"

#include <optional>
#include <utility>

#include "runtime/time.hpp"
#include "service_state.hpp"

namespace buds_service {

asio::awaitable<std::expected<void, buds_bluetooth::BluetoothError>> within_link_time(
    const Service& service, asio::awaitable<std::expected<void, buds_bluetooth::BluetoothError>> call) {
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
  std::optional<AudioStatus> changed = inner.locked([&](ServiceState& state) -> std::optional<AudioStatus> {
    state.settings.routing_memory = std::move(memory);
    const LastRoute route{output, input};
    if (state.audio.last_route == route) return std::nullopt;
    state.audio.last_route = route;
    return state.audio;
  });
  service.persist_settings();
  if (changed) {
    service.emit(app_event::AudioChanged{std::move(*changed)});
  }
}

}  // namespace buds_service
