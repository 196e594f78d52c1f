#include "buds_service/service.hpp"

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace buds_service {
namespace {

using testing::ServiceFixture;

class ServiceStart : public ServiceFixture {};

TEST_F(ServiceStart, StartsWithDefaultsAndSendsNothing) {
  start();
  const Snapshot snapshot = service().snapshot();
  EXPECT_EQ(snapshot.adapter, buds_bluetooth::AdapterState::unknown());
  EXPECT_TRUE(snapshot.devices.empty());
  EXPECT_EQ(snapshot.selected, std::nullopt);
  EXPECT_EQ(snapshot.link, LinkState::Unknown);
  EXPECT_EQ(snapshot.control, ControlStatus{});
  EXPECT_EQ(snapshot.settings, AppSettings::defaults());
  EXPECT_EQ(snapshot.platform.os, "macos");
  EXPECT_EQ(snapshot.platform.bluetooth_backend, "fake-bluetooth");
  EXPECT_EQ(snapshot.platform.audio_backend, "fake");
  EXPECT_TRUE(events().take().empty());
  EXPECT_EQ(bluetooth_->with([](auto& s) { return s.adapter_queries; }), 0);
}

}  // namespace
}  // namespace buds_service
