#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "buds_audio/audio_backend.hpp"
#include "buds_audio/route_result.hpp"
#include "buds_audio/routing_settings.hpp"

namespace buds_audio::audio_routing {

struct RouterConfig {
  // How long routing waits for the earbuds' audio device to show up.
  std::chrono::milliseconds routing_deadline{8000};
  // The pause between two looks at the device list while waiting.
  std::chrono::milliseconds poll_interval{400};
};

// Makes the earbuds the default output or input device and gives the default back later. It keeps
// no state: what it must remember lives in the RoutingMemory the caller lends it. The earbuds are
// named by their address and name, as matches_earbuds takes them; `input` chooses the direction.
// Keep the router alive while a call on it runs.
class AudioRouter {
 public:
  explicit AudioRouter(std::shared_ptr<AudioBackend> backend, RouterConfig config = {});

  [[nodiscard]] const std::shared_ptr<AudioBackend>& backend() const { return backend_; }

  // Nothing when the back end may change the default of the direction, else the reason why not.
  [[nodiscard]] std::expected<void, std::string> can_set(bool input) const;

  // Whether any audio device is the earbuds, whatever its direction.
  [[nodiscard]] asio::awaitable<std::expected<bool, AudioError>> earbuds_present(std::string address,
                                                                                 std::string name) const;

  // Whether the default device of the direction is the earbuds; false when there is none.
  [[nodiscard]] asio::awaitable<std::expected<bool, AudioError>> earbuds_is_default(std::string address,
                                                                                    std::string name,
                                                                                    bool input) const;

  // Waits for the earbuds' device with the direction, then makes it the default and remembers the
  // default it replaced. Never fails: every failure is a RouteResult. `memory` must stay valid and
  // untouched by others until the call ends.
  [[nodiscard]] asio::awaitable<RouteResult> route_to_earbuds(std::string address, std::string name,
                                                              bool input, RoutingMemory& memory) const;

  // Gives the default back to the remembered device while the earbuds still hold it; looks once,
  // does not wait. Forgets the remembered device unless the change failed or was refused.
  [[nodiscard]] asio::awaitable<RouteResult> restore_previous(std::string address, std::string name,
                                                              bool input, RoutingMemory& memory) const;

 private:
  std::shared_ptr<AudioBackend> backend_;
  RouterConfig config_;
};

}  // namespace buds_audio::audio_routing
