#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_audio/audio_capabilities.hpp"
#include "buds_audio/audio_device.hpp"
#include "buds_audio/audio_error.hpp"
#include "runtime/broadcast.hpp"

namespace buds_audio {

// Something about the audio devices changed: a reason to look again, nothing more.
struct AudioChange {
  friend bool operator==(AudioChange, AudioChange) = default;
};

// How the service reaches the system's audio devices. Shared and used from any task at once; no
// operation blocks the thread that awaits it, and every answer is fresh from the system. `input`
// chooses the direction: false the default output device, true the default input device. The
// asynchronous operations take their arguments by value, so nothing they use can dangle.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  [[nodiscard]] virtual std::string_view name() const = 0;
  [[nodiscard]] virtual AudioCapabilities capabilities() const = 0;
  [[nodiscard]] virtual asio::awaitable<std::expected<std::vector<AudioDevice>, AudioError>> devices() = 0;
  // The default device's UID; none when the direction has no default device.
  [[nodiscard]] virtual asio::awaitable<std::expected<std::optional<std::string>, AudioError>> default_device(
      bool input) = 0;
  [[nodiscard]] virtual asio::awaitable<std::expected<void, AudioError>> set_default_device(
      bool input, std::string uid) = 0;
  // A receiver of every change announced after this call.
  [[nodiscard]] virtual runtime::BroadcastReceiver<AudioChange> subscribe() = 0;
};

}  // namespace buds_audio
