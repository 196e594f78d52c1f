/*
 * Routes one service event. A redraw event repaints the tray badge from a fresh snapshot, and a
 * notice becomes a notification when the settings give it text. A missing sink skips its step.
 */
#include "corvane_integration/desktop_events.hpp"

#include <variant>

#include "corvane_integration/tray/badge.hpp"

namespace corvane {

void on_service_event(const buds_service::AppEvent& event, const DesktopEventSinks& sinks,
                      const runtime::Logger& log) {
  if (redraws_badge(event) && sinks.redraw_badge && sinks.snapshot) sinks.redraw_badge(sinks.snapshot());
  const auto* notice = std::get_if<buds_service::app_event::Notice>(&event.value);
  if (notice == nullptr || !sinks.settings || !sinks.notifier) return;
  if (const auto text = notice_notification(notice->notice, sinks.settings()))
    notify(*sinks.notifier, log, *text);
}

}  // namespace corvane
