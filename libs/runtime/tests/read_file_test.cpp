/*
 * Checks `read_regular_file(path, limit)`, which returns a file's contents or a `ReadFileError`
 * with a kind, an error code and a message. A file may be exactly `limit` bytes long. A missing
 * path or a directory is `Unavailable`. A FIFO, a device, or a symlink to a device is
 * `NotRegular`, reported without blocking. The fixture gives each test an empty folder of its own
 * under the test temp directory.
 */
#include "runtime/read_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace runtime {
namespace {

namespace fs = std::filesystem;
using Kind = ReadFileError::Kind;

class ReadFileTest : public ::testing::Test {
 protected:
  // Builds the folder as temp/process folder/test name. `remove_all` first clears anything left
  // behind so each test starts empty.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of the same test (other builds, other worktrees) apart.
    folder_ =
        fs::path(::testing::TempDir()) / ("corvane-read-file-" + std::to_string(::getpid())) / info->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    std::error_code ignored;
    // Removing the parent succeeds only when it is empty, so folders still in use by other tests
    // survive; the error is deliberately ignored.
    fs::remove(folder_.parent_path(), ignored);  // once empty
  }

  fs::path write(const std::string& name, const std::string& text) const {
    const auto path = folder_ / name;
    // Binary mode writes the bytes as given. The temporary stream is flushed and closed at the end
    // of this statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path folder_;
};

TEST_F(ReadFileTest, ReadsARegularFileUpToTheLimit) {
  // The limit is inclusive: a 10-byte file reads under a limit of 10, and an empty file gives an
  // empty string.
  EXPECT_EQ(read_regular_file(write("a", "0123456789"), 10), "0123456789");
  EXPECT_EQ(read_regular_file(write("empty", ""), 10), "");
  // Large enough to take several reads.
  const std::string big(100'000, 'x');
  EXPECT_EQ(read_regular_file(write("big", big), big.size()), big);
}

TEST_F(ReadFileTest, RefusesAFileOverTheLimit) {
  const auto read = read_regular_file(write("a", "0123456789"), 9);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Kind::TooLarge);
  // Ten bytes against a limit of 9 fails, and the message names the limit.
  EXPECT_EQ(read.error().message, "larger than 9 bytes");
}

TEST_F(ReadFileTest, AMissingFileOrAFolderIsUnavailable) {
  const auto missing = read_regular_file(folder_ / "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Unavailable);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  // The message carries the system's error text followed by the error number in parentheses.
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  const auto folder = read_regular_file(folder_, 10);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, Kind::Unavailable);
  EXPECT_EQ(folder.error().code, std::errc::is_a_directory);
}

// Opening a FIFO for reading waits for a writer; reading a device may never end.
TEST_F(ReadFileTest, RefusesAFifoAndDevicesWithoutBlocking) {
  const auto fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto link = folder_ / "zero";
  // A symlink to a device must be refused like the device itself, so the check applies to the file
  // the link points to.
  fs::create_symlink("/dev/zero", link);
  for (const auto& path : {fifo, link, fs::path("/dev/urandom"), fs::path("/dev/null")}) {
    // The 1 MiB limit is far above any size involved, so a refusal can only come from the file
    // type.
    const auto read = read_regular_file(path, 1 << 20);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().kind, Kind::NotRegular) << path;
    EXPECT_EQ(read.error().message, "not a regular file");
  }
}

}  // namespace
}  // namespace runtime
