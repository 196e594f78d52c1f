#pragma once

#include <functional>
#include <memory>

#include "buds_service/events.hpp"
#include "buds_service/settings.hpp"
#include "buds_service/snapshot.hpp"
#include "corvane_integration/notifications.hpp"
#include "runtime/log.hpp"

namespace corvane {

// The desktop's side of the event forwarder, run for each service event before it goes to the
// windows.
struct DesktopEventSinks {
  // The service as it is now; each call is one brief hold of its state lock.
  std::function<buds_service::Snapshot()> snapshot;
  std::function<buds_service::AppSettings()> settings;
  // Hands a badge redraw to the main thread without waiting; nothing while there is no status-bar
  // item.
  std::function<void(buds_service::Snapshot)> redraw_badge;
  std::shared_ptr<Notifier> notifier;
};

// Redraws the badge at once for the events that can change it, and posts the notification a
// low-battery (while its setting is on) or meeting-application notice calls for.
void on_service_event(const buds_service::AppEvent& event, const DesktopEventSinks& sinks,
                      const runtime::Logger& log);

}  // namespace corvane
