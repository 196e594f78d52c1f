#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "buds_automation/handoff.hpp"
#include "buds_service/service.hpp"
#include "corvane_integration/notifications.hpp"
#include "corvane_integration/settings_effects.hpp"
#include "runtime/log.hpp"

namespace corvane {

// What the menu's and the shortcuts' earbud actions report to.
struct ActionSinks {
  std::shared_ptr<Notifier> notifier;
  // Whether the main window is showing, as the main thread answers it; none when it cannot tell.
  std::function<std::optional<bool>()> main_window_visible;
  // Rebuilds the status-bar menu, badge and tooltip from a fresh snapshot (posted, not waited for).
  std::function<void()> refresh_tray;
};

// The outcome's notification, unless the main window shows it already.
void notify_outcome(const buds_automation::HandoffOutcome& outcome, const ActionSinks& sinks,
                    const runtime::Logger& log);

// A menu item's earbud action: "connect", "release", "mode:{name}" or "eq:{name}". A failure is a
// notification titled "Corvane"; the menu is rebuilt at the end, whatever happened.
asio::awaitable<void> run_tray_action(buds_service::Service service, std::string id, ActionSinks sinks,
                                      runtime::Logger log);

// A global shortcut's action; the service's events bring the menu up to date.
asio::awaitable<void> run_shortcut_action(buds_service::Service service, ShortcutAction action,
                                          ActionSinks sinks, runtime::Logger log);

}  // namespace corvane
