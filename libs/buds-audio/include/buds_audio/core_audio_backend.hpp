#pragma once

#include <cstddef>

#include "buds_audio/audio_backend.hpp"
#include "runtime/runtime.hpp"

namespace buds_audio::platform::macos {

// Announcements kept for a receiver that is behind; one further behind is told it lagged.
inline constexpr std::size_t audio_change_capacity = 16;

// The audio back end over the cva_ shim. The first one made in the process creates the
// process-wide change channel and installs the shim's listeners; every later one shares them. Its
// shim calls run on the run time's blocking threads without a time-out.
class CoreAudioBackend final : public AudioBackend {
 public:
  explicit CoreAudioBackend(runtime::Runtime& rt);

  [[nodiscard]] std::string_view name() const override { return "macos-coreaudio"; }
  [[nodiscard]] AudioCapabilities capabilities() const override;
  [[nodiscard]] asio::awaitable<std::expected<std::vector<AudioDevice>, AudioError>> devices() override;
  [[nodiscard]] asio::awaitable<std::expected<std::optional<std::string>, AudioError>> default_device(
      bool input) override;
  [[nodiscard]] asio::awaitable<std::expected<void, AudioError>> set_default_device(bool input,
                                                                                    std::string uid) override;
  [[nodiscard]] runtime::BroadcastReceiver<AudioChange> subscribe() override;

  // The callback given to cva_watch: one announcement per call, from any thread; nothing before
  // the set-up is complete.
  static void on_audio_change(void* context);

 private:
  runtime::Runtime& rt_;
  runtime::Broadcast<AudioChange> sender_;
};

}  // namespace buds_audio::platform::macos
