/*
 * Tests write_file_replacing, both the public form, which takes a logger, and the detail form,
 * which takes a temporary-name source and a folder-flush function. The checks cover links at the
 * target or at temporary names being replaced or passed over without being written through, mode
 * 0600, giving up after 100 taken names, passing on a name-source error, leaving no temporary file
 * after a failed rename, flushing the folder after the rename with only a warning when the flush
 * fails, and not creating a missing folder. Each test works in its own directory, with a "victim"
 * file outside the folder that must keep "keep me".
 */
#include "runtime/write_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/detail/write_file.hpp"
#include "support.hpp"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class WriteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of the same test (other builds, other worktrees) apart.
    root_ =
        fs::path(::testing::TempDir()) / ("corvane-write-file-" + std::to_string(::getpid())) / info->name();
    // Clears anything left by an earlier run with the same process id and test name.
    fs::remove_all(root_);
    fs::create_directories(folder());
    // Any write that followed a link to the victim would change this text.
    std::ofstream(victim(), std::ios::binary) << "keep me";
  }
  void TearDown() override {
    fs::remove_all(root_);
    std::error_code ignored;
    fs::remove(root_.parent_path(), ignored);  // once empty
  }

  // The folder written into; the victim lies outside it.
  fs::path folder() const { return root_ / "folder"; }
  fs::path target() const { return folder() / "settings.json"; }
  fs::path victim() const { return root_ / "victim"; }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Sorted so ElementsAre can compare against a fixed order.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The per-test directory under TempDir/corvane-write-file-<pid>/<test name>.
  fs::path root_;
};

TEST_F(WriteFileTest, WritesPrivatelyAndReplacesALinkAtTheTargetWithoutFollowingIt) {
  // The target starts as a link to the victim.
  fs::create_symlink(victim(), target());
  ASSERT_TRUE(write_file_replacing(target(), "first", Logger()));
  EXPECT_EQ(read(victim()), "keep me");
  EXPECT_FALSE(fs::is_symlink(target()));
  ASSERT_TRUE(write_file_replacing(target(), "second", Logger()));
  EXPECT_EQ(read(target()), "second");
  struct stat info {};
  ASSERT_EQ(::stat(target().c_str(), &info), 0);
  // Only the permission bits are compared: owner read and write, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // No temporary file is left beside the target.
  EXPECT_THAT(entries(), ElementsAre("settings.json"));
}

TEST_F(WriteFileTest, ATakenTemporaryNameIsPassedOverAndNeverFollowed) {
  // Links planted at the names the writer tries first: to a file, dangling, to a folder.
  const std::vector<std::string> planted{"settings.json.tmp", "dangling", "to-folder"};
  fs::create_symlink(victim(), folder() / planted[0]);
  // The link dangles toward root_/created; opening through it with create would make that file,
  // which is checked below.
  fs::create_symlink(root_ / "created", folder() / planted[1]);
  fs::create_symlink(root_, folder() / planted[2]);
  std::vector<std::string> names = planted;
  names.emplace_back("free");
  std::size_t tried = 0;
  // The names are handed out in order; at() throws if more than the four are asked for.
  const auto next = [&]() -> std::expected<std::string, std::error_code> { return names.at(tried++); };

  ASSERT_TRUE(detail::write_file_replacing(target(), "settings", next));
  // Four tries: the three planted names are passed over and "free" is used, then renamed onto the
  // target, so it is gone from the folder.
  EXPECT_EQ(tried, 4u);
  EXPECT_EQ(read(target()), "settings");
  EXPECT_EQ(read(victim()), "keep me");
  EXPECT_FALSE(fs::exists(root_ / "created"));
  for (const std::string& name : planted) EXPECT_TRUE(fs::is_symlink(folder() / name)) << name;
  EXPECT_THAT(entries(), ElementsAre("dangling", "settings.json", "settings.json.tmp", "to-folder"));
}

