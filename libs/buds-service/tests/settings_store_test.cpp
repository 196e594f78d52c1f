/*
 * Exercises SettingsStore against a real folder per test under the gtest temporary directory:
 * loading the settings and known-devices files, saving them, and the warnings the store logs
 * through a runtime::Logger. Each test builds fresh stores from the fixture's path and logger, so
 * stores share only what is on disk and the Warnings list. Tests count warnings by taking the
 * list's size before a call and comparing it after. The cases cover missing, special, oversized,
 * invalid and hostile files, links planted at temporary names, a full tmpfs disk, failing folder
 * creation and rename, and saves racing from several threads.
 */
#include "buds_service/settings_store.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace buds_service {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Keeps the warnings a store logs.
class Warnings final : public runtime::Subscriber {
 public:
  // Only Warn records are kept, and a record without a message is stored as an empty string. The
  // lock lets loads and saves on several threads log at once, as the concurrency tests do.
  void on_record(const runtime::Record& record) noexcept override {
    if (record.level != runtime::Level::Warn) return;
    std::lock_guard lock(mutex_);
    texts_.emplace_back(record.message.value_or(""));
  }
  // Returns a copy taken under the lock, so a caller can index it while other threads keep
  // appending.
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of the same test (other builds, other worktrees) apart.
    folder_ = fs::path(::testing::TempDir()) / ("corvane-store-" + std::to_string(::getpid())) / info->name();
    // Clearing first keeps files left by an aborted earlier run from changing what the first load
    // sees.
    fs::remove_all(folder_);
    // Every record is passed on at Trace level; Warnings drops everything below its own Warn
    // check.
    logger_.add_subscriber(runtime::Filter::at_level(runtime::Level::Trace), warnings_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    std::error_code ignored;
    // The error_code overload keeps this from throwing while the per-process parent still holds
    // other tests' folders.
    fs::remove(folder_.parent_path(), ignored);  // once empty
  }

  fs::path settings_path() const { return folder_ / "config" / "settings.json"; }
  // Each call builds a new store on the same path and logger, so a test checks what one store
  // leaves on disk for the next.
  SettingsStore store() const { return SettingsStore(settings_path(), logger_); }

  void write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    // Binary mode writes the bytes as given, so inputs such as a byte that is not valid UTF-8
    // reach the file unaltered; the temporary stream is flushed and closed at the end of the
    // statement.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Sorted names let tests compare the exact set of files in the config folder, including any
  // leftover temporary file.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(settings_path().parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
  runtime::Logger logger_;
  std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
};

// A default-constructed store has no path: loads give defaults or an empty list, saves report
// success and nothing is written.
TEST_F(SettingsStoreTest, WithoutALocationNothingIsReadOrWritten) {
  const SettingsStore nowhere;
  EXPECT_EQ(nowhere.load(), AppSettings{});
  EXPECT_TRUE(nowhere.save(AppSettings{}).has_value());
  EXPECT_TRUE(nowhere.save_known_devices({{"11:11:11:11:11:11", std::nullopt, {}}}).has_value());
  EXPECT_TRUE(nowhere.load_known_devices().empty());
  EXPECT_EQ(nowhere.known_devices_location(), std::nullopt);
}

TEST_F(SettingsStoreTest, UnreadableFilesGiveTheDefaultsSilently) {
  EXPECT_EQ(store().load(), AppSettings{});  // no file, no folder
  fs::create_directories(settings_path());   // a folder where the file should be
  EXPECT_EQ(store().load(), AppSettings{});
  // Neither a missing file nor a folder at the path is worth a warning, unlike the special files
  // in the next test.
  EXPECT_TRUE(warnings_->texts().empty());
}

