#include "runtime/write_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "runtime/detail/write_file.hpp"
#include "runtime/unique_fd.hpp"

namespace runtime {
namespace {

namespace fs = std::filesystem;

// Taken names passed over before giving up: each is a fresh random name, so more than one is
// already a sign that someone plants them.
constexpr int kAttempts = 100;

constexpr std::string_view kLogTarget = "runtime::write_file";

std::error_code last_error() { return {errno, std::system_category()}; }

// ".settings.json.3f9a0c4d5e6b7a81": hidden, and unknown before it is made.
std::expected<std::string, std::error_code> random_name(const fs::path& path) {
  std::uint64_t bits = 0;
  ssize_t got = 0;
  do {
    got = ::getrandom(&bits, sizeof bits, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bits)) return std::unexpected(last_error());
  return fmt::format(".{}.{:016x}", path.filename().string(), bits);
}

// The temporary file's name, removed when this goes unless it was renamed away.
class TemporaryName {
 public:
  explicit TemporaryName(fs::path path) : path_(std::move(path)) {}
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  [[nodiscard]] const fs::path& path() const noexcept { return path_; }
  void renamed() noexcept { path_.clear(); }

 private:
  fs::path path_;
};

}  // namespace

namespace detail {

std::error_code sync_folder(const fs::path& folder) {
  const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return last_error();
  return {};
}

std::expected<void, std::error_code> write_file_replacing(const fs::path& path, std::string_view content,
                                                          const TemporaryNames& names, const Logger& logger,
                                                          const FolderSync& sync) {
  const fs::path folder = path.parent_path();
  fs::path temporary;
  UniqueFd file;
  for (int attempt = 1; !file.valid(); ++attempt) {
    auto name = names();
    if (!name) return std::unexpected(name.error());
    temporary = folder / *name;
    // O_EXCL: a name that is taken, by a link or anything else, is never opened.
    file = UniqueFd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!file.valid() && (errno != EEXIST || attempt == kAttempts)) return std::unexpected(last_error());
  }
  TemporaryName owned(std::move(temporary));

  // Exactly 0600, whatever the umask took away.
  if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) return std::unexpected(last_error());
  while (!content.empty()) {
    const ssize_t n = ::write(file.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // On the disk before the rename, so the file is never found empty after a crash.
  if (::fsync(file.get()) != 0) return std::unexpected(last_error());
  if (!file.close()) return std::unexpected(last_error());
  if (::rename(owned.path().c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  owned.renamed();
  // The rename is an entry of the folder: until that is on the disk too, a power cut can bring
  // back the old content. The new content is in place all the same, so this is no failed save.
  if (const std::error_code error = sync(folder)) {
    logger.warn(kLogTarget, "the folder could not be flushed to disk after a save",
                field("file", path.string()), field("error", error.message()));
  }
  return {};
}

}  // namespace detail

std::expected<void, std::error_code> write_file_replacing(const fs::path& path, std::string_view content,
                                                          const Logger& logger) {
  return detail::write_file_replacing(
      path, content, [&path] { return random_name(path); }, logger);
}

}  // namespace runtime
