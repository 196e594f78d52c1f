/*
 * Tests the emulated Core Audio system that the shim runs against. A process-wide recorder listens
 * for the system's three properties: the device list and the default output and input devices.
 * Notifications arrive on another thread and are drained through flush_notifications before
 * counting. The tests cover how defaults move when a device goes or loses its streams, and
 * property reads with short buffers and unknown objects. They also cover setting the default
 * through the property, injected failures, reset, and creating and releasing strings.
 */
#include <gmock/gmock.h>

#include <mutex>
#include <thread>
#include <vector>

#include "buds_audio_platform/core_audio.hpp"
#include "standin.hpp"

namespace {

using namespace buds_audio::coreaudio;
namespace control = buds_audio::coreaudio::control;
using buds_audio::testing::StandinTest;
using ::testing::ElementsAre;

// Listeners live as long as the process, so the one that records is process-wide as well.
struct Recorder {
  std::mutex mutex;
  // Selectors in arrival order. take() drains this list, while threads keeps growing for the whole
  // process.
  std::vector<UInt32> selectors;
  std::vector<std::thread::id> threads;

  std::vector<UInt32> take() {
    // Flushing first makes every notification already queued land before the list is swapped out,
    // so counts taken here are complete.
    control::flush_notifications();
    std::lock_guard lock(mutex);
    std::vector<UInt32> out;
    out.swap(selectors);
    return out;
  }
};

Recorder& recorder() {
  // Deliberately never deleted, so a listener that fires late never reaches a destroyed object.
  static Recorder* const instance = new Recorder;
  return *instance;
}

OSStatus record(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses,
                void* client) {
  // The client pointer registered in SetUp is the recorder. Each call must be for the system
  // object and carry one address, of which only the selector is kept.
  auto* r = static_cast<Recorder*>(client);
  EXPECT_EQ(object, kAudioObjectSystemObject);
  EXPECT_EQ(count, 1u);
  std::lock_guard lock(r->mutex);
  r->selectors.push_back(addresses[0].mSelector);
  r->threads.push_back(std::this_thread::get_id());
  return 0;
}

class AudioSystemTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    // Registering happens in every test's SetUp. The take() that follows discards notifications
    // left over from earlier steps, so each test counts only its own.
    for (UInt32 selector : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultOutputDevice,
                            kAudioHardwarePropertyDefaultInputDevice}) {
      const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
      ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &address, &record, &recorder()), 0);
    }
    (void)recorder().take();
  }

  static AudioObjectID read_id(UInt32 selector) {
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
    // Starts at 99 so a value the call never wrote cannot pass for kAudioObjectUnknown.
    AudioObjectID id = 99;
    UInt32 size = sizeof id;
    EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &id), 0);
    return id;
  }
};

constexpr UInt32 devices_changed = kAudioHardwarePropertyDevices;
constexpr UInt32 output_changed = kAudioHardwarePropertyDefaultOutputDevice;
constexpr UInt32 input_changed = kAudioHardwarePropertyDefaultInputDevice;

TEST_F(AudioSystemTest, NotifiesOncePerChangedPropertyOnItsOwnThread) {
  // Two adds give two list changes. Setting buds as the output and then the input default gives
  // one change each, and the repeat gives none.
  add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  add("buds", "Buds", kAudioDeviceTransportTypeBluetooth, 1, 1);
  ASSERT_TRUE(control::set_default_device(false, "buds"));
  ASSERT_TRUE(control::set_default_device(true, "buds"));
  ASSERT_TRUE(control::set_default_device(true, "buds"));  // unchanged: no notification
  EXPECT_THAT(recorder().take(),
              ElementsAre(devices_changed, devices_changed, output_changed, input_changed));

  // The earbuds go: the list changes, and both defaults move on.
  ASSERT_TRUE(control::remove_device("buds"));
  EXPECT_THAT(recorder().take(), ElementsAre(devices_changed, output_changed, input_changed));
  // After the removal, output falls to spk, which has an output stream, while input is left with
  // no default because spk has no input streams.
  EXPECT_EQ(control::default_device_uid(false), "spk");
  EXPECT_EQ(control::default_device_uid(true), std::nullopt);

  // The lock is held while reading threads, since a late callback could still append to it.
  std::lock_guard lock(recorder().mutex);
  for (std::thread::id thread : recorder().threads) EXPECT_NE(thread, std::this_thread::get_id());
}

