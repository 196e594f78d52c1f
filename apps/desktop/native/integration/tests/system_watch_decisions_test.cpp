/*
 * Tests SystemWatchDecisions, which turns periodic ticks into triggers: a wake from a wall-clock
 * gap between ticks, one idle trigger per idle period, and reports of meeting applications when
 * they start. make builds a watcher from a fixed start time and a process-list factory that counts
 * each list it creates. FakeProcesses reads the fixture's running_ through a pointer, so a test
 * changes the running names between checks.
 */
#include "corvane_integration/system_watch_decisions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using buds_automation::AutomationSettings;
using buds_automation::Trigger;
using Clock = std::chrono::system_clock;

class FakeProcesses final : public ProcessList {
 public:
  // Keeps only a pointer to the fixture's vector, so each refresh returns its current contents.
  // The fixture must outlive the list.
  explicit FakeProcesses(std::vector<std::string>* names) : names_(names) {}
  std::vector<std::string> refresh() override { return *names_; }

 private:
  std::vector<std::string>* names_;
};

class SystemWatcherTest : public ::testing::Test {
 protected:
  SystemWatchDecisions make() {
    // Counting factory calls in lists_made_ shows when the watcher creates a list and when it
    // drops and later recreates one.
    return SystemWatchDecisions(start_, [this] {
      ++lists_made_;
      return std::make_unique<FakeProcesses>(&running_);
    });
  }
  static AutomationSettings idle_after(std::uint32_t minutes) {
    AutomationSettings settings;
    settings.release_when_idle_minutes = minutes;
    return settings;
  }
  static AutomationSettings meetings_on() {
    AutomationSettings settings;
    settings.suggest_on_meeting_apps = true;
    return settings;
  }
  static std::vector<std::string> apps(const std::vector<Trigger>& triggers) {
    std::vector<std::string> out;
    for (const auto& t : triggers) out.push_back(std::get<Trigger::MeetingAppStarted>(t.value).app);
    return out;
  }

