/*
 * Connects the desktop shell to the buds service. The constructor builds the desktop helper and
 * its event sinks, then sends each global shortcut to a coroutine spawned on the runtime. A tray
 * click toggles the quick panel through the shell hooks. Window menu items call their hooks
 * directly, while earbud menu items run as spawned tray actions. Every hook is optional and is
 * checked before it is called.
 */
#include "corvane_integration/desktop_integration.hpp"

#include "corvane_integration/earbud_actions.hpp"
#include "corvane_integration/system_watch_loop.hpp"
#include "corvane_integration/tray/tray_actions.hpp"

namespace corvane {

// log_ is copied from log before desktop_ takes log by move, and event_sinks_ reads desktop_ and
// service_, so all three members must be declared ahead of the ones built from them.
DesktopIntegration::DesktopIntegration(runtime::Runtime& rt, buds_service::Service service, ShellHooks hooks,
                                       runtime::Logger log, Desktop::Options options)
    : rt_(rt),
      service_(std::move(service)),
      hooks_(std::move(hooks)),
      log_(log),
      desktop_(std::move(log), std::move(options)),
      event_sinks_(desktop_.event_sinks(service_)) {
  // The listener captures this, and on_shortcut only spawns a coroutine, so no shortcut work runs
  // on the listener's thread.
  desktop_.listen_shortcuts([this](ShortcutAction action) { on_shortcut(action); });
}

void DesktopIntegration::build_tray(std::function<void(bool)> on_ready) {
  // The snapshot source captures service_ by value rather than this, so building the menu reads
  // state through that copy.
  desktop_.create_tray(
      [service = service_] { return service.snapshot(); },
      {[this](QRect icon) { on_tray_click(icon); }, [this](const std::string& id) { on_menu(id); }},
      std::move(on_ready));
}

void DesktopIntegration::apply_settings_effects(const buds_service::AppSettings& settings) {
  // Each error string from applying the effects becomes an Error event; when no publish hook is
  // set, the errors are dropped.
  for (auto& error : desktop_.apply_settings_effects(settings)) {
    if (hooks_.publish) hooks_.publish(buds_service::app_event::Error{std::move(error)});
  }
}

void DesktopIntegration::on_event(const buds_service::AppEvent& event) {
  on_service_event(event, event_sinks_, log_);
}

void DesktopIntegration::refresh_tray() { desktop_.refresh_tray(service_); }

void DesktopIntegration::start_watcher() {
  runtime::spawn(rt_, watch_system(desktop_.system_watch_inputs(service_), log_), "watch_system");
}

void DesktopIntegration::on_tray_click(QRect icon) {
  // A missing visibility hook counts as hidden, and a missing auto-hide hook counts as no recent
  // hide.
  const bool visible = hooks_.quick_panel_visible && hooks_.quick_panel_visible();
  const auto last_hide = hooks_.last_auto_hide ? hooks_.last_auto_hide() : std::nullopt;
  // The choice depends on visibility, the last auto-hide time and the current steady time; Nothing
  // leaves the panel as it is.
  switch (quick_panel_toggle(visible, last_hide, std::chrono::steady_clock::now())) {
    case QuickPanelToggle::Hide:
      if (hooks_.hide_quick_panel) hooks_.hide_quick_panel();
      break;
    case QuickPanelToggle::Show:
      if (hooks_.show_quick_panel)
        hooks_.show_quick_panel(icon.isEmpty() ? std::nullopt : std::optional(icon));
      break;
    case QuickPanelToggle::Nothing:
      break;
  }
}

void DesktopIntegration::on_menu(const std::string& id) {
  // Window commands finish here and return; only Connect, Release and Setting fall through to the
  // spawned action below.
  switch (menu_command(id)) {
    case MenuCommand::Settings:
      if (hooks_.open_settings_page) hooks_.open_settings_page();
      return;
    case MenuCommand::Quick:
      if (hooks_.show_quick_panel) hooks_.show_quick_panel(std::nullopt);
      return;
    case MenuCommand::Open:
      if (hooks_.reveal_main_window) hooks_.reveal_main_window();
      return;
    case MenuCommand::Quit:
      if (hooks_.quit) hooks_.quit();
      return;
    case MenuCommand::Connect:
    case MenuCommand::Release:
    case MenuCommand::Setting:
      break;
  }
  // run_tray_action takes the id by value, so the coroutine keeps its own copy after this call
  // returns.
  runtime::spawn(rt_, run_tray_action(service_, id, action_sinks(), log_), "tray_action");
}

void DesktopIntegration::on_shortcut(ShortcutAction action) {
  runtime::spawn(rt_, run_shortcut_action(service_, action, action_sinks(), log_), "shortcut_action");
}

ActionSinks DesktopIntegration::action_sinks() {
  // Sinks are built fresh for each action, carrying the current main-window visibility hook.
  return desktop_.action_sinks(service_, hooks_.main_window_visible);
}

}  // namespace corvane
