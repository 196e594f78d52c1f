/*
 * Starts the desktop program in a fixed order: logging, the application context built on its own
 * thread, and the single-instance lock, where a later launch hands its arguments to the running
 * program and ends. It then checks the display, switches to software rendering on X11 without
 * direct rendering, installs the simulated world and registers the URL scheme, all before
 * QApplication exists. The App, the world watch, the single-instance server and the termination
 * watch live in an inner scope, so they are torn down before run returns the event loop's status.
 */
#include "corvane/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "corvane/app.hpp"
#include "corvane/app_commands.hpp"
#include "corvane/app_setup.hpp"
#include "corvane/context_thread.hpp"
#include "corvane/launch.hpp"
#include "corvane/logging.hpp"
#include "corvane/scheme.hpp"
#include "corvane/single_instance_server.hpp"
#include "corvane/web_window.hpp"
#include "corvane/windows.hpp"
#include "corvane/x11_window.hpp"
#include "simulator/install.hpp"
#include "simulator/world.hpp"
#include "simulator/world_watch.hpp"

namespace corvane {
namespace {

// Prints the reason to stderr and returns 1, the status every start-up failure in this file uses.
int fail(std::string_view reason) {
  std::fprintf(stderr, "Corvane failed to start: %.*s\n", static_cast<int>(reason.size()), reason.data());
  return 1;
}

// Whether Qt will show the windows on an X server.
bool on_x11() {
  const std::string platform(env("QT_QPA_PLATFORM").value_or(""));
  const bool wayland = !env("WAYLAND_DISPLAY").value_or("").empty();
  // Example: with QT_QPA_PLATFORM unset and WAYLAND_DISPLAY empty, Qt picks X11; a platform of
  // "xcb" counts as X11 even when Wayland is available.
  return (platform.empty() && !wayland) || platform.starts_with("xcb");
}

std::optional<std::string> display_problem() {
  const std::string platform(env("QT_QPA_PLATFORM").value_or(""));
  const std::string display(env("DISPLAY").value_or(""));
  const bool wayland = !env("WAYLAND_DISPLAY").value_or("").empty();
  if (platform.starts_with("xcb") && display.empty())
    return "no display to show the windows on (DISPLAY is not set)";
  if (platform.empty() && display.empty() && !wayland) {
    return "no display to show the windows on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  // Qt ends the process when it cannot reach the X server it is told to use: ask first.
  if (on_x11() && !x11_display_reachable()) return "cannot open the display " + display;
  return std::nullopt;
}

// Starts from the default world; a non-empty path in the simulator's environment variable replaces
// it with the loaded file, and a failure to load or install becomes a message naming the cause.
std::expected<std::unique_ptr<simulator::InstalledWorld>, std::string> install_simulated_world() {
  simulator::World world = simulator::default_world();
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
    // Without a pipe the watch does nothing: no handler is installed, and SIGTERM and SIGINT keep
    // their default action.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The handler reads the write end from a static, since a signal handler has no object to
    // reach.
    write_end() = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    // The read end turns readable once a signal has written a byte, and the notifier then exits
    // the event loop from the Qt thread.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
    struct sigaction action {};
    action.sa_handler = &on_signal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;
  // Restores the default actions and clears the write end before the pipe is closed, so a late
  // signal does not write to a closed or reused descriptor.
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
  static volatile std::sig_atomic_t& write_end() {
    static volatile std::sig_atomic_t fd = -1;
    return fd;
  }
  static void on_signal(int /*signal*/) {
    const int fd = write_end();
    if (fd >= 0) {
      const char byte = 1;
      // The pipe is non-blocking, so when it is full the byte is dropped instead of stalling the
      // handler; one pending byte is already enough to end the loop.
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

  // A failure to build the context carries its own message and exit status, and run returns that
  // status unchanged.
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
  // An empty lock means the launch went to the running program, so this one ends with status 0.
  if (!lock->has_value()) return 0;

  std::vector<std::string> qt_args = prepare_engine(args, logger);
  // Checked before QApplication is constructed, so a missing display ends with this message rather
  // than with Qt's own exit.
  if (const auto problem = display_problem()) return fail(*problem);
  if (on_x11() && !x11_direct_rendering()) {
    auto software = launch::with_software_rendering(std::move(qt_args), env(launch::kChromiumFlags),
                                                    env(launch::kQuickBackend));
    qt_args = std::move(software.args);
    if (software.chromium_flags) ::setenv(launch::kChromiumFlags, software.chromium_flags->c_str(), 1);
    if (software.software_scene_graph) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  auto world = install_simulated_world();
  if (!world) return fail(world.error());

  // QWebEngineUrlScheme registration has to happen before the application object is created.
  register_scheme();
  std::vector<char*> qt_argv;
  // qt_argv points into the strings of qt_args, so qt_args must outlive the application.
  for (std::string& a : qt_args) qt_argv.push_back(a.data());
  qt_argv.push_back(nullptr);
  int qt_argc = static_cast<int>(qt_args.size());
  QApplication application(qt_argc, qt_argv.data());
  // Closing the last window does not quit; the program ends when the event loop is told to exit,
  // for example by the termination watch.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setApplicationVersion(QString::fromUtf8(
      context.identity().version.data(), static_cast<qsizetype>(context.identity().version.size())));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(
      context.identity().identifier.data(), static_cast<qsizetype>(context.identity().identifier.size())));

  int status = 0;
  {
    App app(context, logger, diagnostics, args);
    // The simulated world follows edits of its file while the program runs.
    const std::unique_ptr<simulator::WorldWatch> world_watch =
        simulator::watch_world_from_environment(app.rt(), logger, **world);
    // The server takes over the lock and passes each later launch it receives to
    // on_second_instance.
    SingleInstanceServer server(std::move(**lock), [&app](const single_instance::Launch& launch) {
      on_second_instance(app, launch.args);
    });
    // Returning here still destroys the objects above, in reverse order.
    if (auto listening = server.listen(paths->socket); !listening) return fail(listening.error());

    app.create_windows();
    connect_bridges(app, make_command_host(app));
    for (const context::WindowConfig& config : context.windows()) {
      if (WebWindow* window = app.window(config.label)) {
        window->set_event_handler(
            [&app](WebWindow& w, WindowEventKind kind) { return on_window_event(app, w, kind); });
      }
    }
    const TerminationWatch termination;
    // A zero-delay timer runs setup once the event loop is running.
    QTimer::singleShot(0, &app, [&app] { setup(app); });
    status = QApplication::exec();
  }
  return status;
}

}  // namespace corvane