  // A fixed wall-clock time, so the tick times in the tests are exact offsets from it.
  Clock::time_point start_ = Clock::time_point(1'800'000'000s);
  std::vector<std::string> running_;
  int lists_made_ = 0;
};

// The watcher is built with start_, so the first tick has a gap of 0. From 75 s to 135.001 s is
// just over a minute, and the gap is reported as 60 s with the extra millisecond dropped.
TEST_F(SystemWatcherTest, WakeIsAWallClockGapOfMoreThanAMinute) {
  auto watcher = make();
  EXPECT_FALSE(watcher.check_wake(start_).has_value());  // the first tick comes at once
  EXPECT_FALSE(watcher.check_wake(start_ + 15s).has_value());
  EXPECT_FALSE(watcher.check_wake(start_ + 75s).has_value());  // exactly 60 s
  const auto wake = watcher.check_wake(start_ + 135s + 1ms);
  ASSERT_TRUE(wake.has_value());
  EXPECT_EQ(wake->gap, 60s);
  EXPECT_EQ(watcher.check_wake(start_ + 135s + 1ms + 3600s)->gap, 3600s);
  // The clock set back: a gap of 0, and the next gap counts from the new time.
  EXPECT_FALSE(watcher.check_wake(start_).has_value());
  EXPECT_FALSE(watcher.check_wake(start_ + 15s).has_value());
}

// 599.9 s is below 10 minutes and 600 s fires Idle{10}. Later ticks stay quiet, even after 90 s of
// idle, until an idle time under a minute (59 s) re-arms the period. Then 750 s fires Idle{12},
// from whole minutes of 12.5.
TEST_F(SystemWatcherTest, IdleOncePerIdlePeriod) {
  auto watcher = make();
  const auto settings = idle_after(10);
  EXPECT_EQ(watcher.check_idle(settings, 9 * 60 + 59.9), std::nullopt);
  EXPECT_EQ(watcher.check_idle(settings, 600.0), Trigger(Trigger::Idle{10}));
  EXPECT_EQ(watcher.check_idle(settings, 615.0), std::nullopt);
  EXPECT_EQ(watcher.check_idle(settings, 12 * 60.0), std::nullopt);
  // Input a minute or more ago does not start a new period; input within the last minute does.
  EXPECT_EQ(watcher.check_idle(settings, 90.0), std::nullopt);
  EXPECT_EQ(watcher.check_idle(settings, 700.0), std::nullopt);
  EXPECT_EQ(watcher.check_idle(settings, 59.0), std::nullopt);
  EXPECT_FALSE(watcher.idle_fired());
  // Late ticks: the measured minutes, not the setting.
  EXPECT_EQ(watcher.check_idle(settings, 12 * 60 + 30.0), Trigger(Trigger::Idle{12}));
}

// A missing, negative, NaN or infinite idle time gives nothing and does not use up the period. A
// setting of 0 means off: even a 0.0 idle time leaves idle_fired set. 1e300 seconds is limited to
// the largest uint32_t.
TEST_F(SystemWatcherTest, UnusableIdleTimesAndTheSettingOff) {
  auto watcher = make();
  const auto settings = idle_after(1);
  for (const std::optional<double> unusable :
       {std::optional<double>{}, std::optional<double>{-1.0}, std::optional<double>{std::nan("")},
        std::optional<double>{std::numeric_limits<double>::infinity()}}) {
    EXPECT_EQ(watcher.check_idle(settings, unusable), std::nullopt);
  }
  ASSERT_TRUE(watcher.check_idle(settings, 61.0).has_value());
  // Off: nothing happens and the period is not re-armed.
  EXPECT_EQ(watcher.check_idle(idle_after(0), 0.0), std::nullopt);
  EXPECT_TRUE(watcher.idle_fired());
  // A huge idle time is limited to the largest minute count.
  auto fresh = make();
  EXPECT_EQ(fresh.check_idle(settings, 1e300),
            Trigger(Trigger::Idle{std::numeric_limits<std::uint32_t>::max()}));
}

// A wake re-arms idle, so the same 1200 s idle time fires afterwards as Idle{20}.
TEST_F(SystemWatcherTest, AWakeEndsTheIdlePeriod) {
  auto watcher = make();
  const auto settings = idle_after(10);
  ASSERT_TRUE(watcher.check_idle(settings, 600.0).has_value());
  EXPECT_EQ(watcher.check_idle(settings, 1200.0), std::nullopt);
  ASSERT_TRUE(watcher.check_wake(start_ + 2h).has_value());
  EXPECT_EQ(watcher.check_idle(settings, 1200.0), Trigger(Trigger::Idle{20}));
}

// Repeated and differently cased names report "zoom.us" once. The names reported are the
// configured entries, not the process names. One process list is made and reused across all the
// checks.
TEST_F(SystemWatcherTest, MeetingAppsReportedWhenTheyStart) {
  auto watcher = make();
  const auto settings = meetings_on();
  running_ = {"bash", "zoom.us", "zoom.us", "ZOOM.US"};
  EXPECT_THAT(apps(watcher.check_meeting_apps(settings)), ::testing::ElementsAre("zoom.us"));
  EXPECT_TRUE(watcher.check_meeting_apps(settings).empty());
  running_ = {"bash", "Microsoft Teams.exe", "CiscoWebexStart"};
  // Reported in the settings' order, each entry once.
  EXPECT_THAT(apps(watcher.check_meeting_apps(settings)), ::testing::ElementsAre("Microsoft Teams", "Webex"));
  running_ = {"bash", "Microsoft Teams.exe", "CiscoWebexStart", "zoom.us"};
  EXPECT_THAT(apps(watcher.check_meeting_apps(settings)), ::testing::ElementsAre("zoom.us"));
  running_ = {"bash"};
  EXPECT_TRUE(watcher.check_meeting_apps(settings).empty());
  running_ = {"zoom.us"};
  EXPECT_THAT(apps(watcher.check_meeting_apps(settings)), ::testing::ElementsAre("zoom.us"));
  EXPECT_EQ(lists_made_, 1);
}

// While the option is off, no list is made and an existing one is dropped. The apps seen before
// are forgotten, so zoom.us is reported again once the option is back on, and a second list is
// made.
TEST_F(SystemWatcherTest, SwitchingTheOptionOffAndOnReportsAgain) {
  auto watcher = make();
  running_ = {"zoom.us"};
  AutomationSettings off;
  EXPECT_TRUE(watcher.check_meeting_apps(off).empty());
  EXPECT_FALSE(watcher.has_process_list());
  EXPECT_EQ(lists_made_, 0);
  EXPECT_THAT(apps(watcher.check_meeting_apps(meetings_on())), ::testing::ElementsAre("zoom.us"));
  EXPECT_TRUE(watcher.has_process_list());
  EXPECT_TRUE(watcher.check_meeting_apps(off).empty());
  EXPECT_FALSE(watcher.has_process_list());
  EXPECT_THAT(apps(watcher.check_meeting_apps(meetings_on())), ::testing::ElementsAre("zoom.us"));
  EXPECT_EQ(lists_made_, 2);
}

// The entry is reported exactly as stored, spaces included. The empty entry and the later "slack"
// entry add no report of their own.
TEST_F(SystemWatcherTest, ConfiguredEntriesAsStored) {
  auto watcher = make();
  AutomationSettings settings = meetings_on();
  settings.meeting_apps = {"  Slack ", "", "slack"};
  running_ = {"slack"};
  EXPECT_THAT(apps(watcher.check_meeting_apps(settings)), ::testing::ElementsAre("  Slack "));
}

}  // namespace
}  // namespace corvane
