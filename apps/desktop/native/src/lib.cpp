/*
 * Starts the desktop program and sets it up once the event loop runs. run builds the app context
 * on its own thread and claims the one-per-user lock; a later launch hands over its arguments and
 * exits. It then checks for a display, picks software rendering where needed, creates the Qt
 * application, windows and bridges, and enters the event loop. setup, queued as the loop's first
 * job, starts the earbuds service, the desktop facilities and the event forwarder, then decides
 * which windows to show. Window events and second launches are routed to the quick panel and the
 * main window.
 */
#include "corvane/lib.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "buds_audio/core_audio_backend.hpp"
#include "buds_bluetooth/platform/macos/mac_backend.hpp"
#include "corvane/app.hpp"
#include "corvane/app_commands.hpp"
#include "corvane/context_thread.hpp"
#include "corvane/events.hpp"
#include "corvane/launch.hpp"
#include "corvane/logging.hpp"
#include "corvane/memory.hpp"
#include "corvane/scheme.hpp"
#include "corvane/single_instance_server.hpp"
#include "corvane/web_window.hpp"
#include "corvane/windows.hpp"
#include "corvane/x11_window.hpp"
#include "corvane_integration/desktop_integration.hpp"
#include "simulator/install.hpp"
#include "simulator/world.hpp"
#include "simulator/world_watch.hpp"

namespace corvane {

SettingsLocation settings_location(const std::filesystem::path& config_folder, std::string_view identifier) {
  // With no config folder there is no settings file, and SettingsLocation's defaults are returned.
  if (config_folder.empty()) return {};
  SettingsLocation location;
  location.path = config_folder / std::string(identifier) / std::string(kSettingsFileName);
  std::error_code error;
  const auto status = std::filesystem::status(*location.path, error);
  // A file whose status cannot be read counts the same as a missing one, making this a first run.
  location.first_run = error || !std::filesystem::exists(status);
  return location;
}

buds_service::ServiceConfig service_config(const SettingsLocation& location, const runtime::Logger& logger) {
  using std::chrono::seconds;
  buds_service::ServiceConfig config;
  config.settings = buds_service::SettingsStore(location.path, logger);
  // Every wait is a whole number of seconds handed to the service.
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
  // The main window is skipped only when a tray icon exists, the program has run before and it was
  // asked to start hidden. For example, tray ready, not first run and background true give false.
  // Without a tray it always shows.
  return !(tray_ready && !first_run && (background || start_minimized));
}

namespace {

asio::awaitable<void> startup_task(buds_service::Service service, runtime::Logger logger) {
  auto refreshed = co_await service.refresh_devices();
  // A failed first refresh is only logged; the launch trigger still runs.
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
  // When the tray icon's rectangle is known it becomes the anchor the panel is placed against;
  // otherwise no anchor is passed.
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
    // The promise is shared so the posted job can still set it after this wait has given up.
    app.post([&app, answer] {
      const WebWindow* main = app.window(context::kMainLabel);
      answer->set_value(main != nullptr && main->isVisible());
    });
    if (visible.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return std::nullopt;
    return visible.get();
  };
  // Delivery errors are dropped here.
  hooks.publish = [&app](const buds_service::AppEvent& event) { (void)emit_app_event(app, event); };
  return hooks;
}

Desktop::Options desktop_options() {
  Desktop::Options options;
  // A login start runs this executable with the background flag, which shows_main_window uses to
  // start hidden.
  options.login_command = {QCoreApplication::applicationFilePath().toStdString(),
                           std::string(launch::kBackgroundFlag)};
  return options;
}

std::filesystem::path config_folder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // An empty path here makes settings_location skip the settings file.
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
  // The desktop object is kept alive by this lambda and by the forwarder hooks, not by setup's
  // local.
  app.state().settings_effects = [desktop](const buds_service::AppSettings& settings) {
    desktop->apply_settings_effects(settings);
  };
  // Subscribed now, so the windows see every event from here on.
  spawn_event_forwarder(app, service,
                        {[desktop](const buds_service::AppEvent& event) { desktop->on_event(event); },
                         [desktop] { desktop->refresh_tray(); }});
  // No Dock icon to drop here: on this desktop the program's only taskbar entry is the main
  // window, and the quick panel is a tool window.

  const bool tray_ready = desktop->build_tray();

  const buds_service::AppSettings settings = service.settings();
  // On a first run the current settings are written once so the file exists, which makes the next
  // launch not a first run.
  if (location.first_run) (void)service.update_settings(settings);
  // Effects are applied here at startup; later changes reach them through settings_effects.
  desktop->apply_settings_effects(settings);

