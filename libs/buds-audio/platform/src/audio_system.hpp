/*
 * Declares the singleton behind the property functions and the control API. Its private state
 * holds devices, defaults, injected failures, listeners and the queue of changes, all guarded by
 * mutex_ and drained by the notifier thread.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "buds_audio_platform/control.hpp"
#include "buds_audio_platform/core_audio.hpp"

namespace buds_audio::coreaudio::detail {

// The process-wide audio system: the device list, the two defaults, the listeners and the thread
// that notifies them. One lock guards it all; listeners are called without it.
class AudioSystem {
 public:
  static AudioSystem& instance();

  OSStatus data_size(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size);
  OSStatus read(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data);
  OSStatus write(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size,
                 const void* data);
  OSStatus add_listener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                        AudioObjectPropertyListenerProc proc, void* client);

  std::expected<AudioObjectID, std::string> add_device(control::DeviceSpec spec);
  bool remove_device(std::string_view uid);
  bool set_default_device(bool input, std::optional<std::string_view> uid);
  std::optional<std::string> default_device_uid(bool input);
  bool set_streams(std::string_view uid, UInt32 outputs, UInt32 inputs);
  bool set_running(std::string_view uid, bool running);
  std::vector<control::DeviceInfo> devices();
  void fail(AudioObjectPropertySelector selector, OSStatus status, std::optional<std::string> uid);
  void clear_failures();
  std::size_t listener_count();
  void flush_notifications();
  void reset();

 private:
  // Automatic device ids start here, clear of ids 0 and 1, which add_device rejects.
  static constexpr AudioObjectID first_device_id = 40;

  // An injected error: status is returned for selector on every object when uid is empty,
  // otherwise only for the device with that uid.
  struct Failure {
    AudioObjectPropertySelector selector;
    OSStatus status;
    std::optional<std::string> uid;
  };
  // One registration; proc is called with client for each delivered Change with the same object
  // and address.
  struct Listener {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerProc proc;
    void* client;
  };
  // A queued notification, produced by raise and consumed by notify_loop.
  struct Change {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
  };

  // Private, so instance() is the only way to reach the system.
  AudioSystem() = default;

  control::DeviceInfo* find(AudioObjectID id);
  control::DeviceInfo* find(std::string_view uid);
  std::optional<OSStatus> injected_failure(AudioObjectID object, AudioObjectPropertySelector selector) const;
  // Returns a reference, so callers can both read and assign the default for a direction.
  AudioObjectID& default_of(bool input) { return input ? default_input_ : default_output_; }
  void raise(AudioObjectPropertySelector selector);
  void hand_on_default(bool input, AudioObjectID leaving);
  void notify_loop(std::stop_token stop);

  std::mutex mutex_;
  // condition_variable_any is required for the stop_token wait in notify_loop; it also wakes
  // flush_notifications.
  std::condition_variable_any wake_;
  std::vector<control::DeviceInfo> devices_;
  AudioObjectID default_output_ = kAudioObjectUnknown;
  AudioObjectID default_input_ = kAudioObjectUnknown;
  AudioObjectID next_id_ = first_device_id;
  std::vector<Failure> failures_;
  std::vector<Listener> listeners_;
  std::deque<Change> pending_;
  // Changes queued and changes delivered; flush_notifications compares them and reset adds dropped
  // changes to delivered_.
  std::uint64_t raised_ = 0;
  std::uint64_t delivered_ = 0;
  // Set when the notifier starts; until then it is default-constructed and matches no running
  // thread.
  std::thread::id notifier_id_;
  std::jthread notifier_;
};

}  // namespace buds_audio::coreaudio::detail
