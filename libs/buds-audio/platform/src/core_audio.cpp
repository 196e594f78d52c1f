/*
 * Implements the four CoreAudio-style property entry points on top of the AudioSystem singleton.
 * Each rejects a null address or out-size pointer with kAudioHardwareIllegalOperationError before
 * dereferencing it, then forwards. Null data or listener pointers pass through and are rejected by
 * the singleton.
 */
#include "audio_system.hpp"

namespace buds_audio::coreaudio {

using detail::AudioSystem;

// Qualifiers are accepted and ignored: none of the stand-in's properties takes one.

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        UInt32, const void*, UInt32* out_size) {
  if (address == nullptr || out_size == nullptr) return kAudioHardwareIllegalOperationError;
  return AudioSystem::instance().data_size(object, *address, *out_size);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address, UInt32,
                                    const void*, UInt32* io_size, void* out_data) {
  if (address == nullptr || io_size == nullptr) return kAudioHardwareIllegalOperationError;
  // io_size is passed by reference, so the byte count written reaches the caller.
  return AudioSystem::instance().read(object, *address, *io_size, out_data);
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address, UInt32,
                                    const void*, UInt32 data_size, const void* data) {
  if (address == nullptr) return kAudioHardwareIllegalOperationError;
  return AudioSystem::instance().write(object, *address, data_size, data);
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* client_data) {
  if (address == nullptr) return kAudioHardwareIllegalOperationError;
  // A null listener proc passes through here and is rejected by add_listener.
  return AudioSystem::instance().add_listener(object, *address, listener, client_data);
}

}  // namespace buds_audio::coreaudio
