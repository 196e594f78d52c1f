/*
 * Keeps an in-process model of an audio device system behind one mutex. It answers property size
 * queries, reads, writes and listener registrations against that model, and it takes control calls
 * that add, remove and reshape devices. Each property call first checks the injected failures,
 * then looks up the object and switches on the selector. Every change to the device list or a
 * default goes through raise, which queues a Change. One notifier thread, started by the first
 * add_listener, drains that queue and calls matching listeners with the lock released, while
 * raised_ and delivered_ let flush_notifications wait for delivery.
 */
#include "audio_system.hpp"

#include <algorithm>
#include <cstring>

#include "strings.hpp"

namespace buds_audio::coreaudio::detail {
namespace {

// Byte size of one object id in list properties; a list of n entries takes n * id_size bytes.
constexpr UInt32 id_size = sizeof(AudioObjectID);
// String properties are returned as one CFStringRef pointer, so their size is that of the pointer.
constexpr UInt32 string_size = sizeof(CFStringRef);

// True when the device has at least one stream in the asked direction; only such a device may
// become that default.
bool has_direction(const control::DeviceInfo& device, bool input) {
  return (input ? device.input_streams : device.output_streams) != 0;
}

// Any scope other than output or input counts both directions, e.g. 2 outputs and 1 input give 3.
UInt32 stream_count(const control::DeviceInfo& device, AudioObjectPropertyScope scope) {
  if (scope == kAudioObjectPropertyScopeOutput) return device.output_streams;
  if (scope == kAudioObjectPropertyScopeInput) return device.input_streams;
  return device.output_streams + device.input_streams;
}

// Stream ids are never handed to anyone who could look them up; they only need to be distinct.
AudioObjectID stream_id(AudioObjectID device, UInt32 index) { return device * 1000 + index + 1; }

// Writes only if size leaves room for a UInt32, then reports the bytes written back through size.
OSStatus write_scalar(UInt32 value, UInt32& size, void* data) {
  if (size < sizeof value) return kAudioHardwareBadPropertySizeError;
  std::memcpy(data, &value, sizeof value);
  size = sizeof value;
  return kAudioHardwareNoError;
}

// The size check runs before creation, so a short buffer creates no string; on success the caller
// receives a string holding one reference and must release it.
OSStatus write_string(std::string text, UInt32& size, void* data) {
  if (size < string_size) return kAudioHardwareBadPropertySizeError;
  CFStringRef string = make_string(std::move(text));
  std::memcpy(data, &string, sizeof string);
  size = string_size;
  return kAudioHardwareNoError;
}

}  // namespace

// Created on the first call; function-local static initialization is thread-safe, so concurrent
// first calls share one instance.
AudioSystem& AudioSystem::instance() {
  // Never destroyed: the notification thread may still run while the process exits.
  static AudioSystem* const system = new AudioSystem;
  return *system;
}

// Linear search by object id; the pointer is only valid until devices_ changes, so it must be used
// under mutex_.
control::DeviceInfo* AudioSystem::find(AudioObjectID id) {
  auto it = std::ranges::find(devices_, id, &control::DeviceInfo::object_id);
  return it == devices_.end() ? nullptr : &*it;
}

control::DeviceInfo* AudioSystem::find(std::string_view uid) {
  auto it = std::ranges::find(devices_, uid, &control::DeviceInfo::uid);
  return it == devices_.end() ? nullptr : &*it;
}

// Returns the first match in insertion order. A failure without a uid applies to every object, the
// system object included. One with a uid applies only while a device with that uid exists and has
// this object id, so it stops firing once that device is removed.
std::optional<OSStatus> AudioSystem::injected_failure(AudioObjectID object,
                                                      AudioObjectPropertySelector selector) const {
  for (const Failure& failure : failures_) {
    if (failure.selector != selector) continue;
    if (!failure.uid) return failure.status;
    auto it = std::ranges::find(devices_, *failure.uid, &control::DeviceInfo::uid);
    if (it != devices_.end() && it->object_id == object) return failure.status;
  }
  return std::nullopt;
}

// Reports how many bytes read needs for the property, after the same failure and object checks as
// read.
OSStatus AudioSystem::data_size(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                UInt32& size) {
  std::lock_guard lock(mutex_);
  if (auto failure = injected_failure(object, address.mSelector)) return *failure;
  // The system object has its own selector set; any other id must name an existing device or the
  // call fails with a bad-object error.
  if (object == kAudioObjectSystemObject) {
    switch (address.mSelector) {
      case kAudioHardwarePropertyDevices:
        size = static_cast<UInt32>(devices_.size()) * id_size;
        return kAudioHardwareNoError;
      case kAudioHardwarePropertyDefaultOutputDevice:
      case kAudioHardwarePropertyDefaultInputDevice:
        size = id_size;
        return kAudioHardwareNoError;
      case kAudioHardwarePropertyDeviceForUID:
        size = sizeof(AudioValueTranslation);
        return kAudioHardwareNoError;
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
  const control::DeviceInfo* device = find(object);
  if (device == nullptr) return kAudioHardwareBadObjectError;
  switch (address.mSelector) {
    case kAudioDevicePropertyDeviceUID:
    case kAudioObjectPropertyName:
      size = string_size;
      return kAudioHardwareNoError;
    case kAudioDevicePropertyTransportType:
    case kAudioDevicePropertyDeviceIsRunningSomewhere:
      size = sizeof(UInt32);
      return kAudioHardwareNoError;
    case kAudioDevicePropertyStreams:
      // The stream list size depends on the scope asked for, so it is computed from the device's
      // stream counts.
      size = stream_count(*device, address.mScope) * id_size;
      return kAudioHardwareNoError;
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

// On success size holds the bytes actually written into data.
OSStatus AudioSystem::read(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size,
                           void* data) {
  // Null data is rejected before the lock and before injected failures, so it fails even when a
  // failure is set.
  if (data == nullptr) return kAudioHardwareIllegalOperationError;
  std::lock_guard lock(mutex_);
  if (auto failure = injected_failure(object, address.mSelector)) return *failure;
  if (object == kAudioObjectSystemObject) {
    switch (address.mSelector) {
      case kAudioHardwarePropertyDevices: {
        // Copies as many ids as fit and truncates silently, e.g. room for 3 ids with 5 devices
        // writes 3 ids and reports 3 * id_size.
        const std::size_t count = std::min<std::size_t>(size / id_size, devices_.size());
        auto* out = static_cast<unsigned char*>(data);
        for (std::size_t i = 0; i < count; ++i) {
          std::memcpy(out + i * id_size, &devices_[i].object_id, id_size);
        }
        size = static_cast<UInt32>(count) * id_size;
        return kAudioHardwareNoError;
      }
      case kAudioHardwarePropertyDefaultOutputDevice:
        return write_scalar(default_output_, size, data);
      case kAudioHardwarePropertyDefaultInputDevice:
        return write_scalar(default_input_, size, data);
      case kAudioHardwarePropertyDeviceForUID: {
        AudioValueTranslation translation;
        if (size < sizeof translation) return kAudioHardwareBadPropertySizeError;
        // The translation's input must point at a CFStringRef holding the UID and its output at an
        // AudioObjectID, with both sizes exactly matching.
        std::memcpy(&translation, data, sizeof translation);
        if (translation.mInputData == nullptr || translation.mInputDataSize != string_size ||
            translation.mOutputData == nullptr || translation.mOutputDataSize != id_size) {
          return kAudioHardwareBadPropertySizeError;
        }
        CFStringRef uid = nullptr;
        std::memcpy(&uid, translation.mInputData, sizeof uid);
        if (uid == nullptr) return kAudioHardwareIllegalOperationError;
        const control::DeviceInfo* device = find(std::string_view(uid->text));
        // An unknown UID is not an error: the output receives kAudioObjectUnknown and the call
        // succeeds.
        const AudioObjectID id = device == nullptr ? kAudioObjectUnknown : device->object_id;
        std::memcpy(translation.mOutputData, &id, id_size);
        return kAudioHardwareNoError;
      }
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
  const control::DeviceInfo* device = find(object);
  if (device == nullptr) return kAudioHardwareBadObjectError;
  switch (address.mSelector) {
    case kAudioDevicePropertyDeviceUID:
      return write_string(device->uid, size, data);
    case kAudioObjectPropertyName:
      return write_string(device->name, size, data);
    case kAudioDevicePropertyTransportType:
      return write_scalar(device->transport, size, data);
    case kAudioDevicePropertyDeviceIsRunningSomewhere:
      return write_scalar(device->running ? 1 : 0, size, data);
    case kAudioDevicePropertyStreams: {
      // Stream ids are generated on the fly from the device id and index, e.g. device 40, index 0
      // gives 40001.
      const std::size_t count = std::min<std::size_t>(size / id_size, stream_count(*device, address.mScope));
      auto* out = static_cast<unsigned char*>(data);
      for (std::size_t i = 0; i < count; ++i) {
        const AudioObjectID id = stream_id(device->object_id, static_cast<UInt32>(i));
        std::memcpy(out + i * id_size, &id, id_size);
      }
      size = static_cast<UInt32>(count) * id_size;
      return kAudioHardwareNoError;
    }
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioSystem::write(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size,
                            const void* data) {
  if (data == nullptr) return kAudioHardwareIllegalOperationError;
  std::lock_guard lock(mutex_);
  if (auto failure = injected_failure(object, address.mSelector)) return *failure;
  // Device objects have no writable properties, so known and unknown ids differ only in the error
  // returned.
  if (object != kAudioObjectSystemObject) {
    return find(object) == nullptr ? kAudioHardwareBadObjectError : kAudioHardwareUnsupportedOperationError;
  }
  const bool input = address.mSelector == kAudioHardwarePropertyDefaultInputDevice;
  if (!input && address.mSelector != kAudioHardwarePropertyDefaultOutputDevice) {
    return kAudioHardwareUnsupportedOperationError;
  }
  if (size != id_size) return kAudioHardwareBadPropertySizeError;
  AudioObjectID id = kAudioObjectUnknown;
  std::memcpy(&id, data, id_size);
  const control::DeviceInfo* device = find(id);
  if (device == nullptr) return kAudioHardwareBadObjectError;
  // A device without streams in that direction is refused rather than made the default.
  if (!has_direction(*device, input)) return kAudioHardwareIllegalOperationError;
  // Writing the current default again succeeds without a notification.
  if (default_of(input) != id) {
    default_of(input) = id;
    raise(address.mSelector);
  }
  return kAudioHardwareNoError;
}

// Listeners are deduplicated on object, full address, proc and client, so adding the same one
// twice yields one callback per change.
OSStatus AudioSystem::add_listener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   AudioObjectPropertyListenerProc proc, void* client) {
  if (proc == nullptr) return kAudioHardwareIllegalOperationError;
  std::lock_guard lock(mutex_);
  // The system object is always accepted; a device must exist at registration time.
  if (object != kAudioObjectSystemObject && find(object) == nullptr) return kAudioHardwareBadObjectError;
  const bool known = std::ranges::any_of(listeners_, [&](const Listener& listener) {
    return listener.object == object && listener.address.mSelector == address.mSelector &&
           listener.address.mScope == address.mScope && listener.address.mElement == address.mElement &&
           listener.proc == proc && listener.client == client;
  });
  if (!known) listeners_.push_back({object, address, proc, client});
  // The notifier starts with the first listener and is never stopped here. Its id is kept so
  // flush_notifications can tell when it is called from inside a listener.
  if (!notifier_.joinable()) {
    notifier_ = std::jthread([this](std::stop_token stop) { notify_loop(std::move(stop)); });
    notifier_id_ = notifier_.get_id();
  }
  return kAudioHardwareNoError;
}

// Caller holds mutex_. Each raise queues one Change and bumps raised_ once, which
// flush_notifications later matches against delivered_.
void AudioSystem::raise(AudioObjectPropertySelector selector) {
  // Without a listener there is nobody to tell, and no thread to do the telling.
  if (!notifier_.joinable()) return;
  // Changes always use the system object, global scope and main element, so only listeners
  // registered with exactly that address are called.
  pending_.push_back({kAudioObjectSystemObject,
                      {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain}});
  ++raised_;
  wake_.notify_all();
}

// Waits with the stop token, so the loop ends once the jthread is asked to stop. The lock is held
// except while listeners run.
void AudioSystem::notify_loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (wake_.wait(lock, stop, [this] { return !pending_.empty(); })) {
    const Change change = pending_.front();
    pending_.pop_front();
    // Targets are copied so listeners_ may change while callbacks run without the lock.
    std::vector<Listener> targets;
    for (const Listener& listener : listeners_) {
      if (listener.object == change.object && listener.address.mSelector == change.address.mSelector &&
          listener.address.mScope == change.address.mScope &&
          listener.address.mElement == change.address.mElement) {
        targets.push_back(listener);
      }
    }
    // The lock is dropped during callbacks so listeners can call read and the other locking
    // methods without blocking on this thread.
    lock.unlock();
    for (const Listener& listener : targets) {
      listener.proc(change.object, 1, &change.address, listener.client);
    }
    lock.lock();
    // Counts one per Change, not per callback, to match raised_; notify_all wakes
    // flush_notifications waiters.
    ++delivered_;
    wake_.notify_all();
  }
}

// Caller holds mutex_. When the leaving device is the default, the default moves to the first
// other device in list order with streams that way, or to kAudioObjectUnknown, and one change is
// raised in either case. E.g. if output default 40 leaves while 41 is input-only and 42 has
// outputs, 42 becomes the default.
void AudioSystem::hand_on_default(bool input, AudioObjectID leaving) {
  AudioObjectID& current = default_of(input);
  if (current != leaving) return;
  current = kAudioObjectUnknown;
  for (const control::DeviceInfo& device : devices_) {
    if (device.object_id != leaving && has_direction(device, input)) {
      current = device.object_id;
      break;
    }
  }
  raise(input ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice);
}

// Rejects a duplicate UID, or an explicit id that is 0, 1 or already used. Automatic ids skip ids
// taken explicitly, e.g. with 40 taken the next automatic id is 41. A new device never becomes a
// default by itself.
std::expected<AudioObjectID, std::string> AudioSystem::add_device(control::DeviceSpec spec) {
  std::lock_guard lock(mutex_);
  if (find(std::string_view(spec.uid)) != nullptr) return std::unexpected("a device has this UID already");
  AudioObjectID id = kAudioObjectUnknown;
  if (spec.object_id) {
    id = *spec.object_id;
    if (id == kAudioObjectUnknown || id == kAudioObjectSystemObject) {
      return std::unexpected("object ids 0 and 1 are not device ids");
    }
    if (find(id) != nullptr) return std::unexpected("a device has this object id already");
  } else {
    while (find(next_id_) != nullptr) ++next_id_;
    id = next_id_++;
  }
  devices_.push_back({id, std::move(spec.uid), std::move(spec.name), spec.transport, spec.output_streams,
                      spec.input_streams, spec.running});
  raise(kAudioHardwarePropertyDevices);
  return id;
}

bool AudioSystem::remove_device(std::string_view uid) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(devices_, uid, &control::DeviceInfo::uid);
  if (it == devices_.end()) return false;
  const AudioObjectID id = it->object_id;
  devices_.erase(it);
  // The list change is raised before any default hand-over, so listeners see the Devices change
  // first.
  raise(kAudioHardwarePropertyDevices);
  // Run for both directions; each acts only if the removed device held that default.
  hand_on_default(false, id);
  hand_on_default(true, id);
  return true;
}

// An empty uid clears the default to kAudioObjectUnknown. A missing device, or one without streams
// that way, returns false and changes nothing.
bool AudioSystem::set_default_device(bool input, std::optional<std::string_view> uid) {
  std::lock_guard lock(mutex_);
  AudioObjectID id = kAudioObjectUnknown;
  if (uid) {
    const control::DeviceInfo* device = find(*uid);
    if (device == nullptr || !has_direction(*device, input)) return false;
    id = device->object_id;
  }
  if (default_of(input) != id) {
    default_of(input) = id;
    raise(input ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice);
  }
  return true;
}

// Returns no value when the default is kAudioObjectUnknown or names no current device.
std::optional<std::string> AudioSystem::default_device_uid(bool input) {
  std::lock_guard lock(mutex_);
  const control::DeviceInfo* device = find(default_of(input));
  if (device == nullptr) return std::nullopt;
  return device->uid;
}

// The counts are replaced without a notification of their own. Dropping a direction to zero hands
// that default on if this device held it.
bool AudioSystem::set_streams(std::string_view uid, UInt32 outputs, UInt32 inputs) {
  std::lock_guard lock(mutex_);
  control::DeviceInfo* device = find(uid);
  if (device == nullptr) return false;
  device->output_streams = outputs;
  device->input_streams = inputs;
  const AudioObjectID id = device->object_id;
  if (outputs == 0) hand_on_default(false, id);
  if (inputs == 0) hand_on_default(true, id);
  return true;
}

// Only updates the flag behind the running-somewhere property; no notification is raised.
bool AudioSystem::set_running(std::string_view uid, bool running) {
  std::lock_guard lock(mutex_);
  control::DeviceInfo* device = find(uid);
  if (device == nullptr) return false;
  device->running = running;
  return true;
}

// Returns a copy, so the caller can keep it after the lock is released.
std::vector<control::DeviceInfo> AudioSystem::devices() {
  std::lock_guard lock(mutex_);
  return devices_;
}

// Failures accumulate; because the first match wins, an earlier entry for a selector shadows later
// ones.
void AudioSystem::fail(AudioObjectPropertySelector selector, OSStatus status,
                       std::optional<std::string> uid) {
  std::lock_guard lock(mutex_);
  failures_.push_back({selector, status, std::move(uid)});
}

void AudioSystem::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::size_t AudioSystem::listener_count() {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

// Waits until every change raised before the call has been delivered. Only the notifier thread
// advances delivered_, so if it waited on itself it would never return; it returns at once
// instead.
void AudioSystem::flush_notifications() {
  std::unique_lock lock(mutex_);
  if (std::this_thread::get_id() == notifier_id_) return;
  // Changes raised after this snapshot are not waited for.
  const std::uint64_t target = raised_;
  wake_.wait(lock, [&] { return delivered_ >= target; });
}

// Clears devices, defaults, the id counter and failures but keeps listeners and the notifier
// thread.
void AudioSystem::reset() {
  flush_notifications();
  std::lock_guard lock(mutex_);
  devices_.clear();
  default_output_ = kAudioObjectUnknown;
  default_input_ = kAudioObjectUnknown;
  next_id_ = first_device_id;
  failures_.clear();
  // Dropped changes are counted as delivered, so raised_ and delivered_ stay balanced for later
  // flushes.
  delivered_ += pending_.size();
  pending_.clear();
  wake_.notify_all();
}

}  // namespace buds_audio::coreaudio::detail
