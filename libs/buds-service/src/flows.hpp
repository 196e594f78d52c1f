#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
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

// Stores the routing memory as the router left it and the two results as the last route,
// publishes the audio status when the results changed it, then saves the settings.
void store_routes(const Service& service, buds_audio::audio_routing::RoutingMemory memory,
                  const buds_audio::audio_routing::RouteResult& output,
                  const buds_audio::audio_routing::RouteResult& input);

// Where the flows move the default output and input: to the earbuds (Connect to Computer), or
// back to the devices they replaced (Release to Phone).
enum class MoveDefaults : std::uint8_t { ToEarbuds, Back };

struct MovedDefaults {
  buds_audio::audio_routing::RouteResult output;
  buds_audio::audio_routing::RouteResult input;
  // The memory held a device to go back to before the move.
  bool output_remembered = false;
  bool input_remembered = false;
};

// Moves the default output and input for `earbuds` as the settings ask (each direction its own
// preference; a direction not asked for is skipped), then stores the routes (store_routes).
[[nodiscard]] asio::awaitable<MovedDefaults> move_defaults(const Service& service,
                                                           const SelectedDevice& earbuds,
                                                           MoveDefaults direction);

}  // namespace buds_service
