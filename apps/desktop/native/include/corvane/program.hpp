#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buds_service/service.hpp"
#include "corvane/web_window.hpp"

namespace corvane {

class App;

inline constexpr std::string_view kSettingsFileName = "settings.json";

// The program: logging, the application context on its own thread, single instance, the
// application and its event loop. Returns the process's exit status: the event loop's (0 after a
// requested quit); 1 with "Corvane failed to start: {}" on standard error when the application
// cannot be built; 101 when building the context fails. `prepare_engine` readies the web engine's
// environment before Qt starts: launch::prepare_engine as the program's own build defines it.
using PrepareEngine = std::vector<std::string> (*)(std::span<const std::string> args,
                                                   const runtime::Logger& logger);
[[nodiscard]] int run(int argc, char** argv, PrepareEngine prepare_engine);

// Where the settings live and whether this is the first run.
struct SettingsLocation {
  std::optional<std::filesystem::path> path;
  bool first_run = false;
};

// `config_folder` is the per-user configuration folder ("$XDG_CONFIG_HOME" or "~/.config"),
// empty when unknown: the settings are "<folder>/app.corvane.desktop/settings.json", and this is
// the first run when that file's metadata cannot be read.
[[nodiscard]] SettingsLocation settings_location(const std::filesystem::path& config_folder,
                                                 std::string_view identifier);

// The service's configuration: the settings location and the seven durations the shell sets.
[[nodiscard]] buds_service::ServiceConfig service_config(const SettingsLocation& location,
                                                         const runtime::Logger& logger);

// Whether the set-up hook shows the main window: always, unless the status-bar item is ready,
// this is not the first run, and "--background" was given or the settings start minimised.
[[nodiscard]] bool shows_main_window(bool tray_ready, bool first_run, bool background, bool start_minimized);

// The set-up hook: runs once on the main thread when the event loop starts and both windows exist.
void setup(App& app);

// A window's close request (prevented: the window hides) and focus changes; returns whether a
// close is prevented.
bool on_window_event(App& app, WebWindow& window, WindowEventKind kind);

// A later launch of the program: "--quick" opens the quick panel, anything else the main window.
void on_second_instance(App& app, std::span<const std::string> args);

}  // namespace corvane
