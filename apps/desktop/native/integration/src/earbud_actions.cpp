/*
 * Runs earbud commands from the tray menu and from global shortcuts as coroutines. Connect and
 * release await the service's step flows and report either the outcome or the error as a
 * notification. A setting change awaits set_setting and notifies only when it fails. Each
 * coroutine takes its parameters by value, so it owns them across suspensions.
 */
#include "corvane_integration/earbud_actions.hpp"

#include <utility>

#include "corvane_integration/tray/tray_actions.hpp"

namespace corvane {

namespace {

using buds_automation::HandoffOutcome;
using buds_service::ServiceError;
using FlowResult = std::expected<HandoffOutcome, ServiceError>;

// A success goes through notify_outcome, which may suppress it; an error is always shown when a
// notifier exists.
void report(const FlowResult& result, const ActionSinks& sinks, const runtime::Logger& log) {
  if (result) {
    notify_outcome(*result, sinks, log);
  } else if (sinks.notifier) {
    notify(*sinks.notifier, log, error_notification(result.error()));
  }
}

asio::awaitable<void> change_setting(const buds_service::Service& service, buds_core::Setting setting,
                                     const ActionSinks& sinks, const runtime::Logger& log) {
  // A successful change shows nothing; only the error is reported.
  const auto changed = co_await service.set_setting(std::move(setting));
  if (!changed && sinks.notifier) notify(*sinks.notifier, log, error_notification(changed.error()));
}

}  // namespace

void notify_outcome(const HandoffOutcome& outcome, const ActionSinks& sinks, const runtime::Logger& log) {
  // Outcomes are not shown while the main window reports visible; a missing hook or a nullopt
  // answer counts as not visible.
  if (sinks.main_window_visible && sinks.main_window_visible().value_or(false)) return;
  if (sinks.notifier) notify(*sinks.notifier, log, outcome_notification(outcome));
}

asio::awaitable<void> run_tray_action(buds_service::Service service, std::string id, ActionSinks sinks,
                                      runtime::Logger log) {
  // The id is classified again here, because a Setting id carries the setting itself, which
  // setting_for_menu_id extracts.
  switch (menu_command(id)) {
    case MenuCommand::Connect: {
      const FlowResult result = co_await service.connect_steps(true);
      report(result, sinks, log);
      break;
    }
    case MenuCommand::Release: {
      const FlowResult result = co_await service.release_steps();
      report(result, sinks, log);
      break;
    }
    case MenuCommand::Setting:
      // An id that names no known setting does nothing, but the tray is still refreshed.
      if (auto setting = setting_for_menu_id(id))
        co_await change_setting(service, std::move(*setting), sinks, log);
      break;
    case MenuCommand::Settings:
    case MenuCommand::Quick:
    case MenuCommand::Open:
    case MenuCommand::Quit:
      // The window items are the main thread's; they never come here.
      break;
  }
  // Every branch breaks to this point, so the tray is redrawn after each tray action, whether it
  // succeeded or failed; shortcut actions do not refresh it.
  if (sinks.refresh_tray) sinks.refresh_tray();
}

asio::awaitable<void> run_shortcut_action(buds_service::Service service, ShortcutAction action,
                                          ActionSinks sinks, runtime::Logger log) {
  switch (action) {
    case ShortcutAction::Connect: {
      const FlowResult result = co_await service.connect_steps(true);
      report(result, sinks, log);
      break;
    }
    case ShortcutAction::Release: {
      const FlowResult result = co_await service.release_steps();
      report(result, sinks, log);
      break;
    }
    case ShortcutAction::ToggleAnc: {
      // The mode and the fallback from one snapshot: one hold of the state lock.
      const buds_service::Snapshot snapshot = service.snapshot();
      // With no device, the current mode is nullopt, which the toggle treats as not Anc.
      const std::optional<buds_core::ListeningMode> current =
          snapshot.device ? snapshot.device->settings.listeningMode : std::nullopt;
      auto setting = buds_core::Setting::listening_mode(
          toggle_anc_target(current, snapshot.settings.anc_toggle_fallback));
      co_await change_setting(service, std::move(setting), sinks, log);
      break;
    }
  }
}

}  // namespace corvane
