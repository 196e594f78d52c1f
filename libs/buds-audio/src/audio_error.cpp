/*
 * Turns an AudioError into its display text by kind, adding the detail for every kind except a
 * missing device.
 */
#include "buds_audio/audio_error.hpp"

#include <fmt/format.h>

namespace buds_audio {

std::string AudioError::message() const {
  switch (kind) {
    case AudioErrorKind::NoSoundServer:
      return fmt::format("no compatible sound server found: {}", detail);
    case AudioErrorKind::DeviceNotFound:
      return "audio device not found";
    case AudioErrorKind::Unsupported:
      return fmt::format("changing the default audio device is not supported here: {}", detail);
    case AudioErrorKind::System:
      return fmt::format("audio system error: {}", detail);
  }
  // Reached only for a kind value outside the listed ones.
  return fmt::format("audio system error: {}", detail);
}

}  // namespace buds_audio
