#include "simulator/world_watch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <runtime/time.hpp>
#include <runtime/unique_fd.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace simulator {

namespace {

using runtime::UniqueFd;

// What the watching task works with; it lives in the task's frame.
struct Watch {
  runtime::Logger logger;
  InstalledWorld& world;
  std::filesystem::path path;
  std::string file_name;
  WorldWatchConfig config;
  // The last problem warned about, so that a file left as it is warns once.
  std::optional<std::string> warned;
  // The folder went (deleted, moved or unmounted): nothing more can be seen.
  bool folder_gone = false;

  void warn(const std::string& problem) {
    if (warned == problem) return;
    logger.warn(kWorldWatchLogTarget, runtime::msg("{}; the simulated world stays as it was", problem),
                runtime::field("file", path.string()));
    warned = problem;
  }

  // Reads the file and applies what changed since the last good version.
  void check() {
    const auto loaded = load_world(path);
    if (!loaded) return warn(loaded.error().message);
    const auto made = world.apply(*loaded);
    if (!made) return warn(fmt::format("world file {}: {}", path.string(), made.error().message));
    warned.reset();
    for (const auto& what : *made) {
      logger.debug(kWorldWatchLogTarget, runtime::msg("world changed: {}", what),
                   runtime::field("file", path.string()));
    }
  }

  // Reads every event waiting; true when one concerns the file (or some were lost).
  bool drain(int fd) {
    bool relevant = false;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
      const auto n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) return relevant;
      const auto size = static_cast<std::size_t>(n);
      for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + at, sizeof event);
        if (at + sizeof(inotify_event) + event.len > size) break;
        const char* name = buffer.data() + at + sizeof(inotify_event);
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) folder_gone = true;
        if ((event.mask & IN_Q_OVERFLOW) != 0 ||
            (event.len > 0 && std::string_view(name, ::strnlen(name, event.len)) == file_name)) {
          relevant = true;
        }
        at += sizeof(inotify_event) + event.len;
      }
    }
  }
};

asio::awaitable<void> run_watch(Watch watch, UniqueFd fd) {
  asio::posix::stream_descriptor events(co_await asio::this_coro::executor, fd.release());
  // The file may have changed between its first reading and now.
  watch.check();
  for (;;) {
    co_await events.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    if (watch.drain(events.native_handle())) {
      // Read once the writer is done: wait until a whole quiet period passes without an event.
      do {
        co_await runtime::sleep(watch.config.debounce);
      } while (watch.drain(events.native_handle()) && !watch.folder_gone);
      if (!watch.folder_gone) watch.check();
    }
    if (watch.folder_gone) {
      watch.logger.warn(
          kWorldWatchLogTarget,
          runtime::msg("world file {}: its folder is gone; changes to it are no longer followed",
                       watch.path.string()),
          runtime::field("file", watch.path.string()));
      co_return;
    }
  }
}

}  // namespace

WorldWatch::~WorldWatch() {
  task_.abort();
  // The task ends at its next wait; a change being applied finishes first.
  while (!task_.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::expected<std::unique_ptr<WorldWatch>, WorldError> watch_world_file(runtime::Runtime& rt,
                                                                        const runtime::Logger& logger,
                                                                        InstalledWorld& world,
                                                                        const std::filesystem::path& path,
                                                                        WorldWatchConfig config) {
  const auto fail = [&](std::string_view what) {
    return std::unexpected(WorldError{fmt::format("world file {}: {}", path.string(), what)});
  };
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec || !absolute.has_filename()) return fail("cannot watch it: not a file name");
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd.get() < 0) return fail(fmt::format("cannot watch it: {}", std::strerror(errno)));
  // The folder, not the file: a file replaced by a rename is a new file the old watch never sees.
  constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                  IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;
  if (::inotify_add_watch(fd.get(), absolute.parent_path().c_str(), kMask) < 0)
    return fail(fmt::format("cannot watch its folder: {}", std::strerror(errno)));
  Watch watch{logger, world, absolute, absolute.filename().string(), config, std::nullopt};
  auto task = runtime::spawn(rt, run_watch(std::move(watch), std::move(fd)), "world file watch");
  return std::make_unique<WorldWatch>(std::move(task));
}

std::unique_ptr<WorldWatch> watch_world_from_environment(runtime::Runtime& rt, const runtime::Logger& logger,
                                                         InstalledWorld& world) {
  const char* value = std::getenv(std::string(kWorldEnvironmentVariable).c_str());
  if (!value || !*value) return nullptr;
  auto watch = watch_world_file(rt, logger, world, value);
  if (!watch) {
    logger.warn(kWorldWatchLogTarget,
                runtime::msg("{}; changes to it are not followed", watch.error().message),
                runtime::field("file", std::string_view(value)));
    return nullptr;
  }
  return std::move(*watch);
}

}  // namespace simulator
