/*
 * Carries service events to the web windows. forward_events receives from a broadcast channel,
 * runs the desktop hook, then serializes each event and posts it to every configured window. It
 * also debounces a tray refresh, and when the receiver lags it sends a full snapshot instead.
 * spawn_event_forwarder connects this to a live service and App.
 */
#include "corvane/events.hpp"

#include <QString>

#include "buds_service/service.hpp"
#include "corvane/app.hpp"
#include "corvane/web_window.hpp"
#include "runtime/time.hpp"

namespace corvane {
namespace {

asio::awaitable<void> refresh_after(std::chrono::steady_clock::duration delay,
                                    std::function<void()> refresh) {
  co_await runtime::sleep(delay);
  refresh();
}

}  // namespace

void emit_to_windows(App& app, std::string_view name, std::string payload_json) {
  // Name and payload become QStrings here, before posting, because the lambda may run after the
  // caller's strings are gone. app is captured by reference and must outlive the posted job.
  app.post([&app, name = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
            payload = QString::fromStdString(payload_json)] {
    // A label with no created window is skipped.
    for (const context::WindowConfig& config : app.context().windows()) {
      if (WebWindow* window = app.window(config.label)) window->bridge()->deliver(name, payload);
    }
  });
}

std::expected<void, std::string> emit_app_event(App& app, const buds_service::AppEvent& event) {
  std::string text;
  try {
    text = buds_service::to_compact_text(buds_service::serialize_event(event));
  } catch (const buds_service::Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  emit_to_windows(app, kEventName, std::move(text));
  return {};
}

asio::awaitable<void> forward_events(runtime::Runtime& rt,
                                     runtime::BroadcastReceiver<buds_service::AppEvent> events,
                                     ForwarderParts parts, runtime::Logger logger) {
  // The pending refresh is a timer task, replaced by each event; the receive loop never races it.
  runtime::TaskHandle pending;
  // Each call aborts the refresh still waiting and starts a new one, so a burst of events
  // refreshes the tray once, refresh_delay after its last event.
  auto rearm = [&] {
    if (!parts.hooks.refresh_tray) return;
    pending.abort();
    pending =
        runtime::spawn(rt, refresh_after(parts.refresh_delay, parts.hooks.refresh_tray), "refresh_tray");
  };
  struct AbortOnExit {
    runtime::TaskHandle& task;
    // This aborts the pending refresh whenever the loop's frame ends, whether the channel closed
    // or the forwarder was destroyed.
    ~AbortOnExit() { task.abort(); }
  } abort_on_exit{pending};

  for (;;) {
    auto next = co_await events.recv();
    if (next) {
      if (parts.hooks.on_event) parts.hooks.on_event(*next);
      if (auto delivered = parts.emit(*next); !delivered) {
        logger.debug(kEventsTarget, runtime::msg("event not delivered to webview: {}", delivered.error()));
      }
      rearm();
      continue;
    }
    if (next.error().status == runtime::RecvStatus::Closed) co_return;
    // Lagged: what was lost is replaced by the whole state.
    (void)parts.emit(buds_service::app_event::Snapshot{parts.snapshot()});
    rearm();
  }
}

void spawn_event_forwarder(App& app, const buds_service::Service& service, ForwarderHooks hooks) {
  ForwarderParts parts{
      .snapshot = [service] { return service.snapshot(); },
      .emit = [&app](const buds_service::AppEvent& event) { return emit_app_event(app, event); },
      .hooks = std::move(hooks),
  };
  // subscribe() runs before spawn, so events published from this call on are queued for the
  // forwarder.
  runtime::spawn(app.rt(), forward_events(app.rt(), service.subscribe(), std::move(parts), app.logger()),
                 "forward_events");
}

}  // namespace corvane