// Devices are added in the order mic, spk, dock, buds. When the default goes, it moves to the
// first device in that order that can serve: mic is skipped for having no output, so spk gets it.
TEST_F(AudioSystemTest, DefaultMovesToTheFirstDeviceThatCanServe) {
  add("mic", "Mic", kAudioDeviceTransportTypeUSB, 0, 1);
  add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  add("dock", "Dock", kAudioDeviceTransportTypeUSB, 2, 0);
  add("buds", "Buds", kAudioDeviceTransportTypeBluetooth, 1, 1);
  ASSERT_TRUE(control::set_default_device(false, "buds"));
  ASSERT_TRUE(control::remove_device("buds"));
  EXPECT_EQ(control::default_device_uid(false), "spk");

  // Losing its output streams hands the default on as well.
  ASSERT_TRUE(control::set_streams("spk", 0, 0));
  // With spk down to zero streams, the next device in order with an output stream is dock.
  EXPECT_EQ(control::default_device_uid(false), "dock");
  EXPECT_FALSE(control::set_default_device(false, "mic"));  // no output streams
  EXPECT_FALSE(control::set_default_device(false, "nope"));
  // An empty optional clears the default, which then reads back as kAudioObjectUnknown.
  ASSERT_TRUE(control::set_default_device(false, std::nullopt));
  EXPECT_EQ(read_id(kAudioHardwarePropertyDefaultOutputDevice), kAudioObjectUnknown);
}

TEST_F(AudioSystemTest, PropertiesOfTheSystemAndItsDevices) {
  const AudioObjectID spk = add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 2, 0, true);
  const AudioObjectID mic = add("mic", "Mic", kAudioDeviceTransportTypeUSB, 0, 1);
  // add_device refuses a uid already present, an explicit id already held by a device and the
  // system object's id.
  EXPECT_FALSE(control::add_device({"spk", "again", 0, 0, 0, false, {}}).has_value());
  EXPECT_FALSE(control::add_device({"x", "x", 0, 0, 0, false, spk}).has_value());
  EXPECT_FALSE(control::add_device({"x", "x", 0, 0, 0, false, kAudioObjectSystemObject}).has_value());

  const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  UInt32 size = 0;
  ASSERT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &list, 0, nullptr, &size), 0);
  // Two devices give 8 bytes, one 4-byte AudioObjectID each.
  EXPECT_EQ(size, 8u);
  AudioObjectID ids[4] = {};
  size = 4;  // room for one only
  // With room for one id, only the first is copied and the size is cut to the 4 bytes written,
  // leaving ids[1] zero.
  ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &list, 0, nullptr, &size, ids), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(ids[0], spk);
  EXPECT_EQ(ids[1], 0u);

  const AudioObjectPropertyAddress outputs{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput, 0};
  const AudioObjectPropertyAddress inputs{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput, 0};
  // spk was added with 2 output streams and none for input, so the output scope reports 8 bytes
  // and the input scope 0.
  ASSERT_EQ(AudioObjectGetPropertyDataSize(spk, &outputs, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 8u);
  ASSERT_EQ(AudioObjectGetPropertyDataSize(spk, &inputs, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 0u);

  const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};
  CFStringRef string = nullptr;
  size = sizeof string;
  // The name comes back as a new CFString that the caller owns and must CFRelease.
  ASSERT_EQ(AudioObjectGetPropertyData(mic, &name, 0, nullptr, &size, &string), 0);
  char buffer[4] = {};
  EXPECT_TRUE(CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer, "Mic");
  // "Mic" and its zero need 4 bytes. With only 3 the conversion fails and leaves the buffer
  // untouched.
  char small[3] = {'x', 'x', 'x'};
  EXPECT_FALSE(CFStringGetCString(string, small, sizeof small, kCFStringEncodingUTF8));
  EXPECT_EQ(small[0], 'x');
  CFRelease(string);

  // Id 77 names no object, while "zzzz" is a selector the devices do not know; each has its own
  // error code.
  EXPECT_EQ(AudioObjectGetPropertyDataSize(77, &name, 0, nullptr, &size), kAudioHardwareBadObjectError);
  const AudioObjectPropertyAddress unknown{four_char_code("zzzz"), kAudioObjectPropertyScopeGlobal, 0};
  EXPECT_EQ(AudioObjectGetPropertyDataSize(spk, &unknown, 0, nullptr, &size),
            kAudioHardwareUnknownPropertyError);
}

