#pragma once

// The service on the simulated world: the stand-in Bluetooth stack behind the real shim and
// bridge, the stand-in audio system behind the real audio back end, simulated earbuds, and a
// settings folder of the test's own. Durations are short; nothing waits for the product's values.

#include <cvb/cvb_testing.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/awaitable.hpp>
#include <buds_audio/audio_backend.hpp>
#include <buds_audio/core_audio_backend.hpp>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/macos/mac_backend.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buds_automation/handoff.hpp"
#include "buds_service/events.hpp"
#include "buds_service/service.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "service_fixture.hpp"
#include "simulator/install.hpp"
#include "simulator/world.hpp"

namespace buds_service::testing {

using namespace std::chrono_literals;

// The log records the service wrote, for the tests to look at.
class LogCapture final : public runtime::Subscriber {
 public:
  struct Line {
    runtime::Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
  };

  void on_record(const runtime::Record& record) noexcept override {
    Line line{record.level, std::string(record.target), std::string(record.message.value_or("")), {}};
    for (const auto& field : record.fields) {
      line.fields.emplace_back(std::string(field.name), field.value);
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

  [[nodiscard]] std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  [[nodiscard]] std::vector<Line> with_message(std::string_view message) const {
    std::vector<Line> found;
    for (auto& line : lines()) {
      if (line.message == message) found.push_back(std::move(line));
    }
    return found;
  }

  [[nodiscard]] std::vector<Line> starting_with(std::string_view prefix) const {
    std::vector<Line> found;
    for (auto& line : lines()) {
      if (line.message.starts_with(prefix)) found.push_back(std::move(line));
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// A Bluetooth back end that passes everything to another one, except what a test alters. The
// service's tasks call it from their threads, so the knobs are changed under a lock.
class AlteredBluetooth final : public buds_bluetooth::BluetoothBackend {
 public:
  struct Knobs {
    std::optional<buds_bluetooth::BluetoothCapabilities> capabilities;
    // What link_status answers in place of the stack: a link the system under-reports.
    std::optional<buds_bluetooth::LinkStatus> reported_link;
    std::function<void()> after_connect;
    std::function<void()> after_disconnect;
    // What disconnect_link answers in place of the stack.
    std::optional<buds_bluetooth::BluetoothError> disconnect_failure;
    // Subscribers hear nothing from the stack: the test hands the service its triggers itself.
    bool mute_events = false;
  };

  explicit AlteredBluetooth(std::shared_ptr<buds_bluetooth::BluetoothBackend> inner)
      : inner_(std::move(inner)) {}

  void alter(const std::function<void(Knobs&)>& change) {
    std::lock_guard lock(mutex_);
    change(knobs_);
  }

  [[nodiscard]] std::string_view name() const override { return inner_->name(); }
  [[nodiscard]] buds_bluetooth::BluetoothCapabilities capabilities() const override {
    const auto altered = knobs().capabilities;
    return altered ? *altered : inner_->capabilities();
  }
  [[nodiscard]] asio::awaitable<buds_bluetooth::AdapterState> adapter_state() override {
    return inner_->adapter_state();
  }
  [[nodiscard]] asio::awaitable<
      std::expected<std::vector<buds_bluetooth::PairedDevice>, buds_bluetooth::BluetoothError>>
  paired_devices() override {
    return inner_->paired_devices();
  }
  [[nodiscard]] asio::awaitable<std::expected<buds_bluetooth::LinkStatus, buds_bluetooth::BluetoothError>>
  link_status(buds_bluetooth::discovery::DeviceId id) override {
    auto status = co_await inner_->link_status(std::move(id));
    const auto reported = knobs().reported_link;
    if (status && reported) co_return *reported;
    co_return status;
  }
  [[nodiscard]] asio::awaitable<std::expected<void, buds_bluetooth::BluetoothError>> connect_link(
      buds_bluetooth::discovery::DeviceId id) override {
    auto result = co_await inner_->connect_link(std::move(id));
    const auto hook = knobs().after_connect;
    if (result && hook) hook();
    co_return result;
  }
  [[nodiscard]] asio::awaitable<std::expected<void, buds_bluetooth::BluetoothError>> disconnect_link(
      buds_bluetooth::discovery::DeviceId id) override {
    if (auto failure = knobs().disconnect_failure) co_return std::unexpected(std::move(*failure));
    auto result = co_await inner_->disconnect_link(std::move(id));
    const auto hook = knobs().after_disconnect;
    if (result && hook) hook();
    co_return result;
  }
  [[nodiscard]] asio::awaitable<
      std::expected<buds_bluetooth::transport::ControlChannel, buds_bluetooth::BluetoothError>>
  open_control(buds_bluetooth::discovery::DeviceId id, std::vector<std::string> uuids) override {
    return inner_->open_control(std::move(id), std::move(uuids));
  }
  [[nodiscard]] runtime::BroadcastReceiver<buds_bluetooth::BackendEvent> subscribe() override {
    return knobs().mute_events ? silent_.subscribe() : inner_->subscribe();
  }

 private:
  [[nodiscard]] Knobs knobs() const {
    std::lock_guard lock(mutex_);
    return knobs_;
  }

  std::shared_ptr<buds_bluetooth::BluetoothBackend> inner_;
  runtime::Broadcast<buds_bluetooth::BackendEvent> silent_{1};
  mutable std::mutex mutex_;
  Knobs knobs_;
};

// The stand-in audio system, except that a muted one announces no changes: the audio-change task
// then hands the automation no LinkCameUp of its own.
class QuietAudio final : public ForwardingAudio {
 public:
  using ForwardingAudio::ForwardingAudio;

  void mute(bool muted) {
    std::lock_guard lock(mutex_);
    muted_ = muted;
  }

  [[nodiscard]] runtime::BroadcastReceiver<buds_audio::AudioChange> subscribe() override {
    std::lock_guard lock(mutex_);
    return muted_ ? silent_.subscribe() : inner_->subscribe();
  }

 private:
  runtime::Broadcast<buds_audio::AudioChange> silent_{1};
  std::mutex mutex_;
  bool muted_ = false;
};

// The default world's earbuds.
inline const std::string kEarbudsAddress = simulator::default_world().paired_devices[0].address;

// The short configuration over the test's own settings file.
inline ServiceConfig world_config(const std::filesystem::path& settings) {
  return short_config(SettingsStore(settings));
}

// The steps as a flow changed them, in order: each handoffProgress event of the flow compared
// with the one before it (the first with the fresh progress).
struct StepChange {
  buds_automation::StepId id;
  buds_automation::StepState state;
  friend bool operator==(const StepChange&, const StepChange&) = default;
};

inline void PrintTo(const StepChange& change, std::ostream* out) {
  *out << buds_automation::debug_name(change.id) << ' ' << buds_automation::debug_name(change.state.kind());
  if (const std::string* detail = change.state.detail()) *out << " \"" << *detail << '"';
}

class FlowWorld : public ::testing::Test {
 protected:
  FlowWorld() {
    logger_.add_subscriber(runtime::Filter::at_level(runtime::Level::Trace), log_);
    folder_ = std::filesystem::temp_directory_path() /
              ("corvane-flows-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }

  ~FlowWorld() override {
    // The service's tasks end with the run time, before the world goes.
    services_.clear();
    events_.reset();
    audio_override_.reset();
    bluetooth_.reset();
    mac_.reset();
    audio_.reset();
    rt_.reset();
    installed_.reset();
    buds_bluetooth::platform::stack().reset();
    (void)cvb_drain(kWaitMs);
    buds_audio::coreaudio::control::reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void install(const simulator::World& world = simulator::default_world()) {
    auto installed = simulator::install_world(world);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    installed_ = std::move(*installed);
    // The world's own audio devices are announced on another thread; a service started before
    // that would take them for earbuds coming up and act on a link nobody brought up.
    buds_audio::coreaudio::control::flush_notifications();
    buds_bluetooth::platform::stack().set_timing(
        {.page = 1ms, .page_timeout = 20ms, .sdp_query = 1ms, .rfcomm_open = 1ms});
    ASSERT_EQ(cvb_drain(kWaitMs), 1);
  }

  // Starts a service over the world; each call a new one, over the same settings folder.
  Service& start(ServiceConfig config) {
    std::shared_ptr<buds_audio::AudioBackend> audio = audio_override_;
    if (!audio) audio = audio_;
    services_.push_back(Service::start(*rt_, logger_, bluetooth_, std::move(audio), std::move(config),
                                       diagnostics::DiagnosticsBuffer()));
    Service& service = services_.back();
    events_.emplace(service.subscribe());
    return service;
  }
  Service& start() { return start(world_config(settings_path())); }

  [[nodiscard]] std::filesystem::path settings_path() const { return folder_ / "settings.json"; }

  void write_settings(std::string_view text) const { std::ofstream(settings_path()) << text; }
  [[nodiscard]] AppSettings saved_settings() const {
    std::ifstream in(settings_path());
    std::stringstream text;
    text << in.rdbuf();
    auto settings = app_settings_from_text(text.str());
    EXPECT_TRUE(settings.has_value()) << settings.error();
    return settings.value_or(AppSettings{});
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(*rt_, std::move(task));
  }

  // Every event received so far, oldest first.
  const std::vector<AppEvent>& events() { return events_->take(); }

  // Waits until some event received satisfies `predicate`.
  bool wait_for(const std::function<bool(const AppEvent&)>& predicate) {
    return events_->wait_for(
        [&](const std::vector<AppEvent>& seen) { return std::any_of(seen.begin(), seen.end(), predicate); });
  }

  template <class T>
  [[nodiscard]] std::vector<T> events_of() {
    std::vector<T> found;
    for (const auto& event : events()) {
      if (const T* value = std::get_if<T>(&event.value)) found.push_back(*value);
    }
    return found;
  }

  [[nodiscard]] std::vector<StepChange> step_changes(buds_automation::HandoffKind kind) {
    std::vector<StepChange> changes;
    std::optional<buds_automation::HandoffProgress> before;
    for (const auto& progress : events_of<app_event::HandoffProgress>()) {
      if (progress.progress.kind != kind) continue;
      if (!before || before->outcome) before.emplace(kind);
      for (const auto& step : progress.progress.steps) {
        const auto was = std::find_if(before->steps.begin(), before->steps.end(),
                                      [&](const auto& s) { return s.id == step.id; });
        if (was == before->steps.end() || was->state != step.state) changes.push_back({step.id, step.state});
      }
      before = progress.progress;
    }
    return changes;
  }

  [[nodiscard]] std::vector<Notice> notices() {
    std::vector<Notice> found;
    for (const auto& notice : events_of<app_event::Notice>()) found.push_back(notice.notice);
    return found;
  }

  [[nodiscard]] std::vector<ServiceError> errors() {
    std::vector<ServiceError> found;
    for (const auto& error : events_of<app_event::Error>()) found.push_back(error.error);
    return found;
  }

  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  runtime::Logger logger_;
  std::unique_ptr<runtime::Runtime> rt_ = std::make_unique<runtime::Runtime>(logger_);
  std::shared_ptr<buds_bluetooth::platform::macos::MacBackend> mac_ =
      std::make_shared<buds_bluetooth::platform::macos::MacBackend>(*rt_, logger_);
  std::shared_ptr<AlteredBluetooth> bluetooth_ = std::make_shared<AlteredBluetooth>(mac_);
  std::shared_ptr<QuietAudio> audio_ =
      std::make_shared<QuietAudio>(std::make_shared<buds_audio::platform::macos::CoreAudioBackend>(*rt_));
  // The audio back end the services start with in place of `audio_`, when a test sets one.
  std::shared_ptr<buds_audio::AudioBackend> audio_override_;
  std::unique_ptr<simulator::InstalledWorld> installed_;
  std::vector<Service> services_;
  std::optional<EventLog> events_;
  std::filesystem::path folder_;
};

}  // namespace buds_service::testing
