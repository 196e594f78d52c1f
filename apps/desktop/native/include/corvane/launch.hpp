#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.hpp"

// What the program takes from its command line and environment before Qt starts.
namespace corvane::launch {

inline constexpr std::string_view kBackgroundFlag = "--background";
inline constexpr std::string_view kQuickFlag = "--quick";

// A flag is present when one argument, the program path included, is exactly equal to it.
[[nodiscard]] bool has_flag(std::span<const std::string> args, std::string_view flag);

// What could turn on the web engine's remote debugging: environment variables and arguments.
// The engine's own arguments, which Qt reads in place of those after "--webEngineArgs" when set.
inline constexpr char kChromiumFlags[] = "QTWEBENGINE_CHROMIUM_FLAGS";
inline constexpr std::array<std::string_view, 2> kDebuggingVariables{"QTWEBENGINE_REMOTE_DEBUGGING",
                                                                     kChromiumFlags};

// The arguments without those that hand the web engine a remote-debugging port or raw engine
// arguments: "--remote-debugging-port[=N]" (with its value when given apart),
// "--remote-debugging-address[=A]", "--remote-debugging-pipe", and "--webEngineArgs" with
// everything after it.
[[nodiscard]] std::vector<std::string> strip_debugging_arguments(std::span<const std::string> args);

// The variable that picks Qt Quick's scene graph, which composes the web views' frames.
inline constexpr char kQuickBackend[] = "QT_QUICK_BACKEND";

// The web engine told to draw in software, where there is no GPU: its GPU process would fail at
// every start and log that as an error. The engine's own arguments follow "--webEngineArgs"
// (strip_debugging_arguments has already taken that from the user's), unless
// "QTWEBENGINE_CHROMIUM_FLAGS" is set (only a test build keeps it): Qt then reads them from the
// variable alone, so the switch goes there.
// The windows then compose those frames with Qt Quick's software scene graph too: through OpenGL
// emulated on the CPU each change of the page, a pulsing dot's included, recomposes the whole
// window at many times the cost. A scene graph the user picked with "QT_QUICK_BACKEND" stays.
struct SoftwareRendering {
  std::vector<std::string> args;
  std::optional<std::string> chromium_flags;  // the variable's new value; none: left as it is
  bool software_scene_graph = false;
  friend bool operator==(const SoftwareRendering&, const SoftwareRendering&) = default;
};
[[nodiscard]] SoftwareRendering with_software_rendering(std::vector<std::string> args,
                                                        std::optional<std::string_view> chromium_flags,
                                                        std::optional<std::string_view> quick_backend);

// The remote-debugging value a test build accepts: a port alone, or a loopback address and a
// port ("127.0.0.1:9222", "localhost:9222", "[::1]:9222"); written as "127.0.0.1:<port>" or
// "[::1]:<port>". None for anything else.
[[nodiscard]] std::optional<std::string> loopback_debugging(std::string_view value);

// What to do with one debugging variable before Qt starts.
struct VariableChange {
  std::string_view name;
  std::optional<std::string> value;  // none: unset it
  friend bool operator==(const VariableChange&, const VariableChange&) = default;
};

// The changes that leave the web engine's remote debugging as the build allows it: a build
// without devtools unsets every debugging variable; a test build keeps a loopback
// "QTWEBENGINE_REMOTE_DEBUGGING" (normalised) and unsets any other value. `lookup` reads a
// variable (none when unset).
template <class Lookup>
[[nodiscard]] std::vector<VariableChange> engine_environment(bool devtools, Lookup lookup) {
  std::vector<VariableChange> changes;
  if (!devtools) {
    for (const std::string_view name : kDebuggingVariables) {
      if (lookup(name)) changes.push_back({name, std::nullopt});
    }
    return changes;
  }
  const std::string_view name = kDebuggingVariables[0];
  if (const std::optional<std::string_view> value = lookup(name)) {
    changes.push_back({name, loopback_debugging(*value)});
  }
  return changes;
}

// Leaves the web engine's environment as this program allows remote debugging and returns the
// arguments without any engine debugging switch. Each program compiles its own definition: the
// shipped program turns remote debugging off, the test program keeps a loopback port and warns
// when it drops another value.
[[nodiscard]] std::vector<std::string> prepare_engine(std::span<const std::string> args,
                                                      const runtime::Logger& logger);

}  // namespace corvane::launch