TEST_F(WriteFileTest, GivesUpOnNamesThatAreAllTakenAndOnTheNameSourcesFailure) {
  fs::create_symlink(victim(), folder() / "taken");
  int tried = 0;
  const auto written = detail::write_file_replacing(target(), "settings",
                                                    [&]() -> std::expected<std::string, std::error_code> {
                                                      ++tried;
                                                      return "taken";
                                                    });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::error_code(EEXIST, std::system_category()));
  // The writer stops after 100 taken names and returns EEXIST.
  EXPECT_EQ(tried, 100);
  EXPECT_EQ(read(victim()), "keep me");

  // A failure of the name source is returned unchanged.
  const std::error_code no_entropy(ENOSYS, std::system_category());
  EXPECT_EQ(detail::write_file_replacing(
                target(), "settings",
                [&]() -> std::expected<std::string, std::error_code> { return std::unexpected(no_entropy); })
                .error(),
            no_entropy);
  // Only the planted link remains, so neither call created a file.
  EXPECT_THAT(entries(), ElementsAre("taken"));
}

TEST_F(WriteFileTest, AFailedRenameLeavesNoTemporaryFile) {
  // A folder that holds something cannot be replaced.
  fs::create_directories(target() / "inside");
  const auto written = write_file_replacing(target(), "settings", Logger());
  ASSERT_FALSE(written);
  // Renaming a file onto an existing directory fails with EISDIR.
  EXPECT_EQ(written.error(), std::error_code(EISDIR, std::system_category()));
  EXPECT_THAT(entries(), ElementsAre("settings.json"));
  EXPECT_TRUE(fs::is_directory(target()));
}

TEST_F(WriteFileTest, TheFolderIsFlushedAfterTheRenameAndItsFailureIsLoggedNotReturned) {
  const auto [logger, capture] = testing::capturing_logger();
  // The name can be reused because each successful write renames its temporary file away.
  const auto names = [] { return std::expected<std::string, std::error_code>(".settings.json.tmp"); };
  std::error_code flush_result;
  std::vector<std::pair<fs::path, std::string>> flushed;  // the folder, and the target as it then was
  // Reading the target inside the flush shows the new content is already in place, so the flush
  // comes after the rename.
  const auto flush = [&](const fs::path& folder) {
    flushed.emplace_back(folder, read(target()));
    return flush_result;
  };

  ASSERT_TRUE(detail::write_file_replacing(target(), "first", names, logger, flush));
  EXPECT_THAT(flushed, ElementsAre(std::pair(folder(), std::string("first"))));
  EXPECT_TRUE(capture->records().empty());

  // A failing flush still lets the write succeed; it only produces one Warn record naming the file
  // and the error.
  flush_result = std::error_code(EIO, std::system_category());
  ASSERT_TRUE(detail::write_file_replacing(target(), "second", names, logger, flush));
  EXPECT_EQ(read(target()), "second");
  EXPECT_EQ(flushed.size(), 2u);
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].target, "runtime::write_file");
  EXPECT_THAT(records[0].fields,
              ElementsAre(std::pair<std::string, std::string>("file", target().string()),
                          std::pair<std::string, std::string>("error", flush_result.message())));
  EXPECT_THAT(entries(), ElementsAre("settings.json"));

  // A failed write never gets as far as the flush.
  fs::remove(target());
  fs::create_directories(target() / "inside");
  // This write fails at the rename, so the flush count stays at 2.
  EXPECT_FALSE(detail::write_file_replacing(target(), "third", names, logger, flush));
  EXPECT_EQ(flushed.size(), 2u);
}

TEST_F(WriteFileTest, TheFolderFlushOpensTheFolder) {
  // Success gives an empty error_code, a missing path gives ENOENT, and a regular file gives
  // ENOTDIR.
  EXPECT_EQ(detail::sync_folder(folder()), std::error_code());
  EXPECT_EQ(detail::sync_folder(root_ / "missing"), std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(detail::sync_folder(victim()), std::error_code(ENOTDIR, std::system_category()));
}

TEST_F(WriteFileTest, AMissingFolderIsNotCreated) {
  const auto written = write_file_replacing(root_ / "missing" / "settings.json", "settings", Logger());
  ASSERT_FALSE(written);
  // The parent folder is missing, so the write fails with ENOENT and creates nothing.
  EXPECT_EQ(written.error(), std::error_code(ENOENT, std::system_category()));
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

}  // namespace
}  // namespace runtime