// A FIFO would hold the start for ever and /dev/zero fill the memory: neither is read, each gives
// the defaults with one warning, and the file stays what it was.
TEST_F(SettingsStoreTest, WhatIsNoSettingsFileIsNeverRead) {
  // Both files are replaced by the same kind of entry in each case, so one load of each gives
  // exactly two warnings, settings first.
  const auto known = folder_ / "config" / "known-devices.json";
  fs::create_directories(settings_path().parent_path());
  const struct {
    std::function<void(const fs::path&)> make;
    std::string what;
  } cases[] = {
      {[](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "is not a regular file"},
      {[](const fs::path& path) { fs::create_symlink("/dev/zero", path); }, "is not a regular file"},
      {[](const fs::path& path) { fs::create_symlink("/dev/urandom", path); }, "is not a regular file"},
      {[this](const fs::path& path) { write(path, std::string((1 << 20) + 1, ' ')); },
       "is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(settings_path());
    fs::remove(known);
    c.make(settings_path());
    c.make(known);
    // symlink_status does not follow links, so this records whether a FIFO or a link stood there,
    // to check afterwards that loading left it in place.
    const auto status = fs::symlink_status(settings_path());

    const auto before = warnings_->texts().size();
    EXPECT_EQ(store().load(), AppSettings{});
    EXPECT_TRUE(store().load_known_devices().empty());
    const auto warnings = warnings_->texts();
    // An ASSERT here ends the test before the indexing below could run past the end.
    ASSERT_EQ(warnings.size(), before + 2);
    EXPECT_EQ(warnings[before], "settings file unreadable, using defaults: settings.json " + c.what);
    EXPECT_EQ(warnings[before + 1],
              "known earbuds file unreadable, remembering none: known-devices.json " + c.what);
    EXPECT_EQ(fs::symlink_status(settings_path()).type(), status.type());
  }
}

TEST_F(SettingsStoreTest, InvalidFilesGiveTheDefaultsAndOneWarningEach) {
  // Each text is refused by the reader for a different reason: empty or blank, a duplicate key, a
  // wrong type, a missing field, an out-of-range number, two top-level values, and a byte that is
  // not valid UTF-8.
  const char* invalid[] = {
      "",
      "  \n ",
      R"({"theme":"dark","theme":"dark"})",
      R"({"startMinimized":"no"})",
      R"({"audio":{"useAsOutput":true,"useAsInput":true,"restoreOutput":true}})",
      R"({"notifications":{"lowBatteryThreshold":300}})",
      R"({"theme":"dark"}{"theme":"light"})",
      "{\"meetingApps\":[\"\xff\"]}",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    write(settings_path(), text);
    const auto before = warnings_->texts().size();
    EXPECT_EQ(store().load(), AppSettings{});
    const auto warnings = warnings_->texts();
    ASSERT_EQ(warnings.size(), before + 1);
    EXPECT_THAT(warnings.back(), StartsWith("settings file unreadable, using defaults: "));
    EXPECT_THAT(warnings.back(), ::testing::HasSubstr(" at line "));
    EXPECT_EQ(read(settings_path()), text);  // left alone until the next save
  }
  // Repeats the missing-restoreInput case to check that the warning carries the reader's own
  // message, not just the generic prefix.
  write(settings_path(), R"({"audio":{"useAsOutput":true,"useAsInput":true,"restoreOutput":true}})");
  (void)store().load();
  EXPECT_THAT(warnings_->texts().back(), ::testing::HasSubstr("missing field `restoreInput`"));
}

TEST_F(SettingsStoreTest, HostileButWellFormedFileIsSanitised) {
  std::string apps;
  for (int i = 0; i < 25; ++i) apps += "\"app" + std::to_string(i) + "\",";
  // The file parses but is out of every limit: threshold 2, 5000 idle minutes, two blank apps plus
  // 26 others, a 65-character shortcut and the anc fallback; the unknown key and trailing newlines
  // are accepted.
  write(settings_path(),
        "{\"notifications\":{\"lowBatteryThreshold\":2},"
        "\"automation\":{\"releaseWhenIdleMinutes\":5000,\"meetingApps\":[\"\",\" \"," +
            apps + "\"" + std::string(63, 'x') +
            "\u00e9\"]},"
            "\"shortcuts\":{\"connect\":\"" +
            std::string(65, 'K') +
            "\",\"release\":\" Alt+R \"},"
            "\"ancToggleFallback\":\"anc\",\"theme\":\"dark\",\"extra\":[1,2,3]}\n\n");
  // Loading sanitises without a warning: 2 rises to 5, 5000 drops to 1440, blanks go and the first
  // 20 named apps remain, the long shortcut becomes none, anc becomes Off.
  const AppSettings loaded = store().load();
  EXPECT_TRUE(warnings_->texts().empty());
  EXPECT_EQ(loaded.notifications.low_battery_threshold, 5);
  EXPECT_EQ(loaded.automation.release_when_idle_minutes, 1440u);
  ASSERT_EQ(loaded.automation.meeting_apps.size(), 20u);
  EXPECT_EQ(loaded.automation.meeting_apps.front(), "app0");
  EXPECT_EQ(loaded.shortcuts.connect, std::nullopt);
  EXPECT_EQ(loaded.shortcuts.release, " Alt+R ");
  EXPECT_EQ(loaded.anc_toggle_fallback, buds_core::ListeningMode::Off);
  EXPECT_EQ(loaded.theme, Theme::Dark);
  // Sanitising again changes nothing, so load already returns a fully cleaned record.
  EXPECT_EQ(loaded, loaded.sanitized());
}

TEST_F(SettingsStoreTest, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
  AppSettings settings;
  settings.theme = Theme::Light;
  settings.routing_memory.previous_output = "BuiltInSpeakerDevice";
  ASSERT_TRUE(store().save(settings).has_value());
  EXPECT_EQ(files(), std::vector<std::string>{"settings.json"});
  // settings_file_text gives the exact bytes save is expected to write.
  EXPECT_EQ(read(settings_path()), settings_file_text(settings));
  EXPECT_EQ(store().load(), settings);

  // A file at the former temporary name is someone else's: left as it is.
  write(folder_ / "config" / "settings.json.tmp", "garbage");
  ASSERT_TRUE(store().save(AppSettings{}).has_value());
  EXPECT_EQ(files(), (std::vector<std::string>{"settings.json", "settings.json.tmp"}));
  EXPECT_EQ(read(folder_ / "config" / "settings.json.tmp"), "garbage");
  // The save succeeded while the stale file sat at that name, so the store's temporary file is
  // written somewhere other than settings.json.tmp.
  EXPECT_EQ(store().load(), AppSettings{});
}

// Another program's links at the former fixed temporary names, one to a file of its choice, one
// dangling: neither is written through, and both files land as files of their own.
TEST_F(SettingsStoreTest, LinksPlantedAtTheTemporaryNamesAreNeverFollowed) {
  const fs::path config = settings_path().parent_path();
  fs::create_directories(config);
  write(folder_ / "victim", "keep me");
  // This link points at an existing file outside the folder; the next points at a name that does
  // not exist, which writing through the link would create.
  fs::create_symlink(folder_ / "victim", config / "settings.json.tmp");
  fs::create_symlink(folder_ / "created", config / "known-devices.json.tmp");
  const std::vector<KnownDevice> devices{{"11:11:11:11:11:11", std::nullopt, {"a"}}};

  ASSERT_TRUE(store().save(AppSettings{}).has_value());
  ASSERT_TRUE(store().save_known_devices(devices).has_value());
  EXPECT_EQ(read(folder_ / "victim"), "keep me");
  EXPECT_FALSE(fs::exists(folder_ / "created"));
  for (const auto& [name, text] : {std::pair{"settings.json", settings_file_text(AppSettings{})},
                                   std::pair{"known-devices.json", known_devices::file_text(devices)}}) {
    // Again symlink_status reports the entry itself, so a regular file here shows each save
    // replaced the planted link by a file.
    EXPECT_EQ(fs::symlink_status(config / name).type(), fs::file_type::regular) << name;
    EXPECT_EQ(read(config / name), text);
  }
}

// The settings folder on a small file system of its own, unmounted when this goes.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& where) : where_(where) {
    // A 64 KiB tmpfs that allows no setuid, devices or executables; mounting usually needs
    // privileges, and a failure keeps strerror's text for the skip message.
    mounted_ =
        ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k,mode=0700") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    // MNT_DETACH unmounts lazily, so it succeeds even while something still has the file system
    // open.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& error() const { return error_; }

  // Takes every free byte.
  void fill() const {
    // Writes 4 KiB blocks until write returns 0 or -1; a short final write is followed by one that
    // fails, and errno is read before close can change it.
    const int fd = ::open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // An ASSERT in a void helper only returns from fill, leaving the test to go on.
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

TEST_F(SettingsStoreTest, AFullDiskKeepsTheOldFilesAndLeavesNoTemporaryFile) {
  const fs::path config = settings_path().parent_path();
  fs::create_directories(config);
  // Mounted over the config folder just created, so every store file lands on the small disk.
  const SmallFileSystem disk(config);
  if (!disk.mounted()) {
    GTEST_SKIP() << "no small file system can be mounted here (" << disk.error()
                 << "); the full disk is not tried";
  }
  const std::vector<KnownDevice> devices{{"11:11:11:11:11:11", std::nullopt, {"a"}}};
  // The first saves happen before filling, so old files exist for the failing saves to leave
  // untouched.
  ASSERT_TRUE(store().save(AppSettings{}).has_value());
  ASSERT_TRUE(store().save_known_devices(devices).has_value());
  disk.fill();

  AppSettings changed;
  changed.theme = Theme::Dark;
  const auto saved = store().save(changed);
  ASSERT_FALSE(saved.has_value());
  // The failure is expected as a system_category code equal to ENOSPC, not only as a message.
  EXPECT_EQ(saved.error().code, std::error_code(ENOSPC, std::system_category()));
  const auto known = store().save_known_devices({});
  ASSERT_FALSE(known.has_value());
  EXPECT_EQ(known.error().code, std::error_code(ENOSPC, std::system_category()));

  EXPECT_EQ(read(settings_path()), settings_file_text(AppSettings{}));
  EXPECT_EQ(read(config / "known-devices.json"), known_devices::file_text(devices));
  // Only the filler and the two old files remain, so the failed saves left no temporary file
  // behind.
  EXPECT_EQ(files(), (std::vector<std::string>{"filler", "known-devices.json", "settings.json"}));
}

TEST_F(SettingsStoreTest, FailedSavesReturnTheSystemError) {
  // The folder cannot be created: a file is in its way.
  write(folder_ / "config", "not a folder");
  auto saved = store().save(AppSettings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().code);
  EXPECT_THAT(saved.error().message, ::testing::HasSubstr("(os error "));
  // Formatting the error with fmt yields exactly its message.
  EXPECT_EQ(fmt::format("could not save settings: {}", saved.error()),
            "could not save settings: " + saved.error().message);
  fs::remove(folder_ / "config");

  // The rename cannot replace a folder that holds something: the written temporary file goes.
  write(settings_path() / "inside", "x");
  saved = store().save(AppSettings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(files(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsStoreTest, KnownDevicesLiveBesideTheSettings) {
  const std::vector<KnownDevice> devices{
      {"11:11:11:11:11:11",
       Identification{buds_core::BudsModel::Buds3, IdentificationSource::Name},
       {"a", "b"}}};
  // The known-devices file sits in the same folder as settings.json.
  EXPECT_EQ(store().known_devices_location(), folder_ / "config" / "known-devices.json");
  EXPECT_TRUE(store().load_known_devices().empty());

  ASSERT_TRUE(store().save_known_devices(devices).has_value());
  EXPECT_EQ(files(), std::vector<std::string>{"known-devices.json"});
  EXPECT_EQ(read(folder_ / "config" / "known-devices.json"), known_devices::file_text(devices));
  EXPECT_EQ(store().load_known_devices(), devices);

  // Invalid content counts as an empty list, without a word.
  write(folder_ / "config" / "known-devices.json", R"([{"id":"X"}])");
  EXPECT_TRUE(store().load_known_devices().empty());
  EXPECT_TRUE(warnings_->texts().empty());
}

// Builds a record whose idle minutes are n and whose meeting apps are n % 7 copies of an
// n-character string; n = 305 gives 305 minutes and 4 apps. The reader checks this relation to
// catch a file mixed from two writes.
AppSettings numbered(int n) {
  AppSettings settings;
  settings.automation.release_when_idle_minutes = static_cast<std::uint32_t>(n);
  // Lengths vary, so two writes mixed in one file would not parse.
  settings.automation.meeting_apps.assign(static_cast<std::size_t>(n % 7),
                                          std::string(static_cast<std::size_t>(n), 'm'));
  return settings;
}

TEST_F(SettingsStoreTest, ConcurrentSavesNeverMixAndReadersSeeWholeFiles) {
  // One store is shared by a reader thread and four writer threads.
  const SettingsStore shared = store();
  ASSERT_TRUE(shared.save(numbered(0)).has_value());
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    while (writing.load()) {
      const AppSettings seen = shared.load();
      // A mixed or partial file, or defaults loaded after a refused parse, would break the
      // relation between app count and minutes.
      if (seen.automation.meeting_apps.size() !=
          static_cast<std::size_t>(seen.automation.release_when_idle_minutes % 7)) {
        ++failures;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // Writer t saves t * 100 + 1 up to t * 100 + 12, so each value tells which writer and which
    // save wrote it.
    writers.emplace_back([&, t] {
      for (int i = 1; i <= 12; ++i) {
        if (!shared.save(numbered(t * 100 + i)).has_value()) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(warnings_->texts().empty());
  EXPECT_EQ(files(), std::vector<std::string>{"settings.json"});
  const auto last = shared.load().automation.release_when_idle_minutes;
  // The last save of each writer ends in 12, so a final 312 means writer 3 landed last.
  EXPECT_EQ(last % 100, 12u);  // the last save of one of the writers
}

TEST_F(SettingsStoreTest, TheNewestCopyIsTheOneThatLands) {
  // The service's side: the stored record under its own lock, changed and then saved by several
  // tasks at once. Each save copies the record in its turn, so the file ends with the final one.
  std::mutex state_lock;
  AppSettings state;
  int version = 0;
  const SettingsStore shared = store();

  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&] {
      for (int i = 0; i < 12; ++i) {
        {
          std::lock_guard lock(state_lock);
          // The version rises under the lock, giving 48 distinct records across 4 tasks of 12
          // changes.
          state = numbered(++version);
        }
        // save_current is given a function that copies the record under state_lock; the test
        // passes only if each save takes that copy in its own turn, since a copy taken earlier
        // could let an older record land last.
        const auto saved = shared.save_current([&] {
          std::lock_guard lock(state_lock);
          return state;
        });
        EXPECT_TRUE(saved.has_value());
      }
    });
  }
  for (auto& task : tasks) task.join();

  EXPECT_EQ(version, 48);
  // The final file must hold the record of version 48, whichever task saved last.
  EXPECT_EQ(shared.load(), numbered(48));
}

}  // namespace
}  // namespace buds_service
