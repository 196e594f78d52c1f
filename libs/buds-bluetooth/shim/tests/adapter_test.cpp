/*
 * Checks the adapter-state path against the platform's test stack. Each manager state is stored
 * and raised with its code, and an unknown state falls back to the permission. Calls that need the
 * adapter refuse unless it is powered on, set-up happens once per process, and events reach only
 * the latest callback with its own context. cvb_drain waits until a state change has been
 * delivered before it is read.
 */
#include <atomic>
#include <thread>

#include "shim_fixture.hpp"

namespace cvb_test {
namespace {

using platform::Authorization;
using platform::ManagerState;

class AdapterTest : public ShimTest {};

// Each state's event carries its code in value, with no address and no data, and cvb_adapter_state
// returns the same code.
TEST_F(AdapterTest, EveryReportedStateIsStoredAndRaised) {
  const struct {
    ManagerState state;
    std::int32_t code;
  } cases[] = {
      {ManagerState::powered_off, CVB_ADAPTER_POWERED_OFF},
      {ManagerState::resetting, CVB_ADAPTER_RESETTING},
      {ManagerState::unsupported, CVB_ADAPTER_UNSUPPORTED},
      {ManagerState::unauthorized, CVB_ADAPTER_UNAUTHORIZED},
      {ManagerState::unknown, CVB_ADAPTER_UNKNOWN},
      {ManagerState::powered_on, CVB_ADAPTER_POWERED_ON},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Cleared so the wait finds this case's event and not an earlier one.
    log_.clear();
    platform::stack().set_manager_state(c.state);
    const auto event = log_.wait_for_kind(CVB_EVENT_ADAPTER_STATE);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->value, c.code);
    EXPECT_FALSE(event->address);
    EXPECT_TRUE(event->data.empty());
    EXPECT_EQ(cvb_adapter_state(), c.code);
  }
}

TEST_F(AdapterTest, UnknownStateFallsBackToThePermission) {
  platform::stack().set_manager_state(ManagerState::unknown);
  // The drain makes sure the unknown state is stored before the permission is varied.
  ASSERT_EQ(cvb_drain(3000), 1);
  const struct {
    Authorization authorization;
    std::int32_t code;
  } cases[] = {
      {Authorization::not_determined, CVB_ADAPTER_UNKNOWN},
      {Authorization::restricted, CVB_ADAPTER_UNAUTHORIZED},
      {Authorization::denied, CVB_ADAPTER_UNAUTHORIZED},
      {Authorization::allowed_always, CVB_ADAPTER_UNKNOWN},
  };
  for (const auto& c : cases) {
    platform::stack().set_authorization(c.authorization);
    EXPECT_EQ(cvb_adapter_state(), c.code) << static_cast<int>(c.authorization);
  }
  // A known state wins over the permission.
  platform::stack().set_manager_state(ManagerState::powered_off);
  ASSERT_EQ(cvb_drain(3000), 1);
  platform::stack().set_authorization(Authorization::denied);
  EXPECT_EQ(cvb_adapter_state(), CVB_ADAPTER_POWERED_OFF);
}

TEST_F(AdapterTest, OperationsThatNeedTheAdapterRefuseUnlessPoweredOn) {
  pair_earbuds();
  for (const auto state : {ManagerState::powered_off, ManagerState::unauthorized, ManagerState::resetting,
                           ManagerState::unknown}) {
    SCOPED_TRACE(static_cast<int>(state));
    platform::stack().set_manager_state(state);
    ASSERT_EQ(cvb_drain(3000), 1);
    const char* uuids[] = {vendor_uuid};
    std::uint8_t id = 0;
    EXPECT_EQ(cvb_watch_devices(), CVB_ERR_NOT_POWERED);
    EXPECT_EQ(cvb_paired_devices_json(), nullptr);
    EXPECT_EQ(cvb_is_connected(earbuds), CVB_ERR_NOT_POWERED);
    EXPECT_EQ(cvb_open_baseband(earbuds), CVB_ERR_NOT_POWERED);
    EXPECT_EQ(cvb_close_baseband(earbuds), CVB_ERR_NOT_POWERED);
    EXPECT_EQ(cvb_resolve_channel(earbuds, uuids, 1, false, &id), CVB_ERR_NOT_POWERED);
    EXPECT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, 1), CVB_ERR_NOT_POWERED);
    // Write and close never look at the adapter.
    const std::uint8_t byte = 0x61;
    // No channel exists under handle 1, so the write reports CVB_ERR_NO_SUCH_CHANNEL. The close
    // still returns 1 because the Bluetooth thread handled it.
    EXPECT_EQ(cvb_write(1, &byte, 1), CVB_ERR_NO_SUCH_CHANNEL);
    EXPECT_EQ(cvb_close_rfcomm(1), 1);
  }
}

