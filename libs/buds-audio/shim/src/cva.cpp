/*
 * Implements the shim's flat C interface on the CoreAudio-style property calls: listing devices as
 * JSON, reading and setting the default devices, and forwarding change notifications to one
 * registered callback. Queries on the system object read a size first and then the data. String
 * properties come back as CFStringRefs, which each caller converts into a fixed buffer and then
 * releases. cva_watch publishes the callback through Registrations and installs listeners once;
 * property_listener, on the notification thread, calls whatever registration is current.
 */
#include "buds_audio_shim/cva.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "buds_audio_platform/core_audio.hpp"
#include "output_buffer.hpp"

using namespace buds_audio::coreaudio;

namespace {

constexpr AudioObjectPropertyAddress global_property(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// UID and name buffers; a device whose UID needs more than 255 bytes plus a terminator is left out
// of the list.
constexpr std::size_t text_buffer_size = 256;
// Holds the fixed JSON after the name; snprintf truncates rather than overflows if the text ever
// exceeds it.
constexpr std::size_t tail_buffer_size = 160;

// Related transport codes share one JSON name, and every unlisted code becomes "other".
const char* transport_name(UInt32 code) {
  switch (code) {
    case kAudioDeviceTransportTypeAirPlay:
      return "airPlay";
    case kAudioDeviceTransportTypeBluetooth:
    case kAudioDeviceTransportTypeBluetoothLE:
      return "bluetooth";
    case kAudioDeviceTransportTypeBuiltIn:
      return "builtIn";
    case kAudioDeviceTransportTypeDisplayPort:
    case kAudioDeviceTransportTypeHDMI:
      return "display";
    case kAudioDeviceTransportTypeAggregate:
    case kAudioDeviceTransportTypeVirtual:
      return "virtual";
    case kAudioDeviceTransportTypeUSB:
      return "usb";
    default:
      return "other";
  }
}

// A string property of a device, or null; the caller releases it.
CFStringRef copy_string(AudioObjectID device, AudioObjectPropertySelector selector) {
  const AudioObjectPropertyAddress address = global_property(selector);
  CFStringRef string = nullptr;
  // size starts at one pointer's width, the size string properties take.
  UInt32 size = sizeof string;
  // On failure null is returned and nothing needs releasing.
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &string) != kAudioHardwareNoError) {
    return nullptr;
  }
  return string;
}

// The query status is ignored, so a failed read yields 0.
UInt32 read_u32(AudioObjectID device, AudioObjectPropertySelector selector) {
  const AudioObjectPropertyAddress address = global_property(selector);
  UInt32 value = 0;
  UInt32 size = sizeof value;
  (void)AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value);
  return value;
}

// Counts streams from the byte size of the stream list alone, e.g. a size of two ids gives 2; any
// query error counts as 0.
UInt32 stream_count(AudioObjectID device, AudioObjectPropertyScope scope) {
  const AudioObjectPropertyAddress address{kAudioDevicePropertyStreams, scope,
                                           kAudioObjectPropertyElementMain};
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) != kAudioHardwareNoError) return 0;
  return size / sizeof(AudioObjectID);
}

struct Registration {
  cva_callback callback;
  void* context;
};

// Written by cva_watch and read on the notification thread, so the pair is published whole through
// one atomic pointer. A listener may still hold an older pair, so none is ever freed; each distinct
// pair is kept once, and the program registers only one.
class Registrations {
 public:
  // Under mutex_, reuses a stored pair equal to the new one or stores a new one, then makes it
  // current. The release store makes the pair's fields visible to a thread that loads current()
  // with acquire.
  void publish(cva_callback callback, void* context) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find_if(kept_, [&](const std::unique_ptr<const Registration>& kept) {
      return kept->callback == callback && kept->context == context;
    });
    if (it == kept_.end()) {
      kept_.push_back(std::make_unique<const Registration>(Registration{callback, context}));
      it = std::prev(kept_.end());
    }
    current_.store(it->get(), std::memory_order_release);
  }

  // Null until the first publish.
  [[nodiscard]] const Registration* current() const { return current_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  // unique_ptr keeps each pair at a fixed address while the vector grows, so pointers already
  // handed out through current_ stay valid.
  std::vector<std::unique_ptr<const Registration>> kept_;
  std::atomic<const Registration*> current_{nullptr};
};

// Never destroyed, so a listener on the notification thread can still reach it during process
// exit.
Registrations& registrations() {
  static Registrations* const instance = new Registrations;
  return *instance;
}

// Set by the first cva_watch, so the listeners are installed only once.
std::atomic<bool> listeners_installed{false};

// Ignores which property changed: every notification calls the current callback. A null callback,
// which publish accepts, turns notifications into no-ops.
OSStatus property_listener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*) {
  const Registration* current = registrations().current();
  if (current != nullptr && current->callback != nullptr) current->callback(current->context);
  return kAudioHardwareNoError;
}

}  // namespace

