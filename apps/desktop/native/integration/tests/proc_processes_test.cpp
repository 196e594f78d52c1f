/*
 * Tests ProcProcessList against a proc tree faked in a temporary directory and against the real
 * /proc. The fixture's process helper creates a pid directory holding the given comm and cmdline
 * bytes. Each refresh is compared with the names it should yield for those files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "corvane_integration/system_sources.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::UnorderedElementsAre;

class ProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/corvane-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void process(const std::string& pid, const std::string& comm, const std::string& cmdline) {
    fs::create_directories(root_ / pid);
    std::ofstream(root_ / pid / "comm", std::ios::binary) << comm;
    std::ofstream(root_ / pid / "cmdline", std::ios::binary) << cmdline;
  }
  fs::path root_;
};

TEST_F(ProcTest, ProcessNameAndBaseNameOfTheFirstArgument) {
  using namespace std::string_literals;
  // Each process gives both its comm line and the base name of its first argument, so pid 100
  // yields "zoom" twice. The kernel thread yields only its comm. Invalid bytes become U+FFFD,
  // written as EF BF BD. The non-numeric "self" and the empty pid 500 yield nothing.
  process("100", "zoom\n", "/opt/zoom/zoom\0--url\0"s);
  process("200", "teams-for-linu\n", "/opt/Microsoft Teams/Microsoft Teams\0--type=renderer\0"s);
  process("300", "kworker/0:1\n", ""s);  // a kernel thread has no arguments
  process("400", "bad\xff\n", "relative\xfe\0"s);
  process("self", "not-a-pid\n", "/usr/bin/x\0"s);
  fs::create_directories(root_ / "500");  // ended while being read: no files
  ProcProcessList list(root_, ::getuid());
  EXPECT_THAT(list.refresh(), UnorderedElementsAre("zoom", "zoom", "teams-for-linu", "Microsoft Teams",
                                                   "kworker/0:1", "bad\xef\xbf\xbd", "relative\xef\xbf\xbd"));
}

TEST_F(ProcTest, OnlyTheUsersOwnProcesses) {
  using namespace std::string_literals;
  process("100", "zoom\n", "zoom\0"s);
  // The files belong to the current user, so a list for another uid sees none of them.
  ProcProcessList other_user(root_, ::getuid() + 1);
  EXPECT_TRUE(other_user.refresh().empty());
}

TEST(ProcProcessList, SeesThisProcess) {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  ProcProcessList list;
  EXPECT_THAT(list.refresh(), Contains(name));
}

TEST(ProcProcessList, AMissingRootGivesNoNames) {
  ProcProcessList list("/nonexistent/proc");
  EXPECT_TRUE(list.refresh().empty());
}

}  // namespace
}  // namespace corvane
