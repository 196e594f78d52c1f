/*
 * Tests CoreAudioBackend with devices, defaults and failures arranged through add and the control
 * functions. It covers how listed devices become AudioDevice values with transport, address and
 * repaired names, reading and setting the defaults, how failures become AudioError values, and how
 * change notifications reach subscribers. Pending notifications are delivered with
 * control::flush_notifications before a subscription is read. The last test runs AudioRouter end
 * to end over this backend, with the earbuds appearing from another thread while the route is
 * polling.
 */
#include "buds_audio/core_audio_backend.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "blocking.hpp"
#include "buds_audio/audio_router.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "standin.hpp"

namespace {

using namespace std::chrono_literals;
using namespace buds_audio::coreaudio;
namespace control = buds_audio::coreaudio::control;
using buds_audio::AudioChange;
using buds_audio::AudioDevice;
using buds_audio::AudioError;
using buds_audio::AudioTransport;
using buds_audio::platform::macos::CoreAudioBackend;
using buds_audio::testing::StandinTest;
using DefaultUid = std::expected<std::optional<std::string>, AudioError>;

class CoreAudioBackendTest : public StandinTest {
 protected:
  // Drives one backend coroutine to completion on rt_ and returns its value.
  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(rt_, std::move(task));
  }

  // The next announcement, or none within a short while.
  std::optional<std::expected<AudioChange, runtime::RecvError>> next(
      runtime::BroadcastReceiver<AudioChange>& rx) {
    // An empty result from with_timeout becomes nullopt. Otherwise the receive outcome, value or
    // error, is returned as is.
    auto result = run(runtime::with_timeout(2s, rx.recv()));
    if (!result) return std::nullopt;
    return *result;
  }

  runtime::Runtime rt_{runtime::Logger{}};
  CoreAudioBackend backend_{rt_};
};

TEST_F(CoreAudioBackendTest, NameAndCapabilities) {
  EXPECT_EQ(backend_.name(), "macos-coreaudio");
  EXPECT_EQ(backend_.capabilities(), (buds_audio::AudioCapabilities{true, true, true, {}}));
}

TEST_F(CoreAudioBackendTest, ListsTheSystemsDevices) {
  // Before anything is added, the list is empty rather than an error.
  EXPECT_EQ(run(backend_.devices()), std::vector<AudioDevice>{});
  add("BuiltInSpeakerDevice", "MacBook Pro Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0, true);
  ASSERT_TRUE(control::add_device(control::bluetooth_audio_device("00:1A:7D:DA:71:13", "Studio Earbuds")));
  add("AppleUSBAudioEngine:00-1A-7D-DA-71-13", "Dock", kAudioDeviceTransportTypeUSB, 2, 0);
  add("bt-no-address", "Headset", kAudioDeviceTransportTypeBluetooth, 1, 0);
  // An unlisted transport code maps to Other, and the byte that is not UTF-8 becomes U+FFFD in the
  // name.
  add("odd", "Bad \xFF name", four_char_code("thun"), 0, 1);
  const auto devices = run(backend_.devices());
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  // Only the Bluetooth device with an address-bearing uid gets an address. The USB uid holds the
  // same hex pairs but gets none, and so does the Bluetooth device whose uid has none. Only the
  // speaker, added with a trailing true, has its sixth field set.
  const std::vector<AudioDevice> expected{
      {"BuiltInSpeakerDevice", "MacBook Pro Speakers", std::nullopt, true, false, true,
       AudioTransport::BuiltIn},
      {"00-1A-7D-DA-71-13:output", "Studio Earbuds", "00:1A:7D:DA:71:13", true, true, false,
       AudioTransport::Bluetooth},
      {"AppleUSBAudioEngine:00-1A-7D-DA-71-13", "Dock", std::nullopt, true, false, false,
       AudioTransport::Usb},
      {"bt-no-address", "Headset", std::nullopt, true, false, false, AudioTransport::Bluetooth},
      {"odd", "Bad \uFFFD name", std::nullopt, false, true, false, AudioTransport::Other},
  };
  EXPECT_EQ(*devices, expected);
}

TEST_F(CoreAudioBackendTest, ListUnavailable) {
  // Failing the device list property makes devices() an error instead of an empty list.
  control::fail(kAudioHardwarePropertyDevices, -1);
  const auto devices = run(backend_.devices());
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().message(), "audio system error: CoreAudio device list unavailable");
}

TEST_F(CoreAudioBackendTest, DefaultDevice) {
  EXPECT_EQ(run(backend_.default_device(false)), DefaultUid(std::nullopt));
  add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  // A 511-byte uid still comes back whole.
  const std::string longest(511, 'u');
  add(longest, "Long", kAudioDeviceTransportTypeUSB, 0, 1);
  ASSERT_TRUE(control::set_default_device(false, "spk"));
  ASSERT_TRUE(control::set_default_device(true, longest));
  EXPECT_EQ(run(backend_.default_device(false)), DefaultUid("spk"));
  EXPECT_EQ(run(backend_.default_device(true)), DefaultUid(longest));

  // One byte more does not fit the buffer: as good as no default.
  const std::string too_long(512, 'v');
  add(too_long, "Longer", kAudioDeviceTransportTypeUSB, 0, 1);
  ASSERT_TRUE(control::set_default_device(true, too_long));
  EXPECT_EQ(run(backend_.default_device(true)), DefaultUid(std::nullopt));
}

