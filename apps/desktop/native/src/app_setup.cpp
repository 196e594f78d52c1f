#include "corvane/app_setup.hpp"

#include <QCoreApplication>
#include <QStandardPaths>
#include <future>

#include "buds_audio/core_audio_backend.hpp"
#include "buds_bluetooth/platform/macos/mac_backend.hpp"
#include "corvane/app.hpp"
#include "corvane/events.hpp"
#include "corvane/launch.hpp"
#include "corvane/logging.hpp"
#include "corvane/memory.hpp"
#include "corvane/windows.hpp"
#include "corvane_integration/desktop_integration.hpp"

namespace corvane {

SettingsLocation settings_location(const std::filesystem::path& config_folder, std::string_view identifier) {
  if (config_folder.empty()) return {};
  SettingsLocation location;
  location.path = config_folder / std::string(identifier) / std::string(kSettingsFileName);
  std::error_code error;
  const auto status = std::filesystem::status(*location.path, error);
  location.first_run = error || !std::filesystem::exists(status);
  return location;
}

buds_service::ServiceConfig service_config(const SettingsLocation& location, const runtime::Logger& logger) {
  using std::chrono::seconds;
  buds_service::ServiceConfig config;
  config.settings = buds_service::SettingsStore(location.path, logger);
  config.link_timeout = seconds(30);
  config.link_verify_window = seconds(10);
  config.control_open_timeout = seconds(30);
  config.status_wait = seconds(4);
  config.confirm_window = seconds(4);
  config.write_timeout = seconds(5);
  config.release_verify_window = seconds(8);
  return config;
}

bool shows_main_window(bool tray_ready, bool first_run, bool background, bool start_minimized) {
  return !(tray_ready && !first_run && (background || start_minimized));
}

namespace {

asio::awaitable<void> startup_task(buds_service::Service service, runtime::Logger logger) {
  auto refreshed = co_await service.refresh_devices();
  if (!refreshed) logger.info(kTarget, runtime::msg("initial refresh: {}", refreshed.error().message));
  const buds_automation::Trigger launched{buds_automation::Trigger::AppLaunched{}};
  co_await service.on_trigger(launched);
}

buds_service::Service start_service(App& app, buds_service::ServiceConfig config) {
  // Made here, on the main thread: the first back end of each kind sets up its shim once.
  auto bluetooth = std::make_shared<buds_bluetooth::platform::macos::MacBackend>(app.rt(), app.logger());
  auto audio = std::make_shared<buds_audio::platform::macos::CoreAudioBackend>(app.rt());
  // Service::start builds the service and hands its two tasks to the run time; it waits for
  // nothing, so the main thread calls it directly instead of blocking on a worker.
  return buds_service::Service::start(app.rt(), app.logger(), std::move(bluetooth), std::move(audio),
                                      std::move(config), app.diagnostics());
}

// The shell's window functions as the desktop facilities use them.
ShellHooks desktop_hooks(App& app) {
  ShellHooks hooks;
  hooks.show_quick_panel = [&app](std::optional<QRect> icon) {
    std::optional<placement::Anchor> anchor;
    if (icon) {
      anchor = placement::Anchor{{static_cast<double>(icon->x()), static_cast<double>(icon->y()),
                                  static_cast<double>(icon->width()), static_cast<double>(icon->height())},
                                 true};
    }
    show_quick_panel(app, anchor);
  };
  hooks.quick_panel_visible = [&app] {
    const WebWindow* quick = app.window(context::kQuickLabel);
    return quick != nullptr && quick->isVisible();
  };
  hooks.hide_quick_panel = [&app] { hide_quick_window(app); };
  hooks.last_auto_hide = [&app] { return app.state().last_auto_hide.load(); };
  hooks.reveal_main_window = [&app] { reveal_main_window(app); };
  hooks.open_settings_page = [&app] {
    reveal_main_window(app);
    emit_to_windows(app, kNavigateEvent, "\"settings\"");
  };
  hooks.quit = [&app] { app.exit(0); };
  hooks.main_window_visible = [&app]() -> std::optional<bool> {
    // Asked from a task; a main thread that does not answer soon (it may be ending the program
    // and waiting for this very task) counts as "cannot tell".
    auto answer = std::make_shared<std::promise<bool>>();
    auto visible = answer->get_future();
    app.post([&app, answer] {
      const WebWindow* main = app.window(context::kMainLabel);
      answer->set_value(main != nullptr && main->isVisible());
    });
    if (visible.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return std::nullopt;
    return visible.get();
  };
  hooks.publish = [&app](const buds_service::AppEvent& event) { (void)emit_app_event(app, event); };
  return hooks;
}

Desktop::Options desktop_options() {
  Desktop::Options options;
  options.login_command = {QCoreApplication::applicationFilePath().toStdString(),
                           std::string(launch::kBackgroundFlag)};
  return options;
}

std::filesystem::path config_folder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (folder.isEmpty()) return {};
  return std::filesystem::path(folder.toStdString());
}

}  // namespace

void setup(App& app) {
  const SettingsLocation location = settings_location(config_folder(), app.context().identity().identifier);
  buds_service::Service service = start_service(app, service_config(location, app.logger()));
  app.state().service = service;
  // The desktop's facilities live as long as the shared state, past the run time's tasks.
  auto desktop = std::make_shared<DesktopIntegration>(app.rt(), service, desktop_hooks(app), app.logger(),
                                                      desktop_options());
  app.state().settings_effects = [desktop](const buds_service::AppSettings& settings) {
    desktop->apply_settings_effects(settings);
  };
  // Subscribed now, so the windows see every event from here on.
  spawn_event_forwarder(app, service,
                        {[desktop](const buds_service::AppEvent& event) { desktop->on_event(event); },
                         [desktop] { desktop->refresh_tray(); }});
  // No Dock icon to drop here: on this desktop the program's only taskbar entry is the main
  // window, and the quick panel is a tool window.

  const buds_service::AppSettings settings = service.settings();
  const bool background = launch::has_flag(app.args(), launch::kBackgroundFlag);
  // Shown at once when the status-bar item cannot keep it hidden; otherwise once a host shows the
  // item or the wait for one has passed, with the event loop running meanwhile.
  const bool shown_anyway = shows_main_window(true, location.first_run, background, settings.start_minimized);
  desktop->build_tray([&app, shown_anyway](bool ready) {
    if (!ready && !shown_anyway) reveal_main_window(app);
  });

  if (location.first_run) (void)service.update_settings(settings);
  desktop->apply_settings_effects(settings);

  if (shown_anyway) reveal_main_window(app);
  if (launch::has_flag(app.args(), launch::kQuickFlag)) show_quick_panel(app, std::nullopt);

  runtime::spawn(app.rt(), startup_task(service, app.logger()), "startup");
  desktop->start_watcher();
  release_freed_memory_later(1500);
  app.logger().info(kTarget, "Corvane started", runtime::field("version", app.context().identity().version));
}

bool on_window_event(App& app, WebWindow& window, WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::CloseRequested:
      if (window.label() == context::kQuickLabel) {
        hide_quick_window(app);
      } else if (WebWindow* main = app.window(context::kMainLabel)) {
        main->hide();
      }
      return true;
    case WindowEventKind::FocusLost:
      if (window.label() == context::kQuickLabel) {
        app.state().last_auto_hide.store(std::chrono::steady_clock::now());
        hide_quick_window(app);
      }
      return false;
    case WindowEventKind::FocusGained:
      return false;
  }
  return false;
}

void on_second_instance(App& app, std::span<const std::string> args) {
  if (launch::has_flag(args, launch::kQuickFlag)) {
    show_quick_panel(app, std::nullopt);
  } else {
    reveal_main_window(app);
  }
}

}  // namespace corvane