TEST_F(AdapterTest, SetUpHappensOncePerProcess) {
  // However often the callback is replaced, one thread, one queue and one central manager.
  cvb_init(&EventLog::callback, &log_);
  cvb_init(&EventLog::callback, &log_);
  // call_once skips the second set-up, so there is one central manager, with the power alert off
  // and the adapter queue's label.
  EXPECT_EQ(platform::stack().central_manager_count(), 1u);
  const auto managers = platform::stack().central_managers();
  ASSERT_EQ(managers.size(), 1u);
  EXPECT_FALSE(managers.front()->options().show_power_alert);
  EXPECT_EQ(managers.front()->queue().label(), "corvane.corebluetooth");
}

TEST_F(AdapterTest, EventsGoToTheLatestRegistrationOnly) {
  EventLog other;
  cvb_init(&EventLog::callback, &other);
  platform::stack().set_powered(false);
  ASSERT_TRUE(other.wait_for_kind(CVB_EVENT_ADAPTER_STATE));
  // With a null callback, later reports are still stored but raised to nobody.
  cvb_init(nullptr, nullptr);
  platform::stack().set_powered(true);
  ASSERT_EQ(cvb_drain(3000), 1);
  EXPECT_EQ(cvb_adapter_state(), CVB_ADAPTER_POWERED_ON);  // stored even with nobody listening
  // Only the power-off report reached other; the power-on came after the null registration.
  EXPECT_EQ(other.events().size(), 1u);
  EXPECT_TRUE(log_.events().empty());
}

// Two registrations, each checking that it is called with its own context.
struct Registration {
  std::atomic<int> calls{0};
  std::atomic<int> mismatched{0};
};
// These are globals because a plain function-pointer callback cannot capture its registration.
Registration first_registration;
Registration second_registration;

void first_callback(void* context, int32_t, int64_t, const char*, const uint8_t*, size_t, int32_t) {
  ++first_registration.calls;
  if (context != &first_registration) ++first_registration.mismatched;
}
void second_callback(void* context, int32_t, int64_t, const char*, const uint8_t*, size_t, int32_t) {
  ++second_registration.calls;
  if (context != &second_registration) ++second_registration.mismatched;
}

TEST_F(AdapterTest, ACallbackIsNeverPairedWithAnotherOnesContext) {
  // Registered before the reports start: a switcher thread slow to start could otherwise leave
  // every report to the fixture's log.
  cvb_init(&first_callback, &first_registration);
  std::atomic<bool> done{false};
  std::jthread switcher([&] {
    while (!done) {
      cvb_init(&first_callback, &first_registration);
      cvb_init(&second_callback, &second_registration);
    }
  });
  // 200 alternating reports, on for even i, race the switcher. Each raise copies callback and
  // context under one lock, so a mixed pair would show in mismatched.
  for (int i = 0; i < 200; ++i) platform::stack().set_powered(i % 2 == 0);
  platform::stack().set_powered(true);
  // The switcher stops before the drain: on a loaded machine its busy loop could starve the
  // queue past the drain's wait.
  done = true;
  switcher.join();
  // After the join no re-registration is left, and the drain waits until every queued report has
  // been delivered.
  ASSERT_EQ(cvb_drain(10000), 1);
  // At least one report reached one of the two registrations.
  EXPECT_GT(first_registration.calls + second_registration.calls, 0);
  EXPECT_EQ(first_registration.mismatched.load(), 0);
  EXPECT_EQ(second_registration.mismatched.load(), 0);
}

}  // namespace
}  // namespace cvb_test
