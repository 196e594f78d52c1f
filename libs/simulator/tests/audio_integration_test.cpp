// The audio back end and router over the real shim and the stand-in audio system, coupled to the
// simulated earbuds' link as the simulated world couples them.
#include <gtest/gtest.h>

#include <buds_audio/audio_router.hpp>
#include <buds_audio/core_audio_backend.hpp>
#include <buds_audio/matching.hpp>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <runtime/runtime.hpp>
#include <runtime/time.hpp>
#include <string>

#include "simulator/install.hpp"

namespace simulator {
namespace {

using namespace std::chrono_literals;
using buds_audio::AudioChange;
using buds_audio::audio_routing::AudioRouter;
using buds_audio::audio_routing::RouterConfig;
using buds_audio::audio_routing::RouteResult;
using buds_audio::audio_routing::RoutingMemory;
using buds_audio::platform::macos::CoreAudioBackend;
namespace bt = buds_bluetooth::platform;
namespace control = buds_audio::coreaudio::control;

class AudioIntegration : public ::testing::Test {
 protected:
  // The world must install before anything else runs, and the stack gets millisecond delays so a
  // link comes up quickly enough for the polling router.
  void SetUp() override {
    auto installed = install_world(default_world());
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    installed_ = std::move(*installed);
    bt::stack().set_timing({.page = 1ms, .page_timeout = 20ms, .sdp_query = 1ms, .rfcomm_open = 1ms});
  }

  void TearDown() override {
    installed_.reset();
    bt::stack().reset();
    control::reset();
  }

  // Blocks the calling thread on `rt_` until the task finishes, which lets the tests read as
  // straight-line code.
  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(rt_, std::move(task));
  }

  // The query itself must succeed; if it fails the result is empty, so any comparison with a
  // device uid then fails too.
  std::optional<std::string> default_output() {
    auto uid = run(backend_->default_device(false));
    EXPECT_TRUE(uid.has_value());
    return uid.value_or(std::nullopt);
  }

  std::unique_ptr<InstalledWorld> installed_;
  // Taken from the same default world that `SetUp` installs, so they name the earbuds that world
  // pairs.
  const std::string address_ = default_world().paired_devices[0].address;
  const std::string name_ = default_world().paired_devices[0].name;
  // Declaration order matters: the back end is built from `rt_`, and the router from the back end.
  runtime::Runtime rt_{runtime::Logger{}};
  std::shared_ptr<CoreAudioBackend> backend_ = std::make_shared<CoreAudioBackend>(rt_);
  // Only bounds a failure: a route ends as soon as the earbuds show, so a link slow to come up on
  // a busy machine still leaves it time.
  AudioRouter router_{backend_, RouterConfig{.routing_deadline = 10s, .poll_interval = 10ms}};
};

TEST_F(AudioIntegration, EarbudsBecomeTheOutputWhileLinkedAndGiveItBack) {
  auto changes = backend_->subscribe();
  EXPECT_EQ(default_output(), "BuiltInSpeakerDevice");
  EXPECT_EQ(run(router_.earbuds_present(address_, name_)), false);

  // The router waits for the earbuds' device, which comes with their link.
  RoutingMemory memory;
  // `route_to_earbuds` blocks until the earbuds' device appears, so it runs on another thread
  // while this one opens the link that brings the device; `routed.get()` then waits for it to end.
  auto routed = std::async(std::launch::async,
                           [&] { return run(router_.route_to_earbuds(address_, name_, false, memory)); });
  ASSERT_EQ(bt::stack().device(address_)->open_connection(), bt::io_return::success);
  EXPECT_EQ(routed.get(), RouteResult::done());
  EXPECT_EQ(memory.previous_output, "BuiltInSpeakerDevice");
  EXPECT_EQ(run(router_.earbuds_is_default(address_, name_, false)), true);
  // The subscription was taken before routing, so the change of default is already queued; the
  // outer optional is empty only when nothing came within two seconds.
  const auto change = run(runtime::with_timeout(2s, changes.recv()));
  ASSERT_TRUE(change.has_value());
  EXPECT_TRUE(change->has_value());

  // The device the back end lists is recognised as the earbuds by their address.
  const auto devices = run(backend_->devices());
  ASSERT_TRUE(devices.has_value());
  // The empty name leaves the address as the only thing the match can rest on.
  const auto earbuds = std::find_if(devices->begin(), devices->end(), [&](const auto& device) {
    return buds_audio::audio_routing::matches_earbuds(device, address_, "");
  });
  ASSERT_NE(earbuds, devices->end());
  EXPECT_EQ(earbuds->name, name_);
  EXPECT_EQ(earbuds->transport, buds_audio::AudioTransport::Bluetooth);
  EXPECT_TRUE(earbuds->has_output && earbuds->has_input);

  // Restoring puts the remembered speakers back and clears the memory, so a second restore would
  // have nothing to return to.
  EXPECT_EQ(run(router_.restore_previous(address_, name_, false, memory)), RouteResult::done());
  EXPECT_EQ(default_output(), "BuiltInSpeakerDevice");
  EXPECT_EQ(memory.previous_output, std::nullopt);
}

TEST_F(AudioIntegration, LosingTheLinkMovesTheDefaultBackToTheSpeakers) {
  RoutingMemory memory;
  // The link is set directly, so routing finds the earbuds on its first poll; the `true` route
  // covers input and remembers the microphone.
  bt::stack().set_link(address_, true);
  EXPECT_EQ(run(router_.route_to_earbuds(address_, name_, false, memory)), RouteResult::done());
  EXPECT_EQ(run(router_.route_to_earbuds(address_, name_, true, memory)), RouteResult::done());
  EXPECT_EQ(memory.previous_input, "BuiltInMicrophoneDevice");

  // No restore is called: dropping the link alone returns both defaults to the built-in devices.
  bt::stack().set_link(address_, false);
  EXPECT_EQ(run(router_.earbuds_present(address_, name_)), false);
  EXPECT_EQ(default_output(), "BuiltInSpeakerDevice");
  EXPECT_EQ(run(backend_->default_device(true)).value_or(std::nullopt), "BuiltInMicrophoneDevice");
}

TEST_F(AudioIntegration, EarbudsThatNeverLinkAreNotFoundByTheDeadline) {
  // The link never opens, so the 100ms deadline expires and the router changes nothing and records
  // nothing in the memory.
  const AudioRouter impatient{backend_, RouterConfig{.routing_deadline = 100ms, .poll_interval = 10ms}};
  RoutingMemory memory;
  EXPECT_EQ(run(impatient.route_to_earbuds(address_, name_, false, memory)), RouteResult::not_found());
  EXPECT_EQ(default_output(), "BuiltInSpeakerDevice");
  EXPECT_EQ(memory, RoutingMemory{});
}

}  // namespace
}  // namespace simulator
