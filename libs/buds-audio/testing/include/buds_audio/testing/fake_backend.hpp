#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "buds_audio/audio_backend.hpp"
#include "runtime/time.hpp"

namespace buds_audio::testing {

// An audio back end whose devices, defaults, capabilities and errors a test sets, and which counts
// what it was asked. Every answer is ready at once, unless a test delays or holds the listings.
class FakeBackend final : public AudioBackend {
 public:
  struct State {
    AudioCapabilities capabilities{true, true, true, {}};
    std::vector<AudioDevice> devices;
    std::optional<std::string> default_output;
    std::optional<std::string> default_input;
    std::optional<AudioError> devices_error;
    std::optional<AudioError> default_error;
    std::optional<AudioError> set_error;
    // Runs before each listing: lets a device show up (or go) on a later look.
    std::function<void(State&, int listing)> before_listing;
    // How long a listing waits, after taking its answer, before it gives it.
    std::chrono::milliseconds listing_delay{0};
    // While set, a listing that took its answer waits to give it: the caller is held there.
    bool hold_listings = false;
    int listings = 0;
    int default_queries = 0;
    std::vector<std::pair<bool, std::string>> sets;
  };

  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

  std::string_view name() const override { return "fake"; }
  AudioCapabilities capabilities() const override {
    std::lock_guard lock(mutex_);
    return state_.capabilities;
  }

  asio::awaitable<std::expected<std::vector<AudioDevice>, AudioError>> devices() override {
    std::expected<std::vector<AudioDevice>, AudioError> answer;
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      ++state_.listings;
      if (state_.before_listing) state_.before_listing(state_, state_.listings);
      delay = state_.listing_delay;
      if (state_.devices_error) {
        answer = std::unexpected(*state_.devices_error);
      } else {
        answer = state_.devices;
      }
    }
    if (delay.count() > 0) co_await runtime::sleep(delay);
    while (with([](const State& s) { return s.hold_listings; }))
      co_await runtime::sleep(std::chrono::milliseconds(1));
    co_return answer;
  }

  // Announces a change of the audio devices to every subscriber.
  void announce_change() { changes_.send(AudioChange{}); }

  asio::awaitable<std::expected<std::optional<std::string>, AudioError>> default_device(bool input) override {
    std::lock_guard lock(mutex_);
    ++state_.default_queries;
    if (state_.default_error) co_return std::unexpected(*state_.default_error);
    co_return input ? state_.default_input : state_.default_output;
  }

  asio::awaitable<std::expected<void, AudioError>> set_default_device(bool input, std::string uid) override {
    std::lock_guard lock(mutex_);
    state_.sets.emplace_back(input, uid);
    if (state_.set_error) co_return std::unexpected(*state_.set_error);
    (input ? state_.default_input : state_.default_output) = uid;
    co_return std::expected<void, AudioError>{};
  }

  runtime::BroadcastReceiver<AudioChange> subscribe() override { return changes_.subscribe(); }

 private:
  mutable std::mutex mutex_;
  State state_;
  runtime::Broadcast<AudioChange> changes_{16};
};

}  // namespace buds_audio::testing
