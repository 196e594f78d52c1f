#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <string_view>

#include "buds_audio/route_result.hpp"
#include "buds_audio/routing_settings.hpp"
#include "buds_bluetooth/error.hpp"
#include "buds_service/service.hpp"

// What the two hand-off flows share.
namespace buds_service {

inline constexpr std::string_view kFlowsTarget = "buds_service::flows";

// A link connect or disconnect within the link-change duration; running out of it is the
// Bluetooth layer's time-out.
[[nodiscard]] asio::awaitable<std::expected<void, buds_bluetooth::BluetoothError>> within_link_time(
    const Service& service, asio::awaitable<std::expected<void, buds_bluetooth::BluetoothError>> call);

// Stores the routing memory as the router left it and the two results as the last route, saves
// the settings and publishes the audio status when the results changed it.
void store_routes(const Service& service, buds_audio::audio_routing::RoutingMemory memory,
                  const buds_audio::audio_routing::RouteResult& output,
                  const buds_audio::audio_routing::RouteResult& input);

}  // namespace buds_service
