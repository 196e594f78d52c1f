#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <runtime/log.hpp>
#include <runtime/runtime.hpp>
#include <string_view>

#include "simulator/install.hpp"
#include "simulator/world.hpp"

namespace simulator {

// The log target of the watch: DEBUG "world changed: <what>" for each change applied, WARN for a
// file left unapplied.
inline constexpr std::string_view kWorldWatchLogTarget = "simulator::world";

struct WorldWatchConfig {
  // How long the file must stay quiet before it is read: an editor's truncate-and-rewrite or a
  // burst of rewrites is read once, when it is done.
  std::chrono::milliseconds debounce{100};
};

// Follows the world file while the program runs and applies each good version to the installed
// world (InstalledWorld::apply). A version that does not read, or holds a change that cannot be
// made, leaves the world as it was, with one warning naming the file and the problem; the watch
// goes on. Watching the file's folder, it sees a file replaced by a rename as well as one
// rewritten in place.
class WorldWatch {
 public:
  struct State;

  explicit WorldWatch(runtime::TaskHandle task) : task_(std::move(task)) {}
  WorldWatch(const WorldWatch&) = delete;
  WorldWatch& operator=(const WorldWatch&) = delete;
  // Stops watching, after a change being applied is done. Destroy the watch before the installed
  // world it applies to.
  ~WorldWatch();

 private:
  runtime::TaskHandle task_;
};

// Starts watching the world file at `path` on the run time; the first thing it does is apply
// whatever the file says now that differs from the installed world. Fails when the file's folder
// cannot be watched.
[[nodiscard]] std::expected<std::unique_ptr<WorldWatch>, WorldError> watch_world_file(
    runtime::Runtime& rt, const runtime::Logger& logger, InstalledWorld& world,
    const std::filesystem::path& path, WorldWatchConfig config = {});

// Watches the world file that "CORVANE_SIM_WORLD" names. Null when the variable is unset or
// empty, or when the watch cannot start (a warning says why; the program runs on without it).
[[nodiscard]] std::unique_ptr<WorldWatch> watch_world_from_environment(runtime::Runtime& rt,
                                                                       const runtime::Logger& logger,
                                                                       InstalledWorld& world);

}  // namespace simulator
