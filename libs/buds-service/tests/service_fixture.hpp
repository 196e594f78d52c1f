#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "buds_audio/audio_backend.hpp"
#include "buds_audio/testing/fake_backend.hpp"
#include "buds_bluetooth/testing/fake_backend.hpp"
#include "buds_service/service.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "service_state.hpp"

namespace buds_service::testing {

using namespace std::chrono_literals;

// Long enough for a loaded machine; a test that passes never waits this long.
inline constexpr auto kWait = std::chrono::seconds(10);
// The same allowance in milliseconds, for the Bluetooth shim's drain.
inline constexpr std::uint32_t kWaitMs =
    static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kWait).count());

// Every fixed wait of the service cut short, so tests never sleep for the real ones.
inline ServiceConfig short_config(SettingsStore store = SettingsStore()) {
  ServiceConfig config;
  config.settings = std::move(store);
  // Limits and windows that a passing step leaves as soon as its check holds: long enough for a
  // loaded machine; only a test of one running out waits it out.
  config.link_timeout = 2s;
  config.link_verify_window = 1s;
  config.control_open_timeout = 2s;
  config.status_wait = 100ms;
  config.confirm_window = 150ms;
  config.write_timeout = 200ms;
  config.release_verify_window = 1s;
  config.spare_window = 200ms;
  ServiceTuning& tuning = config.tuning;
  tuning.audio_settle = 30ms;
  tuning.status_poll = 5ms;
  tuning.status_request_spacing = 50ms;
  tuning.recovery_base_delay = 20ms;
  tuning.recovery_max_delay = 100ms;
  tuning.suppression_window = 300ms;
  tuning.connect_status_wait = 50ms;
  tuning.link_poll = 10ms;
  tuning.release_poll = 10ms;
  tuning.router.routing_deadline = std::chrono::milliseconds(200);
  tuning.router.poll_interval = std::chrono::milliseconds(10);
  return config;
}

// An audio back end passing every call to another; a test's own back end overrides the calls it
// counts, holds or mutes.
class ForwardingAudio : public buds_audio::AudioBackend {
 public:
  explicit ForwardingAudio(std::shared_ptr<buds_audio::AudioBackend> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] std::string_view name() const override { return inner_->name(); }
  [[nodiscard]] buds_audio::AudioCapabilities capabilities() const override { return inner_->capabilities(); }
  [[nodiscard]] asio::awaitable<std::expected<std::vector<buds_audio::AudioDevice>, buds_audio::AudioError>>
  devices() override {
    return inner_->devices();
  }
  [[nodiscard]] asio::awaitable<std::expected<std::optional<std::string>, buds_audio::AudioError>>
  default_device(bool input) override {
    return inner_->default_device(input);
  }
  [[nodiscard]] asio::awaitable<std::expected<void, buds_audio::AudioError>> set_default_device(
      bool input, std::string uid) override {
    return inner_->set_default_device(input, std::move(uid));
  }
  [[nodiscard]] runtime::BroadcastReceiver<buds_audio::AudioChange> subscribe() override {
    return inner_->subscribe();
  }

 protected:
  std::shared_ptr<buds_audio::AudioBackend> inner_;
};

// The kind of error an event reports, if it is an error.
inline std::optional<ServiceErrorKind> error_kind(const AppEvent& event) {
  const auto* error = std::get_if<app_event::Error>(&event.value);
  return error ? std::optional(error->error.kind) : std::nullopt;
}

// The events a receiver got, read as they come.
class EventLog {
 public:
  explicit EventLog(runtime::BroadcastReceiver<AppEvent> receiver) : receiver_(std::move(receiver)) {}

  // Everything received so far, without waiting.
  const std::vector<AppEvent>& take() {
    for (;;) {
      auto next = receiver_.try_recv();
      if (!next) break;
      events_.push_back(std::move(*next));
    }
    return events_;
  }

  // Waits until `pred` holds for the events so far; false on time-out.
  bool wait_for(
      const std::function<bool(const std::vector<AppEvent>&)>& pred,
      std::chrono::milliseconds limit = std::chrono::duration_cast<std::chrono::milliseconds>(kWait)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred(take())) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Waits for at least `n` events of this kind.
  bool wait_kind(AppEventKind kind, std::size_t n = 1) {
    return wait_for([&](const std::vector<AppEvent>& events) { return count(events, kind) >= n; });
  }

  std::vector<AppEvent> of_kind(AppEventKind kind) {
    std::vector<AppEvent> result;
    for (const auto& event : take()) {
      if (event.kind() == kind) result.push_back(event);
    }
    return result;
  }

  std::vector<AppEventKind> kinds() {
    std::vector<AppEventKind> result;
    for (const auto& event : take()) result.push_back(event.kind());
    return result;
  }

  void clear() {
    take();
    events_.clear();
  }

  static std::size_t count(const std::vector<AppEvent>& events, AppEventKind kind) {
    std::size_t n = 0;
    for (const auto& event : events) n += event.kind() == kind ? 1 : 0;
    return n;
  }

 private:
  runtime::BroadcastReceiver<AppEvent> receiver_;
  std::vector<AppEvent> events_;
};

// Stops the thread that writes the first record whose message starts with `prefix` until the
// test lets it go.
class PauseAtRecord final : public runtime::Subscriber {
 public:
  explicit PauseAtRecord(std::string prefix) : prefix_(std::move(prefix)) {}

  void on_record(const runtime::Record& record) noexcept override {
    if (!record.message || !record.message->starts_with(prefix_)) return;
    std::unique_lock lock(mutex_);
    if (reached_) return;
    reached_ = true;
    held_ = std::string(record.target) + ": " + std::string(*record.message);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return reached_; });
  }
  // The held record as "target: message"; empty before one is reached.
  std::string held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::string prefix_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
  std::string held_;
};

// A service over the two fakes, started on a run time of its own.
class ServiceFixture : public ::testing::Test {
 protected:
  // Starts the service; call once per test, after scripting what start-up reads.
  Service& start(ServiceConfig config = short_config()) {
    service_.emplace(Service::start(rt_, logger_, bluetooth_, audio_, std::move(config), diagnostics_));
    events_.emplace(service_->subscribe());
    return *service_;
  }

  Service& service() { return *service_; }
  EventLog& events() { return *events_; }
  Inner& inner() { return service_->inner(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(rt_, std::move(task));
  }

  template <class F>
  auto with_state(F&& f) {
    return inner().locked(std::forward<F>(f));
  }

  runtime::Logger logger_;
  diagnostics::DiagnosticsBuffer diagnostics_;
  std::shared_ptr<buds_bluetooth::testing::FakeBackend> bluetooth_ =
      std::make_shared<buds_bluetooth::testing::FakeBackend>();
  std::shared_ptr<buds_audio::testing::FakeBackend> audio_ =
      std::make_shared<buds_audio::testing::FakeBackend>();
  // Declared after the fakes and before the service: destroyed first of the three ends every task.
  runtime::Runtime rt_{logger_};
  std::optional<Service> service_;
  std::optional<EventLog> events_;
};

}  // namespace buds_service::testing