  const bool background = launch::has_flag(app.args(), launch::kBackgroundFlag);
  if (shows_main_window(tray_ready, location.first_run, background, settings.start_minimized)) {
    reveal_main_window(app);
  }
  // The quick flag opens the panel in addition to whatever was decided for the main window.
  if (launch::has_flag(app.args(), launch::kQuickFlag)) show_quick_panel(app, std::nullopt);

  // This runs as a task; setup does not wait for the first refresh.
  runtime::spawn(app.rt(), startup_task(service, app.logger()), "startup");
  desktop->start_watcher();
  release_freed_memory_later(1500);
  app.logger().info(kTarget, "Corvane started", runtime::field("version", app.context().identity().version));
}

bool on_window_event(App& app, WebWindow& window, WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::CloseRequested:
      // Closing a window only hides it, and for any window other than the quick panel it is the
      // main window that gets hidden. Only close requests return true.
      if (window.label() == context::kQuickLabel) {
        hide_quick_window(app);
      } else if (WebWindow* main = app.window(context::kMainLabel)) {
        main->hide();
      }
      return true;
    case WindowEventKind::FocusLost:
      if (window.label() == context::kQuickLabel) {
        // Only the quick panel hides on focus loss, recording when for last_auto_hide; the main
        // window keeps showing.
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
  // A second launch with the quick flag opens the panel; any other arguments just bring back the
  // main window.
  if (launch::has_flag(args, launch::kQuickFlag)) {
    show_quick_panel(app, std::nullopt);
  } else {
    reveal_main_window(app);
  }
}

namespace {

int fail(std::string_view reason) {
  std::fprintf(stderr, "Corvane failed to start: %.*s\n", static_cast<int>(reason.size()), reason.data());
  return 1;
}

// Whether Qt will show the windows on an X server.
bool on_x11() {
  const std::string platform(env("QT_QPA_PLATFORM").value_or(""));
  const bool wayland = !env("WAYLAND_DISPLAY").value_or("").empty();
  // Example: QT_QPA_PLATFORM unset with WAYLAND_DISPLAY empty, or set to "xcb", means X. Unset
  // with WAYLAND_DISPLAY set, or "wayland", does not.
  return (platform.empty() && !wayland) || platform.starts_with("xcb");
}

std::optional<std::string> display_problem() {
  const std::string platform(env("QT_QPA_PLATFORM").value_or(""));
  const std::string display(env("DISPLAY").value_or(""));
  const bool wayland = !env("WAYLAND_DISPLAY").value_or("").empty();
  // An explicit xcb platform needs DISPLAY; with no platform chosen, either display variable will
  // do.
  if (platform.starts_with("xcb") && display.empty())
    return "no display to show the windows on (DISPLAY is not set)";
  if (platform.empty() && display.empty() && !wayland) {
    return "no display to show the windows on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  // Qt ends the process when it cannot reach the X server it is told to use: ask first.
  if (on_x11() && !x11_display_reachable()) return "cannot open the display " + display;
  return std::nullopt;
}

std::expected<std::unique_ptr<simulator::InstalledWorld>, std::string> install_simulated_world() {
  simulator::World world = simulator::default_world();
  // The default world is used unless the variable names a file. A file that fails to load stops
  // the program rather than falling back to the default.
  if (const auto path = env(std::string(simulator::kWorldEnvironmentVariable).c_str());
      path && !path->empty()) {
    auto loaded = simulator::load_world(std::filesystem::path(*path));
    if (!loaded)
      return std::unexpected(fmt::format("the simulated world {}: {}", *path, loaded.error().message));
    world = std::move(*loaded);
  }
  auto installed = simulator::install_world(world);
  if (!installed) return std::unexpected("the simulated world: " + installed.error().message);
  return std::move(*installed);
}

// Ends the event loop with status 0 on SIGTERM or SIGINT, so the socket and the windows go the
// ordinary way. The pipe is the one piece a signal handler may touch.
class TerminationWatch {
 public:
  TerminationWatch() {
    // If the pipe cannot be made, no handlers are installed and the signals keep their default
    // action.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    write_end() = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    // The read end wakes the event loop, so exit runs on the Qt thread and not inside the handler.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
    struct sigaction action {};
    action.sa_handler = &on_signal;
    ::sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;
  // The default actions come back first and write_end is cleared next, so a late signal finds no
  // descriptor before the pipe is closed.
  ~TerminationWatch() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    write_end() = -1;
    notifier_.reset();
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  // The handler reads only this static sig_atomic_t; it is written only outside the handler.
  static volatile std::sig_atomic_t& write_end() {
    static volatile std::sig_atomic_t fd = -1;
    return fd;
  }
  static void on_signal(int /*signal*/) {
    const int fd = write_end();
    if (fd >= 0) {
      const char byte = 1;
      // The pipe is non-blocking, so a full pipe drops the byte instead of stalling the handler.
      // One byte already waiting is enough to exit.
      [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
  }

  int fds_[2]{-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

int run(int argc, char** argv, PrepareEngine prepare_engine) {
  const buds_service::diagnostics::DiagnosticsBuffer diagnostics;
  const runtime::Logger logger = install_logging(diagnostics);
  forward_qt_messages(logger);
  const std::vector<std::string> args(argv, argv + argc);

  // The context is built on its own thread; a failure's status becomes the exit status.
  auto built = build_on_own_thread([] { return context::build_context(); });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().message.c_str());
    return built.error().exit_status;
  }
  const context::AppContext& context = *built;

  // One program per user: a later launch hands its arguments over and ends before any window.
  const auto paths = single_instance::paths(env("XDG_RUNTIME_DIR"), context.identity().identifier);
  if (!paths) return fail(paths.error());
  std::error_code ignored;
  const single_instance::Launch launch{args, std::filesystem::current_path(ignored).string()};
  auto lock = single_instance::claim(*paths, launch, std::chrono::seconds(5));
  if (!lock) return fail(lock.error());
  // An empty lock means another instance took this launch, so this one exits with status 0 before
  // any window exists.
  if (!lock->has_value()) return 0;

  // The engine environment is set before the checks below, and Qt gets the arguments with
  // debugging switches removed.
  std::vector<std::string> qt_args = prepare_engine(args, logger);
  if (const auto problem = display_problem()) return fail(*problem);
  // On an X server without direct rendering, the web engine gets --disable-gpu and the scene graph
  // may switch to software rendering.
  if (on_x11() && !x11_direct_rendering()) {
    auto software = launch::with_software_rendering(std::move(qt_args), env(launch::kChromiumFlags),
                                                    env(launch::kQuickBackend));
    qt_args = std::move(software.args);
    if (software.chromium_flags) ::setenv(launch::kChromiumFlags, software.chromium_flags->c_str(), 1);
    if (software.software_scene_graph) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  auto world = install_simulated_world();
  if (!world) return fail(world.error());

  register_scheme();
  std::vector<char*> qt_argv;
  // qt_argv points into the strings of qt_args, which stay in scope as long as the application.
  for (std::string& a : qt_args) qt_argv.push_back(a.data());
  qt_argv.push_back(nullptr);
  // The count leaves out the trailing null pointer.
  int qt_argc = static_cast<int>(qt_args.size());
  QApplication application(qt_argc, qt_argv.data());
  // Closing the last window does not end the program; quitting goes through the quit hook or a
  // termination signal.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setApplicationVersion(QString::fromUtf8(
      context.identity().version.data(), static_cast<qsizetype>(context.identity().version.size())));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(
      context.identity().identifier.data(), static_cast<qsizetype>(context.identity().identifier.size())));

  int status = 0;
  {
    // The block destroys App and the server before run returns, after the event loop has stopped.
    App app(context, logger, diagnostics, args);
    // The simulated world follows edits of its file while the program runs.
    const std::unique_ptr<simulator::WorldWatch> world_watch =
        simulator::watch_world_from_environment(app.rt(), logger, **world);
    SingleInstanceServer server(std::move(**lock), [&app](const single_instance::Launch& launch) {
      on_second_instance(app, launch.args);
    });
    // A failed listen returns from inside the block, so App and the server are destroyed first.
    if (auto listening = server.listen(paths->socket); !listening) return fail(listening.error());

    app.create_windows();
    // Windows must exist before bridges are connected and event handlers installed.
    connect_bridges(app, make_command_host(app));
    for (const context::WindowConfig& config : context.windows()) {
      if (WebWindow* window = app.window(config.label)) {
        window->set_event_handler(
            [&app](WebWindow& w, WindowEventKind kind) { return on_window_event(app, w, kind); });
      }
    }
    // Signals end the loop only from here on.
    const TerminationWatch termination;
    // setup runs as the event loop's first job, once exec has started.
    QTimer::singleShot(0, &app, [&app] { setup(app); });
    status = QApplication::exec();
  }
  return status;
}

}  // namespace corvane
