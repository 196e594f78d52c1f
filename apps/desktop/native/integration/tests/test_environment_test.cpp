/*
 * Checks the fixture helpers themselves. It covers which result report records for each kind of
 * unavailability, that a program not on PATH is absent, and how failure() describes a running and
 * then a killed child. It also covers how DbusMock::start ends for a mock that never owns its
 * name, one that exits at start and one that comes up. The mock tests each get a private session
 * bus in SetUp, and skip or fail as report decides when dbus-daemon is missing.
 */
#include "test_environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using ::testing::TestPartResult;

// Polls every 5 ms for up to 30 s, for states another process reaches in its own time.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What report records on the test: a skip only for an absent tool that is not required.
TEST(FixtureReport, SkipsOnlyForAnAbsentToolNotRequired) {
  struct Case {
    testing::Unavailable why;
    bool required;
    TestPartResult::Type recorded;
  };
  const Case cases[] = {
      {{true, "Xvfb is not installed"}, false, TestPartResult::kSkip},
      {{true, "Xvfb is not installed"}, true, TestPartResult::kFatalFailure},
      {{false, "Xvfb gave no display within 30 s"}, false, TestPartResult::kFatalFailure},
      {{false, "Xvfb gave no display within 30 s"}, true, TestPartResult::kFatalFailure},
  };
  for (const auto& [why, required, recorded] : cases) {
    ::testing::TestPartResultArray results;
    {
      // Intercepts what report records so it lands in `results` instead of on this test. The
      // braces remove the reporter before the checks below record anything.
      const ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      testing::report(why, required);
    }
    // Exactly one result shows that report stops after its first skip or failure.
    ASSERT_EQ(results.size(), 1) << why.message;
    EXPECT_EQ(results.GetTestPartResult(0).type(), recorded) << why.message << ", required " << required;
    EXPECT_THAT(results.GetTestPartResult(0).message(), ::testing::HasSubstr(why.message));
  }
}

TEST(FixtureStart, AProgramNotInstalledIsAbsent) {
  const auto child = testing::Child::start({"corvane-no-such-tool"});
  ASSERT_FALSE(child.has_value());
  EXPECT_TRUE(child.error().absent);
  EXPECT_EQ(child.error().message, "corvane-no-such-tool is not installed");
}

// A child that started and is of no use: the failure tells how it stands and what it printed.
TEST(FixtureStart, AFailureShowsWhatTheChildPrinted) {
  // Both echoes land in the log, since no pipe is asked for. exec keeps the same process alive, so
  // it still runs when failure() is called.
  auto child = testing::Child::start({"sh", "-c", "echo starting up; echo cannot go on >&2; exec sleep 60"});
  ASSERT_TRUE(child.has_value()) << child.error().message;
  // The child writes the log in its own time, so the test waits for the last line before
  // comparing.
  ASSERT_TRUE(eventually([&] { return child->output().find("cannot go on") != std::string::npos; }));
  const auto running = child->failure("sh gave no address within 1 s");
  EXPECT_FALSE(running.absent);
  EXPECT_EQ(running.message,
            "sh gave no address within 1 s; sh runs still, having printed:\nstarting up\ncannot go on\n");

  // SIGKILL is signal 9, which ended() reports as "was killed by signal 9".
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return child->ended().has_value(); }));
  EXPECT_EQ(child->failure("sh gave no address").message,
            "sh gave no address; sh was killed by signal 9, having printed:\nstarting up\ncannot go on\n");
}

// A mock that is installed but does not come up is a failure that shows what it printed.
class DbusMockStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = testing::SessionBus::start();
    // A skip or fatal failure in SetUp keeps the test body, and its use of bus_, from running.
    if (!bus_) return testing::report(bus_.error());
  }
  testing::Started<testing::SessionBus> bus_;
};

TEST_F(DbusMockStartTest, OneThatNeverOwnsItsNameFails) {
  const auto mock = testing::DbusMock::start(bus_->address(), CORVANE_TEST_DATA "/dbusmock/never_ready.py",
                                             "org.corvane.NeverReady", {}, 1s);
  ASSERT_FALSE(mock.has_value());
  EXPECT_FALSE(mock.error().absent);
  EXPECT_THAT(mock.error().message, ::testing::HasSubstr("did not own org.corvane.NeverReady within 1 s"));
  // The child's name is its first argument, /usr/bin/python3, hence this substring.
  EXPECT_THAT(mock.error().message, ::testing::HasSubstr("python3 runs still"));
}

TEST_F(DbusMockStartTest, OneThatEndsAtStartFailsWithWhatItPrinted) {
  const auto mock = testing::DbusMock::start(bus_->address(), CORVANE_TEST_DATA "/dbusmock/broken.py",
                                             "org.corvane.Broken");
  ASSERT_FALSE(mock.has_value());
  EXPECT_FALSE(mock.error().absent);
  EXPECT_THAT(mock.error().message,
              ::testing::HasSubstr("exited with status 1 before owning org.corvane.Broken"));
  // The Python error text comes from the template's output in the child's log.
  EXPECT_THAT(mock.error().message, ::testing::HasSubstr("RuntimeError: the broken template gives up"));
}

TEST_F(DbusMockStartTest, OneThatComesUpIsReady) {
  const auto mock = testing::DbusMock::status_notifier_watcher(bus_->address());
  ASSERT_TRUE(mock.has_value()) << mock.error().message;
  EXPECT_GT(mock->pid(), 0);
}

}  // namespace
}  // namespace corvane
