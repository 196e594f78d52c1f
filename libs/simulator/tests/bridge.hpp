#pragma once

// A world installed on the stand-ins, reached through the Bluetooth bridge over the real shim: the
// control channel opened and read as the service does.
#include <cvb/cvb_testing.h>
#include <gtest/gtest.h>

#include <buds_bluetooth/discovery.hpp>
#include <buds_bluetooth/platform/macos/mac_backend.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <buds_bluetooth/transport.hpp>
#include <buds_core/messages.hpp>
#include <buds_core/models.hpp>
#include <buds_core/protocol.hpp>
#include <memory>
#include <optional>
#include <runtime/runtime.hpp>
#include <runtime/time.hpp>
#include <string>
#include <utility>
#include <variant>

#include "computer.hpp"
#include "simulator/install.hpp"
#include "simulator/reports.hpp"

namespace simulator::testing {

inline constexpr const char* kSpp = "00001101-0000-1000-8000-00805f9b34fb";

class BridgeTest : public ::testing::Test {
 protected:
  // Installs `world` with the stack's short delays; `earbuds_` become those at `address`.
  void install(const World& world, const std::string& address) {
    auto installed = install_world(world);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    installed_ = std::move(*installed);
    bt::stack().set_timing(short_timing());
    ASSERT_EQ(cvb_drain(2000), 1);  // the adapter's report after the reset
    earbuds_ = installed_->earbuds(address);
    ASSERT_NE(earbuds_, nullptr);
  }

  void TearDown() override {
    installed_.reset();
    bt::stack().reset();
    (void)cvb_drain(2000);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(rt_, std::move(task));
  }

  // The control channel to the earbuds, opened as the service opens it.
  buds_bluetooth::transport::ControlChannel open_control(const buds_bluetooth::discovery::DeviceId& id) {
    EXPECT_TRUE(run(backend_.connect_link(id)).has_value());
    auto channel = run(backend_.open_control(id, {std::string(kControlServiceUuid), kSpp}));
    EXPECT_TRUE(channel.has_value()) << channel.error().message();
    return std::move(*channel);
  }

  // The next chunk of the queue as a message of the earbuds' model; none when the queue ended or
  // nothing came in time.
  std::optional<buds_core::Message> next(buds_bluetooth::transport::ControlChannel& channel) {
    auto chunk = run(runtime::with_timeout(kWait, channel.incoming.recv()));
    EXPECT_TRUE(chunk.has_value()) << "nothing from the earbuds";
    if (!chunk || !*chunk) return std::nullopt;
    auto pushed = decoder_.push(**chunk);
    EXPECT_EQ(pushed.frames.size(), 1u);
    if (pushed.frames.size() != 1) return std::nullopt;
    return buds_core::messages::parse(pushed.frames[0], buds_core::BudsModel::Buds3Pro);
  }

  template <class T>
  T next_as(buds_bluetooth::transport::ControlChannel& channel) {
    const auto message = next(channel);
    const T* value = message ? std::get_if<T>(&*message) : nullptr;
    EXPECT_NE(value, nullptr);
    return value ? *value : T{};
  }

  std::unique_ptr<InstalledWorld> installed_;
  std::shared_ptr<SimulatedEarbuds> earbuds_;
  runtime::Logger logger_;
  runtime::Runtime rt_{logger_};
  buds_bluetooth::platform::macos::MacBackend backend_{rt_, logger_};
  buds_core::StreamDecoder decoder_{false};
};

}  // namespace simulator::testing
