/*
 * Implements the audio back end on macOS over the C shim. Listing, reading and setting defaults
 * each run on a blocking runtime thread, and device changes reported by the shim's watch callback
 * are broadcast to subscribers. The change channel and the watch are created once per process, on
 * the first backend construction, and each backend keeps a sender to that shared channel.
 */
#include "buds_audio/core_audio_backend.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "blocking.hpp"
#include "buds_audio/device_list.hpp"
#include "buds_audio_shim/cva.h"
#include "utf8.hpp"

namespace buds_audio::platform::macos {
namespace {

using Channel = runtime::Broadcast<AudioChange>;

// The process-wide change channel. Filled once, never emptied: the channel never closes, and the
// listener may announce on it until the process ends.
std::atomic<const Channel*> channel_slot{nullptr};

const Channel& audio_change_channel() {
  static std::once_flag once;
  // The watch is registered before the channel is published, so a callback arriving in between
  // finds the slot empty and is dropped.
  std::call_once(once, [] {
    // Created without a receiver: announcements before the first subscriber are lost.
    auto* channel = new Channel(audio_change_capacity);
    cva_watch(&CoreAudioBackend::on_audio_change, nullptr);
    channel_slot.store(channel, std::memory_order_release);
  });
  return *channel_slot.load(std::memory_order_acquire);
}

constexpr std::size_t uid_buffer_size = 512;

std::expected<std::vector<AudioDevice>, AudioError> read_device_list() {
  // The shim's text is released with cva_free whichever way this function returns.
  const std::unique_ptr<char, decltype(&cva_free)> text(cva_devices_json(), &cva_free);
  if (!text) return std::unexpected(AudioError::system("CoreAudio device list unavailable"));
  const std::string owned = detail::utf8_lossy(text.get());
  auto devices = parse_device_list(owned);
  if (!devices) return std::unexpected(AudioError::system(std::move(devices.error())));
  return std::move(*devices);
}

std::expected<std::optional<std::string>, AudioError> read_default_uid(bool input) {
  std::array<std::uint8_t, uid_buffer_size> buffer{};
  // A zero return from the shim is read as no default device: a success holding nullopt, not an
  // error.
  if (cva_default_uid(input ? 1 : 0, buffer.data(), buffer.size()) == 0) return std::nullopt;
  return detail::utf8_lossy(reinterpret_cast<const char*>(buffer.data()));
}

std::expected<void, AudioError> write_default_uid(bool input, const std::string& uid) {
  const std::int32_t status = cva_set_default(input ? 1 : 0, uid.c_str());
  if (status == 0) return {};
  // -1 from the shim means the UID matched no device; any other nonzero status becomes a system
  // error carrying its number.
  if (status == -1) return std::unexpected(AudioError::device_not_found());
  return std::unexpected(AudioError::system(fmt::format("OSStatus {}", status)));
}

}  // namespace

CoreAudioBackend::CoreAudioBackend(runtime::Runtime& rt) : rt_(rt), sender_(audio_change_channel()) {}

void CoreAudioBackend::on_audio_change(void*) {
  if (const Channel* channel = channel_slot.load(std::memory_order_acquire)) channel->send(AudioChange{});
}

// Listing and setting both defaults are all reported as available, with no notes.
AudioCapabilities CoreAudioBackend::capabilities() const { return {true, true, true, {}}; }

asio::awaitable<std::expected<std::vector<AudioDevice>, AudioError>> CoreAudioBackend::devices() {
  // Parsing runs on the blocking thread too, so a malformed list arrives as a system error
  // carrying the parser's message.
  co_return co_await detail::run_blocking(rt_, &read_device_list);
}

asio::awaitable<std::expected<std::optional<std::string>, AudioError>> CoreAudioBackend::default_device(
    bool input) {
  co_return co_await detail::run_blocking(rt_, [input] { return read_default_uid(input); });
}

asio::awaitable<std::expected<void, AudioError>> CoreAudioBackend::set_default_device(bool input,
                                                                                      std::string uid) {
  // The shim takes a zero-terminated UID; one with a zero byte inside names no device.
  if (uid.find('\0') != std::string::npos) co_return std::unexpected(AudioError::device_not_found());
  auto call = [input, uid = std::move(uid)] { return write_default_uid(input, uid); };
  co_return co_await detail::run_blocking(rt_, std::move(call));
}

runtime::BroadcastReceiver<AudioChange> CoreAudioBackend::subscribe() { return sender_.subscribe(); }

}  // namespace buds_audio::platform::macos
