#include <gtest/gtest.h>

#include "buds_bluetooth/platform/stack.hpp"
#include "cvb/cvb.h"
#include "cvb/cvb_testing.h"

namespace {

namespace platform = buds_bluetooth::platform;

// Meaningful only in a process where nothing has called cvb_init yet (ctest runs each test alone).
TEST(BeforeInit, NothingRunsAndTheAdapterIsNotReady) {
  if (platform::stack().central_manager_count() != 0) GTEST_SKIP() << "the shim is already set up";
  platform::stack().reset();
  EXPECT_EQ(cvb_adapter_state(), CVB_ADAPTER_UNKNOWN);
  platform::stack().set_authorization(platform::Authorization::denied);
  EXPECT_EQ(cvb_adapter_state(), CVB_ADAPTER_UNAUTHORIZED);
  platform::stack().reset();

  const std::uint8_t byte = 0;
  EXPECT_EQ(cvb_is_connected("AA:BB:CC:DD:EE:01"), CVB_ERR_NOT_POWERED);
  EXPECT_EQ(cvb_watch_devices(), CVB_ERR_NOT_POWERED);
  EXPECT_EQ(cvb_paired_devices_json(), nullptr);
  // The hand-over has no thread to hand to: write times out, close did not run.
  EXPECT_EQ(cvb_write(1, &byte, 1), CVB_ERR_TIMEOUT);
  EXPECT_EQ(cvb_close_rfcomm(1), 0);
  EXPECT_EQ(cvb_drain(10), 0);
}

}  // namespace
