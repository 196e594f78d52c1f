#pragma once

// Our stand-in for the CoreAudio property calls and the CoreFoundation strings that the audio shim
// makes. The names follow the platform's on purpose: the shim reads as code over CoreAudio, and a
// port to the real system swaps this header for the platform's in the build, not in the shim.

#include <cstdint>

namespace buds_audio::coreaudio {

using UInt32 = std::uint32_t;
using OSStatus = std::int32_t;
using AudioObjectID = UInt32;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;

// A four-character code: the first character in the most significant byte.
constexpr UInt32 four_char_code(const char (&code)[5]) {
  return (UInt32{static_cast<unsigned char>(code[0])} << 24) |
         (UInt32{static_cast<unsigned char>(code[1])} << 16) |
         (UInt32{static_cast<unsigned char>(code[2])} << 8) | UInt32{static_cast<unsigned char>(code[3])};
}

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = four_char_code("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = four_char_code("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = four_char_code("outp");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

// Properties of the system object.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = four_char_code("dev#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    four_char_code("dOut");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice =
    four_char_code("dIn ");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDeviceForUID = four_char_code("duid");

// Properties of a device.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = four_char_code("uid ");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = four_char_code("lnam");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = four_char_code("tran");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunningSomewhere =
    four_char_code("gone");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = four_char_code("stm#");

inline constexpr UInt32 kAudioDeviceTransportTypeBuiltIn = four_char_code("bltn");
inline constexpr UInt32 kAudioDeviceTransportTypeAggregate = four_char_code("grup");
inline constexpr UInt32 kAudioDeviceTransportTypeVirtual = four_char_code("virt");
inline constexpr UInt32 kAudioDeviceTransportTypeUSB = four_char_code("usb ");
inline constexpr UInt32 kAudioDeviceTransportTypeDisplayPort = four_char_code("dprt");
inline constexpr UInt32 kAudioDeviceTransportTypeHDMI = four_char_code("hdmi");
inline constexpr UInt32 kAudioDeviceTransportTypeBluetooth = four_char_code("blue");
inline constexpr UInt32 kAudioDeviceTransportTypeBluetoothLE = four_char_code("blea");
inline constexpr UInt32 kAudioDeviceTransportTypeAirPlay = four_char_code("airp");

inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(four_char_code("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(four_char_code("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(four_char_code("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(four_char_code("!obj"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError =
    static_cast<OSStatus>(four_char_code("unop"));

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

// The in-out record of kAudioHardwarePropertyDeviceForUID: a string reference in, a device id out.
struct AudioValueTranslation {
  void* mInputData;
  UInt32 mInputDataSize;
  void* mOutputData;
  UInt32 mOutputDataSize;
};

// Called on the stand-in's notification thread, once for every changed property it listens to.
using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID object, UInt32 address_count,
                                                     const AudioObjectPropertyAddress* addresses,
                                                     void* client_data);

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        UInt32 qualifier_size, const void* qualifier, UInt32* out_size);
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifier_size, const void* qualifier, UInt32* io_size,
                                    void* out_data);
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifier_size, const void* qualifier, UInt32 data_size,
                                    const void* data);
OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* client_data);

// Reference-counted immutable strings. A string handed out by a property query carries one reference
// that the caller gives back with CFRelease.
struct StandinString;
using CFStringRef = const StandinString*;
using CFTypeRef = const void*;
using CFAllocatorRef = const void*;
using CFIndex = long;
using CFStringEncoding = UInt32;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

// Copies the string and its terminating zero into the buffer; false when it does not fit or the
// encoding is not UTF-8, leaving the buffer untouched.
bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex buffer_size, CFStringEncoding encoding);
// Null for a null pointer, an encoding other than UTF-8, or bytes that are not valid UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
void CFRelease(CFTypeRef object);

}  // namespace buds_audio::coreaudio
