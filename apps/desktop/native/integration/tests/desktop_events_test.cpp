/*
 * Tests on_service_event, which turns service events into badge redraws and desktop notifications,
 * against a fixture whose sinks only record what they are asked to do. The snapshot sink counts
 * its calls, the redraw sink keeps the indicator that tray_indicator derives, and the notifier
 * keeps each posted text. Each test feeds events in turn and then checks which of them redrew,
 * pulled a snapshot or notified.
 */
#include "corvane_integration/desktop_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane_integration/tray/badge.hpp"
#include "recording_notifier.hpp"
#include "snapshot_fixtures.hpp"

namespace corvane {
namespace {

using namespace buds_service;
using testing::RecordingNotifier;

class DesktopEventsTest : public ::testing::Test {
 protected:
  DesktopEventsTest() {
    // Counts each call, so a test can tell how many events pulled a snapshot; every call answers
    // with the connected fixture.
    sinks_.snapshot = [this] {
      ++snapshots_;
      return testing::connected_snapshot();
    };
    // Returns settings_ as it stands at the moment of the call, so a change a test makes between
    // events reaches the next event.
    sinks_.settings = [this] { return settings_; };
    // Keeps only the indicator colour the badge would show, not the snapshot itself.
    sinks_.redraw_badge = [this](Snapshot snapshot) { badges_.push_back(tray_indicator(snapshot)); };
    sinks_.notifier = notifier_;
  }
  DesktopEventSinks sinks_;
  AppSettings settings_;
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::vector<std::uint32_t> badges_;
  int snapshots_ = 0;
};

// Four events go in, but exactly two redraws and two snapshot pulls are expected, both green, and
// no notification.
TEST_F(DesktopEventsTest, BadgeRedrawnForItsFourEvents) {
  on_service_event(app_event::LinkChanged{LinkState::Connected}, sinks_, {});
  on_service_event(app_event::ControlChanged{ControlStatus::Open{}}, sinks_, {});
  on_service_event(app_event::OperationChanged{}, sinks_, {});
  on_service_event(app_event::DeviceStateChanged{}, sinks_, {});
  EXPECT_THAT(badges_, ::testing::ElementsAre(kIndicatorGreen, kIndicatorGreen));
  EXPECT_EQ(snapshots_, 2);
  EXPECT_TRUE(notifier_->taken().empty());
}

TEST_F(DesktopEventsTest, NoticesPostTheirNotifications) {
  on_service_event(app_event::Notice{Notice::LowBattery{BatteryPart::Left, 10}}, sinks_, {});
  on_service_event(app_event::Notice{Notice::SuggestConnect{"zoom.us"}}, sinks_, {});
  on_service_event(app_event::Notice{Notice::Connected{"Buds", true}}, sinks_, {});
  // Low-battery notifications are switched off from here, so the case notice that follows must
  // post nothing.
  settings_.notifications.low_battery = false;
  on_service_event(app_event::Notice{Notice::LowBattery{BatteryPart::Case, 12}}, sinks_, {});
  // Only the first two notices appear: the Connected notice posts nothing here, and the case's low
  // battery is dropped by the setting.
  EXPECT_THAT(notifier_->taken(),
              ::testing::ElementsAre(
                  NotificationText{"Left earbud battery low", "10% remaining."},
                  NotificationText{"zoom.us started",
                                   "Use Connect to Computer in the menu to switch your earbuds here."}));
  EXPECT_TRUE(badges_.empty());
}

TEST_F(DesktopEventsTest, WithoutAStatusBarItem) {
  // With no redraw sink, the adapter change must not pull a snapshot at all.
  sinks_.redraw_badge = nullptr;
  on_service_event(app_event::AdapterChanged{buds_bluetooth::AdapterState::powered_off()}, sinks_, {});
  EXPECT_EQ(snapshots_, 0);
}

}  // namespace
}  // namespace corvane
