/*
 * Tests the C shim's entry points against the emulated audio system. cva_devices_json returns a
 * heap JSON array that the caller frees with cva_free. cva_default_uid copies the default device's
 * uid into a caller buffer, and cva_set_default selects a default by uid. cva_watch registers one
 * process-wide callback, fed by listeners that are installed once. The tests fix the exact text,
 * escaping, transport names and fallbacks for failed queries, and the buffer and status rules of
 * the calls. They also check that swapping the registration while notifications flow never pairs a
 * callback with the wrong context.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "buds_audio/device_list.hpp"
#include "buds_audio_shim/cva.h"
#include "standin.hpp"

namespace {

using namespace buds_audio::coreaudio;
namespace control = buds_audio::coreaudio::control;
using buds_audio::testing::StandinTest;

std::string devices_json() {
  // cva_free is the deleter because the text is allocated by the shim. A null result still fails
  // the EXPECT and yields an empty string.
  std::unique_ptr<char, decltype(&cva_free)> text(cva_devices_json(), &cva_free);
  EXPECT_NE(text, nullptr);
  return text ? std::string(text.get()) : std::string();
}

class ShimTest : public StandinTest {};

TEST_F(ShimTest, NoDevicesIsAnEmptyArray) { EXPECT_EQ(devices_json(), "[]"); }

TEST_F(ShimTest, GoldenDevice) {
  // The add_device fields are uid, name, transport code, outputs, inputs, running and an explicit
  // object id, so the golden text can pin objectId to 41.
  ASSERT_TRUE(control::add_device({"A-1", "Desk\\Pro", kAudioDeviceTransportTypeUSB, 1, 0, false, 41}));
  EXPECT_EQ(
      devices_json(),
      R"([{"uid":"A-1","name":"Desk\\Pro","objectId":41,"transport":"usb","outputs":1,"inputs":0,"running":false}])");
}

TEST_F(ShimTest, EscapesQuoteBackslashAndControlBytesOnly) {
  ASSERT_TRUE(control::add_device(
      {"u\"1", "Say \"hi\"\\\n\x01\x1f\x7f/Café", kAudioDeviceTransportTypeBluetooth, 2, 1, true, 42}));
  EXPECT_EQ(devices_json(),
            "[{\"uid\":\"u\\\"1\",\"name\":\"Say \\\"hi\\\"\\\\\\u000a\\u0001\\u001f\x7f/Caf\xC3\xA9\","
            "\"objectId\":42,\"transport\":\"bluetooth\",\"outputs\":2,\"inputs\":1,\"running\":true}]");
}

TEST_F(ShimTest, TransportNames) {
  const struct {
    UInt32 code;
    const char* name;
  } cases[] = {
      {kAudioDeviceTransportTypeAirPlay, "airPlay"},
      {kAudioDeviceTransportTypeBluetooth, "bluetooth"},
      {kAudioDeviceTransportTypeBluetoothLE, "bluetooth"},
      {kAudioDeviceTransportTypeBuiltIn, "builtIn"},
      {kAudioDeviceTransportTypeDisplayPort, "display"},
      {kAudioDeviceTransportTypeHDMI, "display"},
      {kAudioDeviceTransportTypeAggregate, "virtual"},
      {kAudioDeviceTransportTypeVirtual, "virtual"},
      {kAudioDeviceTransportTypeUSB, "usb"},
      {four_char_code("thun"), "other"},
      {0, "other"},
  };
  for (const auto& c : cases) {
    // Reset before each case leaves one device in the list, so the substring found belongs to this
    // code. BluetoothLE, HDMI with DisplayPort, and aggregate with virtual each share a name, and
    // unknown codes, 0 included, give "other".
    control::reset();
    add("d", "D", c.code, 1, 0);
    EXPECT_THAT(devices_json(), ::testing::HasSubstr(std::string("\"transport\":\"") + c.name + "\""))
        << c.name;
  }
}

TEST_F(ShimTest, LeavesOutDevicesWhoseUidCannotBeHad) {
  // A 256-character uid is dropped, as is the device whose uid read fails. A 255-character uid is
  // the longest kept, and what is left still parses.
  add(std::string(256, 'L'), "too long", kAudioDeviceTransportTypeUSB, 1, 0);
  add("unreadable", "first", kAudioDeviceTransportTypeUSB, 1, 0);
  const AudioObjectID kept = add(std::string(255, 'k'), "just fits", kAudioDeviceTransportTypeUSB, 1, 0);
  control::fail(kAudioDevicePropertyDeviceUID, -1, "unreadable");
  const std::string text = devices_json();
  EXPECT_TRUE(text.starts_with("[{\"uid\":\"" + std::string(255, 'k') +
                               "\",\"name\":\"just fits\",\"objectId\":" + std::to_string(kept)))
      << text;
  const auto devices = buds_audio::platform::macos::parse_device_list(text);
  ASSERT_TRUE(devices.has_value()) << devices.error();
  EXPECT_EQ(devices->size(), 1u);
}

TEST_F(ShimTest, FailedQueriesGiveEmptyNameOtherTransportAndZeroes) {
  // A name of 256 characters is written as empty, but unlike a long uid it does not drop the
  // device.
  add("named", std::string(256, 'n'), kAudioDeviceTransportTypeUSB, 1, 1, true);
  add("broken", "Broken", kAudioDeviceTransportTypeUSB, 1, 1, true);
  for (UInt32 selector : {kAudioObjectPropertyName, kAudioDevicePropertyTransportType,
                          kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioDevicePropertyStreams}) {
    control::fail(selector, -1, "broken");
  }
  // The ids 40 and 41 are what add hands out for the first two devices of a test. Each failed
  // query falls back on its own: name "", transport "other", counts 0 and running false.
  EXPECT_EQ(
      devices_json(),
      R"([{"uid":"named","name":"","objectId":40,"transport":"usb","outputs":1,"inputs":1,"running":true},)"
      R"({"uid":"broken","name":"","objectId":41,"transport":"other","outputs":0,"inputs":0,"running":false}])");
}

TEST_F(ShimTest, ListFailsWhenTheDeviceIdsCannotBeHad) {
  add("a", "A", kAudioDeviceTransportTypeUSB, 1, 0);
  control::fail(kAudioHardwarePropertyDevices, -1);
  // Only a failed read of the device list fails the whole call. cva_free must also accept null.
  EXPECT_EQ(cva_devices_json(), nullptr);
  cva_free(nullptr);
}

TEST_F(ShimTest, ManyDevicesGrowTheBuffer) {
  // Sixty devices write well past the initial 1024 bytes, forcing several grows. The text must
  // still parse, with devices in the order they were added.
  for (int i = 0; i < 60; ++i) add("device-" + std::to_string(i), "A device with a long name", 0, 1, 1);
  const std::string text = devices_json();
  EXPECT_GT(text.size(), 1024u * 4);
  const auto devices = buds_audio::platform::macos::parse_device_list(text);
  ASSERT_TRUE(devices.has_value()) << devices.error();
  ASSERT_EQ(devices->size(), 60u);
  EXPECT_EQ(devices->back().uid, "device-59");
}

TEST_F(ShimTest, DefaultUid) {
  add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  add("mic", "Mic", kAudioDeviceTransportTypeUSB, 0, 1);
  std::uint8_t buffer[512] = {};
  // The first argument picks output with 0 and input with 1. The result is 1 when a
  // zero-terminated uid was written and 0 otherwise.
  EXPECT_EQ(cva_default_uid(0, buffer, sizeof buffer), 0);  // no default yet
  ASSERT_TRUE(control::set_default_device(false, "spk"));
  ASSERT_TRUE(control::set_default_device(true, "mic"));
  EXPECT_EQ(cva_default_uid(0, buffer, sizeof buffer), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "spk");
  EXPECT_EQ(cva_default_uid(1, buffer, sizeof buffer), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "mic");
  // The buffer needs the uid's length plus one, so 4 bytes is enough for "spk" and 3, 1 or 0 are
  // not. A null buffer is also refused.
  EXPECT_EQ(cva_default_uid(0, buffer, 4), 1);  // "spk" and its zero fit exactly
  EXPECT_EQ(cva_default_uid(0, buffer, 3), 0);
  EXPECT_EQ(cva_default_uid(0, buffer, 1), 0);
  EXPECT_EQ(cva_default_uid(0, buffer, 0), 0);
  EXPECT_EQ(cva_default_uid(0, nullptr, 512), 0);
  control::fail(kAudioDevicePropertyDeviceUID, -1, "spk");
  EXPECT_EQ(cva_default_uid(0, buffer, sizeof buffer), 0);
}

TEST_F(ShimTest, SetDefault) {
  add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  add("buds", "Buds", kAudioDeviceTransportTypeBluetooth, 1, 1);
  // 0 means success. Unknown, null and non-UTF-8 uids all give -1 before the system is asked.
  EXPECT_EQ(cva_set_default(0, "buds"), 0);
  EXPECT_EQ(control::default_device_uid(false), "buds");
  EXPECT_EQ(cva_set_default(1, "buds"), 0);
  EXPECT_EQ(control::default_device_uid(true), "buds");
  EXPECT_EQ(cva_set_default(0, "nobody"), -1);
  EXPECT_EQ(cva_set_default(0, nullptr), -1);
  EXPECT_EQ(cva_set_default(0, "\xFF"), -1);
  // The system's own refusals come back unchanged.
  EXPECT_EQ(cva_set_default(1, "spk"), kAudioHardwareIllegalOperationError);
  control::fail(kAudioHardwarePropertyDefaultOutputDevice, -50);
  EXPECT_EQ(cva_set_default(0, "spk"), -50);
  control::clear_failures();
  // A failing uid-to-device lookup gives -1 and leaves the previous default, buds, in place.
  control::fail(kAudioHardwarePropertyDeviceForUID, -1);
  EXPECT_EQ(cva_set_default(0, "spk"), -1);
  EXPECT_EQ(control::default_device_uid(false), "buds");
}

// The registration is process-wide, as are the listeners it installs.
struct Counter {
  // Atomic because the callbacks run on the notification thread while the test reads the counts.
  std::atomic<int> calls{0};
  std::atomic<bool> wrong_context{false};
};

void count_a(void* context);
void count_b(void* context);
Counter counter_a;
Counter counter_b;
void count_a(void* context) {
  if (context != &counter_a) counter_a.wrong_context = true;
  counter_a.calls.fetch_add(1);
}
void count_b(void* context) {
  if (context != &counter_b) counter_b.wrong_context = true;
  counter_b.calls.fetch_add(1);
}

TEST_F(ShimTest, WatchCallsTheLatestRegistrationOncePerListener) {
  // The first registration installs the listeners; the count is taken here to show a later
  // registration adds none.
  cva_watch(&count_a, &counter_a);
  const std::size_t listeners = control::listener_count();
  add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  add("buds", "Buds", kAudioDeviceTransportTypeBluetooth, 1, 1);
  ASSERT_TRUE(control::set_default_device(false, "buds"));
  ASSERT_TRUE(control::set_default_device(true, "buds"));
  // Flushing before zeroing keeps the setup's notifications out of the count.
  control::flush_notifications();
  counter_a.calls = 0;

  // A device that goes while it is both defaults: the list and the two defaults, three calls.
  ASSERT_TRUE(control::remove_device("buds"));
  control::flush_notifications();
  EXPECT_EQ(counter_a.calls.load(), 3);

  // A new registration replaces the old one, so only count_b sees the next change.
  cva_watch(&count_b, &counter_b);
  EXPECT_EQ(control::listener_count(), listeners);  // installed once
  counter_a.calls = 0;
  counter_b.calls = 0;
  add("dock", "Dock", kAudioDeviceTransportTypeUSB, 1, 0);
  control::flush_notifications();
  EXPECT_EQ(counter_a.calls.load(), 0);
  EXPECT_EQ(counter_b.calls.load(), 1);
  // Clears the process-wide registration so later tests get no callbacks.
  cva_watch(nullptr, nullptr);
}

TEST_F(ShimTest, RegistrationSwapsWhileNotificationsFlow) {
  // Churns the device list on another thread so notifications keep arriving while the main thread
  // swaps registrations.
  std::jthread changes([](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested() && i < 400; ++i) {
      const std::string uid = fmt::format("d{}", i);
      (void)control::add_device({uid, "D", kAudioDeviceTransportTypeUSB, 1, 0, false, {}});
      (void)control::remove_device(uid);
    }
  });
  for (int i = 0; i < 400; ++i) {
    if (i % 2 == 0) {
      cva_watch(&count_a, &counter_a);
    } else {
      cva_watch(&count_b, &counter_b);
    }
  }
  // Join before flushing, so every notification the churn produced is queued before the final
  // drain.
  changes.join();
  control::flush_notifications();
  cva_watch(nullptr, nullptr);
  // A callback that received the other registration's context would have set the flag, so both
  // must stay false.
  EXPECT_FALSE(counter_a.wrong_context.load());
  EXPECT_FALSE(counter_b.wrong_context.load());
}

}  // namespace
