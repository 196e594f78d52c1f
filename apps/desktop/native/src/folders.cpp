#include "corvane/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> home_from_environment() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  return std::nullopt;
}

std::optional<fs::path> home_from_user_database() {
  // The re-entrant call: another thread may look a user up at the same time.
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> download_folder() {
  // Qt reads user-dirs.dirs and falls back to ~/Downloads, but takes the home folder from HOME
  // alone ("/" without it), so it is asked only when HOME names one.
  if (home_from_environment()) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!folder.isEmpty()) return fs::path(folder.toStdString());
  }
  const auto home = home_from_environment().or_else(home_from_user_database);
  if (!home) return std::nullopt;
  return *home / "Downloads";
}

}  // namespace corvane