extern "C" {

char* cva_devices_json(void) {
  const AudioObjectPropertyAddress devices_address = global_property(kAudioHardwarePropertyDevices);
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devices_address, 0, nullptr, &size) !=
      kAudioHardwareNoError) {
    return nullptr;
  }
  // If the list shrinks before the second read, the remaining ids stay zero from calloc. A zero id
  // fails the UID query below and is skipped.
  const std::size_t count = size / sizeof(AudioObjectID);
  std::unique_ptr<AudioObjectID, decltype(&std::free)> ids(
      static_cast<AudioObjectID*>(std::calloc(count == 0 ? 1 : count, sizeof(AudioObjectID))), &std::free);
  if (!ids) return nullptr;
  if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &devices_address, 0, nullptr, &size, ids.get()) !=
      kAudioHardwareNoError) {
    return nullptr;
  }

  buds_audio::shim::OutputBuffer out;
  out.append("[");
  // out.ok() is checked after the opening bracket and after each device; a failure at either point
  // returns null.
  if (!out.ok()) return nullptr;
  bool first = true;
  for (std::size_t i = 0; i < count; ++i) {
    const AudioObjectID device = ids.get()[i];
    char uid[text_buffer_size] = {};
    char name[text_buffer_size] = {};

    CFStringRef uid_string = copy_string(device, kAudioDevicePropertyDeviceUID);
    // A device whose UID cannot be read, or does not fit the buffer, is left out of the JSON.
    if (uid_string == nullptr) continue;
    const bool have_uid = CFStringGetCString(uid_string, uid, sizeof uid, kCFStringEncodingUTF8);
    // Released before the conversion result is checked, so the string is freed on both paths.
    CFRelease(uid_string);
    if (!have_uid) continue;

    if (CFStringRef name_string = copy_string(device, kAudioObjectPropertyName)) {
      // A name that does not fit leaves the buffer empty: the device is listed without a name.
      (void)CFStringGetCString(name_string, name, sizeof name, kCFStringEncodingUTF8);
      CFRelease(name_string);
    }
    // A failed transport or running query reads as 0.
    const UInt32 transport = read_u32(device, kAudioDevicePropertyTransportType);
    const bool running = read_u32(device, kAudioDevicePropertyDeviceIsRunningSomewhere) != 0;
    const UInt32 outputs = stream_count(device, kAudioObjectPropertyScopeOutput);
    const UInt32 inputs = stream_count(device, kAudioObjectPropertyScopeInput);

    // first decides whether a comma separates this object from the previous one.
    if (!first) out.append(",");
    first = false;
    out.append("{\"uid\":\"");
    // UID and name are escaped; the remaining fields are numbers or fixed names and are written
    // raw.
    out.append_escaped(uid);
    out.append("\",\"name\":\"");
    out.append_escaped(name);
    char tail[tail_buffer_size];
    std::snprintf(tail, sizeof tail,
                  "\",\"objectId\":%u,\"transport\":\"%s\",\"outputs\":%u,\"inputs\":%u,\"running\":%s}",
                  device, transport_name(transport), outputs, inputs, running ? "true" : "false");
    out.append(tail);
    if (!out.ok()) return nullptr;
  }
  out.append("]");
  // The caller owns the text and frees it with cva_free, which calls std::free.
  return out.release();
}

void cva_free(char* text) { std::free(text); }

// Returns 0 without touching buffer when there is no default, the UID cannot be read, or the
// buffer is null or empty; a UID that does not fit also returns 0.
int32_t cva_default_uid(int32_t input, uint8_t* buffer, size_t length) {
  const AudioObjectPropertyAddress address = global_property(
      input != 0 ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice);
  AudioObjectID device = kAudioObjectUnknown;
  UInt32 size = sizeof device;
  if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device) !=
          kAudioHardwareNoError ||
      device == kAudioObjectUnknown) {
    return 0;
  }
  CFStringRef uid = copy_string(device, kAudioDevicePropertyDeviceUID);
  if (uid == nullptr) return 0;
  if (buffer == nullptr || length == 0) {
    CFRelease(uid);
    return 0;
  }
  // length is clamped to LONG_MAX before conversion to CFIndex, so a huge size_t cannot wrap into
  // a wrong capacity.
  const auto capacity = static_cast<CFIndex>(length > static_cast<size_t>(LONG_MAX) ? LONG_MAX : length);
  const bool converted =
      CFStringGetCString(uid, reinterpret_cast<char*>(buffer), capacity, kCFStringEncodingUTF8);
  CFRelease(uid);
  return converted ? 1 : 0;
}

// Translates the UID to an object id through DeviceForUID, then writes that id as the new default.
// Returns -1 for a null or invalid UTF-8 uid, a failed translation or an unknown UID. Otherwise it
// returns the write's status, which rejects a device without streams in that direction.
int32_t cva_set_default(int32_t input, const char* uid) {
  if (uid == nullptr) return -1;
  CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, uid, kCFStringEncodingUTF8);
  if (string == nullptr) return -1;
  AudioObjectID device = kAudioObjectUnknown;
  // The translation's input points at the local string variable and its output at device, each
  // with the exact size the system checks.
  AudioValueTranslation translation{&string, sizeof string, &device, sizeof device};
  const AudioObjectPropertyAddress translate = global_property(kAudioHardwarePropertyDeviceForUID);
  UInt32 size = sizeof translation;
  const OSStatus status =
      AudioObjectGetPropertyData(kAudioObjectSystemObject, &translate, 0, nullptr, &size, &translation);
  // Released right after the lookup, since nothing later reads the string.
  CFRelease(string);
  if (status != kAudioHardwareNoError || device == kAudioObjectUnknown) return -1;
  const AudioObjectPropertyAddress address = global_property(
      input != 0 ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice);
  return AudioObjectSetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, sizeof device, &device);
}

void cva_watch(cva_callback callback, void* context) {
  // Published before the install check, so later calls replace the target even though only the
  // first call installs listeners.
  registrations().publish(callback, context);
  // exchange lets exactly one caller, even among concurrent ones, perform the install.
  if (listeners_installed.exchange(true, std::memory_order_acq_rel)) return;
  for (const AudioObjectPropertySelector selector :
       {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultOutputDevice,
        kAudioHardwarePropertyDefaultInputDevice}) {
    // Registered with null client data because property_listener reads the current registration
    // itself; registration errors are ignored.
    const AudioObjectPropertyAddress address = global_property(selector);
    (void)AudioObjectAddPropertyListener(kAudioObjectSystemObject, &address, &property_listener, nullptr);
  }
}

}  // extern "C"