TEST_F(CoreAudioBackendTest, SetDefaultDevice) {
  add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  add("buds", "Buds", kAudioDeviceTransportTypeBluetooth, 1, 1);
  EXPECT_TRUE(run(backend_.set_default_device(false, "buds")).has_value());
  EXPECT_EQ(control::default_device_uid(false), "buds");
  // An unknown uid is reported as device_not_found, not as a system error.
  EXPECT_EQ(run(backend_.set_default_device(true, "nobody")),
            std::unexpected(AudioError::device_not_found()));

  // Cut at the zero byte the UID would name "spk"; it must not reach the shim at all.
  EXPECT_EQ(run(backend_.set_default_device(false, std::string("spk\0x", 5))),
            std::unexpected(AudioError::device_not_found()));
  // The rejected call left the earlier default in place.
  EXPECT_EQ(control::default_device_uid(false), "buds");

  control::fail(kAudioHardwarePropertyDefaultOutputDevice, -50);
  const auto refused = run(backend_.set_default_device(false, "spk"));
  ASSERT_FALSE(refused.has_value());
  // The OSStatus code is kept in the error, and formatting adds the category prefix.
  EXPECT_EQ(refused.error(), AudioError::system("OSStatus -50"));
  EXPECT_EQ(fmt::format("{}", refused.error()), "audio system error: OSStatus -50");
}

TEST_F(CoreAudioBackendTest, AFailedBlockingCallIsAnAudioSystemError) {
  // An exception thrown by the blocking work comes back as a system error carrying its message,
  // not as a throw.
  const auto result = run(buds_audio::detail::run_blocking(
      rt_, []() -> std::expected<int, AudioError> { throw std::runtime_error("boom"); }));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "audio system error: worker failed: boom");
}

TEST_F(CoreAudioBackendTest, AnnouncesEveryChangeToEveryReceiver) {
  auto first = backend_.subscribe();
  add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  // first receives the announcement for spk. late subscribes only after this flush, so it misses
  // that one.
  control::flush_notifications();
  auto late = backend_.subscribe();  // sees only what comes after it
  add("buds", "Buds", kAudioDeviceTransportTypeBluetooth, 1, 1);
  ASSERT_TRUE(control::set_default_device(false, "buds"));
  control::flush_notifications();

  // first sees three announcements: adding spk, adding buds and the default change. late sees only
  // the last two.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(next(first), (std::expected<AudioChange, runtime::RecvError>(AudioChange{})));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(next(late), (std::expected<AudioChange, runtime::RecvError>(AudioChange{})));
  EXPECT_FALSE(first.try_recv().has_value());
  // Both queues are drained. late reports Empty rather than a closed or lagged state.
  EXPECT_EQ(late.try_recv().error().status, runtime::RecvStatus::Empty);
}

TEST_F(CoreAudioBackendTest, OneSetUpSharedByEveryBackEnd) {
  // A second backend adds no listeners, yet its own subscribers still receive announcements.
  const std::size_t listeners = control::listener_count();
  CoreAudioBackend second(rt_);
  EXPECT_EQ(control::listener_count(), listeners);
  auto rx = second.subscribe();
  add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  control::flush_notifications();
  EXPECT_TRUE(rx.try_recv().has_value());
}

TEST_F(CoreAudioBackendTest, AReceiverFarBehindIsToldItLagged) {
  auto rx = backend_.subscribe();
  // After twenty announcements, the first receive reports the 4 that were dropped, and 16 remain
  // to read.
  for (int i = 0; i < 20; ++i) add(fmt::format("d{}", i), "D", kAudioDeviceTransportTypeUSB, 1, 0);
  control::flush_notifications();
  const auto first = rx.try_recv();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), (runtime::RecvError{runtime::RecvStatus::Lagged, 4}));
  int kept = 0;
  while (rx.try_recv().has_value()) ++kept;
  EXPECT_EQ(kept, 16);
}

TEST_F(CoreAudioBackendTest, RouterOverTheStandin) {
  add("spk", "MacBook Pro Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  ASSERT_TRUE(control::set_default_device(false, "spk"));
  auto backend = std::make_shared<CoreAudioBackend>(rt_);
  // The deadline only bounds a failure: the route ends as soon as the earbuds show.
  buds_audio::audio_routing::AudioRouter router(backend, {10s, 20ms});
  buds_audio::audio_routing::RoutingMemory memory;

  // The earbuds' link comes up a little after the routing starts.
  std::jthread link([] {
    std::this_thread::sleep_for(50ms);
    (void)control::add_device(control::bluetooth_audio_device("00:1A:7D:DA:71:13", "Studio Earbuds"));
  });
  EXPECT_EQ(run(router.route_to_earbuds("00:1A:7D:DA:71:13", "Studio Earbuds", false, memory)),
            buds_audio::audio_routing::RouteResult::done());
  // Joined before the checks, so the adding thread has finished.
  link.join();
  // The router set the uid the earbuds were added with, and remembered spk as the old default.
  EXPECT_EQ(control::default_device_uid(false), "00-1A-7D-DA-71-13:output");
  EXPECT_EQ(memory.previous_output, "spk");

  // Restore gives spk back because the earbuds still hold the default, and it clears the output
  // memory.
  EXPECT_EQ(run(router.restore_previous("00:1A:7D:DA:71:13", "Studio Earbuds", false, memory)),
            buds_audio::audio_routing::RouteResult::done());
  EXPECT_EQ(control::default_device_uid(false), "spk");
  EXPECT_EQ(memory.previous_output, std::nullopt);
}

}  // namespace
