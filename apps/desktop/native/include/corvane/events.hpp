#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "buds_service/events.hpp"
#include "buds_service/snapshot.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace buds_service {
class Service;
}

// The service's events on their way to the windows.
namespace corvane {

class App;

inline constexpr std::string_view kEventName = "buds://event";
inline constexpr std::string_view kNavigateEvent = "buds://navigate";
// Every web-view event the program sends: the only names a page may listen to.
inline constexpr std::array<std::string_view, 2> kWindowEvents{kEventName, kNavigateEvent};
inline constexpr std::string_view kEventsTarget = "corvane_lib::events";

// Sends one web-view event to every window whose page listens to the name. Callable from any
// thread; the windows are reached on the main thread, in the order of the calls.
void emit_to_windows(App& app, std::string_view name, std::string payload_json);

// The event as {"type", "payload"} under "buds://event" to every window. The failure is the text
// of a JSON writer's fault.
std::expected<void, std::string> emit_app_event(App& app, const buds_service::AppEvent& event);

// What the forwarder does besides delivering to the windows; each part may be empty.
struct ForwarderHooks {
  // Run for every event before it goes to the windows: the badge redrawn at once, notifications.
  std::function<void(const buds_service::AppEvent&)> on_event;
  // The status-bar menu, badge and tooltip rebuilt from a fresh snapshot after a burst of events.
  std::function<void()> refresh_tray;
};

struct ForwarderParts {
  std::function<buds_service::Snapshot()> snapshot;
  std::function<std::expected<void, std::string>(const buds_service::AppEvent&)> emit;
  ForwarderHooks hooks;
  // Quiet time after the last event of a burst before the status-bar refresh.
  std::chrono::steady_clock::duration refresh_delay = std::chrono::milliseconds(150);
};

// The event forwarder: every event to the hooks and the windows; a receiver that fell behind is
// answered with one snapshot event; ends when the broadcast closes.
asio::awaitable<void> forward_events(runtime::Runtime& rt,
                                     runtime::BroadcastReceiver<buds_service::AppEvent> events,
                                     ForwarderParts parts, runtime::Logger logger);

// Starts the forwarder for the running application on its service.
void spawn_event_forwarder(App& app, const buds_service::Service& service, ForwarderHooks hooks);

}  // namespace corvane