TEST_F(AudioSystemTest, SettingTheDefaultThroughTheProperty) {
  const AudioObjectID spk = add("spk", "Speakers", kAudioDeviceTransportTypeBuiltIn, 1, 0);
  const AudioObjectID mic = add("mic", "Mic", kAudioDeviceTransportTypeUSB, 0, 1);
  (void)recorder().take();
  const AudioObjectPropertyAddress output{kAudioHardwarePropertyDefaultOutputDevice,
                                          kAudioObjectPropertyScopeGlobal, 0};
  // mic has no output streams, so it cannot be the output default. An id with no device behind it
  // gets the bad-object error instead.
  EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &output, 0, nullptr, sizeof mic, &mic),
            kAudioHardwareIllegalOperationError);
  const AudioObjectID missing = 500;
  EXPECT_EQ(
      AudioObjectSetPropertyData(kAudioObjectSystemObject, &output, 0, nullptr, sizeof missing, &missing),
      kAudioHardwareBadObjectError);
  EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &output, 0, nullptr, sizeof spk, &spk), 0);
  EXPECT_EQ(read_id(kAudioHardwarePropertyDefaultOutputDevice), spk);
  EXPECT_THAT(recorder().take(), ElementsAre(output_changed));
}

TEST_F(AudioSystemTest, InjectedFailuresHitOnlyTheirTarget) {
  const AudioObjectID a = add("a", "A", kAudioDeviceTransportTypeUSB, 1, 0);
  const AudioObjectID b = add("b", "B", kAudioDeviceTransportTypeUSB, 1, 0);
  // A failure given with a uid hits only that device's property; b still reads its transport
  // normally.
  control::fail(kAudioDevicePropertyTransportType, -50, "a");
  const AudioObjectPropertyAddress transport{kAudioDevicePropertyTransportType,
                                             kAudioObjectPropertyScopeGlobal, 0};
  UInt32 value = 0;
  UInt32 size = sizeof value;
  EXPECT_EQ(AudioObjectGetPropertyData(a, &transport, 0, nullptr, &size, &value), -50);
  EXPECT_EQ(AudioObjectGetPropertyData(b, &transport, 0, nullptr, &size, &value), 0);
  EXPECT_EQ(value, kAudioDeviceTransportTypeUSB);

  // Given without a uid, the failure hits the system object's property and its status comes back
  // from the write unchanged, until clear_failures removes it.
  control::fail(kAudioHardwarePropertyDefaultOutputDevice, -10851);
  const AudioObjectPropertyAddress output{kAudioHardwarePropertyDefaultOutputDevice,
                                          kAudioObjectPropertyScopeGlobal, 0};
  EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &output, 0, nullptr, sizeof b, &b), -10851);
  control::clear_failures();
  EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &output, 0, nullptr, sizeof b, &b), 0);
}

TEST_F(AudioSystemTest, ResetForgetsDevicesAndStartsIdsAgain) {
  const AudioObjectID first = add("a", "A", kAudioDeviceTransportTypeUSB, 1, 0);
  ASSERT_TRUE(control::set_default_device(false, "a"));
  control::fail(kAudioHardwarePropertyDevices, -1);
  const std::size_t listeners = control::listener_count();
  // Reset drops devices, defaults and injected failures, so the device-list read below succeeds.
  // It keeps the installed listeners.
  control::reset();
  EXPECT_TRUE(control::devices().empty());
  EXPECT_EQ(control::default_device_uid(false), std::nullopt);
  // Ids restart, so the first device added after reset gets the id the first device had before.
  EXPECT_EQ(add("b", "B", kAudioDeviceTransportTypeUSB, 1, 0), first);
  UInt32 size = 0;
  const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  EXPECT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &list, 0, nullptr, &size), 0);
  EXPECT_EQ(control::listener_count(), listeners);
}

TEST(StandinStrings, CreatedOnlyFromUtf8) {
  // Creation returns null for a null pointer, for byte sequences that are not valid UTF-8 and for
  // any encoding other than UTF-8.
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "\xC3\x28", kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "\xED\xA0\x80", kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "abc", 0), nullptr);
  // live_strings counts strings created and not yet released; one create and one CFRelease must
  // leave it where it was.
  const std::size_t before = control::live_strings();
  CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, "Café 🎧", kCFStringEncodingUTF8);
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(control::live_strings(), before + 1);
  CFRelease(string);
  EXPECT_EQ(control::live_strings(), before);
}

}  // namespace
