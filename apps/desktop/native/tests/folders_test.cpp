/*
 * Tests download_folder against the XDG user-dirs file and the user database. ScopedVariable sets
 * or unsets one environment variable and puts the old value back in its destructor. The first test
 * points HOME and XDG_CONFIG_HOME into a per-process temporary folder and writes a different
 * user-dirs.dirs for each case. The second test takes HOME away and expects the home folder from
 * getpwuid.
 */
#include "corvane/folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// One environment variable, set or unset for the test and put back after it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied into old_ before setenv or unsetenv can change what getenv pointed
    // to. When the variable was unset, old_ stays empty, so the destructor unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DownloadFolderTest, TheDesktopsChoiceElseDownloadsAtHome) {
  const fs::path home = fs::path(::testing::TempDir()) / ("corvane-folders-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "config");
  const ScopedVariable home_variable("HOME", home.c_str());
  const ScopedVariable config("XDG_CONFIG_HOME", (home / "config").c_str());

  const struct {
    const char* user_dirs;  // none: no user-dirs.dirs
    fs::path expected;
  } cases[] = {
      {nullptr, home / "Downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home / "Downloads"},
      {"# localised\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", "/srv/downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_dirs != nullptr ? c.user_dirs : "no user-dirs.dirs");
    // Removing the file first means a case that writes none never sees the file left by the case
    // before it.
    fs::remove(home / "config" / "user-dirs.dirs");
    if (c.user_dirs != nullptr) std::ofstream(home / "config" / "user-dirs.dirs") << c.user_dirs;
    EXPECT_EQ(download_folder(), c.expected);
  }
  fs::remove_all(home);
}

TEST(DownloadFolderTest, WithoutHomeTheUserDatabaseNamesTheHomeFolder) {
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  // Both an unset HOME and an empty one must fall back to the user database.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const ScopedVariable home("HOME", value);
    EXPECT_EQ(download_folder(), fs::path(user->pw_dir) / "Downloads");
  }
}

}  // namespace
}  // namespace corvane
