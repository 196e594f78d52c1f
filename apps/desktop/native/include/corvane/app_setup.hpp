#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "buds_service/service.hpp"
#include "corvane/web_window.hpp"

namespace corvane {

class App;

inline constexpr std::string_view kSettingsFileName = "settings.json";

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
