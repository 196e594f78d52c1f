// The service over the real back ends, the stand-in stacks and the simulated world: the path the
// program takes on this machine.
#include <cvb/cvb_testing.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <buds_audio/core_audio_backend.hpp>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/macos/mac_backend.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "buds_service/service.hpp"
#include "service_fixture.hpp"
#include "simulator/install.hpp"
#include "simulator/world.hpp"

namespace buds_service {
namespace {

using namespace std::chrono_literals;
using buds_bluetooth::AdapterState;
using testing::EventLog;
namespace bt = buds_bluetooth::platform;
namespace audio_control = buds_audio::coreaudio::control;

// Counts the default-device questions of the audio back end it passes everything to.
class CountingAudio final : public testing::ForwardingAudio {
 public:
  using ForwardingAudio::ForwardingAudio;

  // Each audio status refresh asks once for the default output and once for the input.
  [[nodiscard]] int default_queries() const { return default_queries_.load(); }

  asio::awaitable<std::expected<std::optional<std::string>, buds_audio::AudioError>> default_device(
      bool input) override {
    ++default_queries_;
    return inner_->default_device(input);
  }

 private:
  std::atomic<int> default_queries_{0};
};

class ServiceIntegration : public ::testing::Test {
 protected:
  void SetUp() override { install(simulator::default_world()); }

  void install(const simulator::World& world) {
    installed_.reset();
    auto installed = simulator::install_world(world);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    installed_ = std::move(*installed);
    // The world's audio devices are announced on another thread: heard by a service started
    // later, they would look like earbuds coming up.
    buds_audio::coreaudio::control::flush_notifications();
    bt::stack().set_timing({.page = 1ms, .page_timeout = 20ms, .sdp_query = 1ms, .rfcomm_open = 1ms});
    ASSERT_EQ(cvb_drain(testing::kWaitMs), 1);  // the adapter's report after the reset
  }

  void TearDown() override {
    service_.reset();
    installed_.reset();
    bt::stack().reset();
    (void)cvb_drain(testing::kWaitMs);
    audio_control::reset();
    std::filesystem::remove_all(dir_);
  }

  Service& start(ServiceTuning tuning = testing::short_config().tuning) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ServiceConfig config = testing::short_config(SettingsStore(dir_ / "settings.json"));
    config.tuning = tuning;
    service_.emplace(Service::start(rt_, logger_, bluetooth_, audio_, std::move(config), diagnostics_));
    events_.emplace(service_->subscribe());
    return *service_;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(rt_, std::move(task));
  }

  EventLog& events() { return *events_; }

  const std::string address_ = simulator::default_world().paired_devices[0].address;
  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("buds_service_integration_" + std::to_string(::getpid()));
  std::unique_ptr<simulator::InstalledWorld> installed_;
  runtime::Logger logger_;
  diagnostics::DiagnosticsBuffer diagnostics_;
  runtime::Runtime rt_{logger_};
  std::shared_ptr<buds_bluetooth::BluetoothBackend> bluetooth_ =
      std::make_shared<bt::macos::MacBackend>(rt_, logger_);
  std::shared_ptr<CountingAudio> audio_ =
      std::make_shared<CountingAudio>(std::make_shared<buds_audio::platform::macos::CoreAudioBackend>(rt_));
  std::optional<Service> service_;
  std::optional<EventLog> events_;
};

template <class T>
const T& payload(const AppEvent& event) {
  return std::get<T>(event.value);
}

TEST_F(ServiceIntegration, FirstRefreshShowsTheWorldAndRemembersTheEarbuds) {
  start();
  ASSERT_TRUE(run(service_->refresh_devices()).has_value());
  EXPECT_EQ(events().kinds(),
            (std::vector<AppEventKind>{AppEventKind::AdapterChanged, AppEventKind::DevicesChanged,
                                       AppEventKind::LinkChanged, AppEventKind::AudioChanged}));
  EXPECT_EQ(payload<app_event::AdapterChanged>(events().take()[0]).state, AdapterState::powered_on());
  const auto& devices = payload<app_event::DevicesChanged>(events().take()[1]);
  ASSERT_EQ(devices.devices.size(), 1u);
  const DeviceSummary& buds = devices.devices[0];
  EXPECT_EQ(buds.id, address_);
  EXPECT_EQ(buds.name, "Galaxy Buds3 Pro (3F9B)");
  EXPECT_EQ(buds.model, buds_core::BudsModel::Buds3Pro);
  EXPECT_EQ(buds.identified_by, buds_core::IdentificationSource::DeviceIdUuid);
  EXPECT_EQ(buds.tier, buds_core::Tier::Secondary);
  EXPECT_EQ(buds.connected, false);
  EXPECT_EQ(devices.selected, address_);
  EXPECT_EQ(payload<app_event::LinkChanged>(events().take()[2]).link, LinkState::Disconnected);
  const AudioStatus& audio = payload<app_event::AudioChanged>(events().take()[3]).status;
  EXPECT_FALSE(audio.earbuds_present);
  EXPECT_EQ(audio.earbuds_in_use, false);

  const auto known_file = dir_ / "known-devices.json";
  ASSERT_TRUE(std::filesystem::exists(known_file));
  const auto written = SettingsStore(dir_ / "settings.json").load_known_devices();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].id, address_);

  // Nothing new: nothing written, only the device list sent again.
  std::filesystem::remove(known_file);
  events().clear();
  ASSERT_TRUE(run(service_->refresh_devices()).has_value());
  EXPECT_FALSE(std::filesystem::exists(known_file));
  EXPECT_EQ(events().kinds(), std::vector<AppEventKind>{AppEventKind::DevicesChanged});
}

// The stand-in announces the link's audio devices from a thread of its own, which a loaded machine
// may hold up between two of them: the settle time is wide enough to take them all in.
TEST_F(ServiceIntegration, TheLinkComingUpIsSeenOnceWithOneAudioRefreshForTheBurst) {
  ServiceTuning tuning = testing::short_config().tuning;
  tuning.audio_settle = 500ms;
  start(tuning);
  ASSERT_TRUE(run(service_->refresh_devices()).has_value());
  events().clear();
  const int queries = audio_->default_queries();

  bt::stack().set_link(address_, true);
  // Every announcement of the link's audio devices has reached the watcher.
  audio_control::flush_notifications();
  ASSERT_TRUE(events().wait_kind(AppEventKind::AudioChanged));
  ASSERT_TRUE(events().wait_kind(AppEventKind::LinkChanged));
  // One refresh for the connect event, one for the burst of audio changes.
  ASSERT_TRUE(events().wait_for([&](const auto&) { return audio_->default_queries() - queries >= 2 * 2; }));
  // A change made now gets a refresh of its own after the burst's: the watcher takes one change
  // at a time, so by then it has done whatever the burst would have had it do.
  audio_control::DeviceSpec spare;
  spare.uid = "Spare";
  spare.name = "Spare";
  ASSERT_TRUE(audio_control::add_device(spare).has_value());
  ASSERT_TRUE(events().wait_for([&](const auto&) { return audio_->default_queries() - queries >= 3 * 2; }));
  const auto links = events().of_kind(AppEventKind::LinkChanged);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(payload<app_event::LinkChanged>(links[0]).link, LinkState::Connected);
  const auto audio = events().of_kind(AppEventKind::AudioChanged);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_TRUE(payload<app_event::AudioChanged>(audio[0]).status.earbuds_present);
  EXPECT_EQ(audio_->default_queries() - queries, 3 * 2);
  EXPECT_EQ(service_->snapshot().link, LinkState::Connected);
}

TEST_F(ServiceIntegration, PowerOffAndOn) {
  start();
  ASSERT_TRUE(run(service_->refresh_devices()).has_value());
  bt::stack().set_link(address_, true);
  ASSERT_TRUE(
      events().wait_for([&](const auto&) { return service_->snapshot().link == LinkState::Connected; }));
  events().clear();

  bt::stack().set_powered(false);
  ASSERT_TRUE(events().wait_kind(AppEventKind::AdapterChanged));
  ASSERT_TRUE(
      events().wait_for([&](const auto&) { return service_->snapshot().link == LinkState::Disconnected; }));
  EXPECT_EQ(payload<app_event::AdapterChanged>(events().of_kind(AppEventKind::AdapterChanged)[0]).state,
            AdapterState::powered_off());
  // The list stays as the last refresh left it.
  EXPECT_EQ(service_->snapshot().devices.size(), 1u);
  auto refused = run(service_->refresh_devices());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ServiceErrorKind::BluetoothDisabled);

  events().clear();
  bt::stack().set_powered(true);
  ASSERT_TRUE(events().wait_kind(AppEventKind::DevicesChanged));
  const auto adapters = events().of_kind(AppEventKind::AdapterChanged);
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(payload<app_event::AdapterChanged>(adapters[0]).state, AdapterState::powered_on());
  EXPECT_EQ(service_->snapshot().selected, address_);
}

TEST_F(ServiceIntegration, AnUnderReportedLinkIsConfirmedByTheAudioDevice) {
  auto world = simulator::default_world();
  world.paired_devices[0].link_under_reported = true;
  install(world);
  start();
  ASSERT_TRUE(run(service_->refresh_devices()).has_value());
  bt::stack().set_link(address_, true);
  ASSERT_TRUE(events().wait_for([&](const auto&) { return service_->snapshot().audio.earbuds_present; }));
  EXPECT_EQ(run(bluetooth_->link_status(*buds_bluetooth::discovery::DeviceId::parse(address_))),
            buds_bluetooth::LinkStatus::Disconnected);
  EXPECT_EQ(run(service_->live_link_state()), LinkState::Connected);
  ASSERT_TRUE(run(service_->refresh_devices()).has_value());
  EXPECT_EQ(service_->snapshot().link, LinkState::Connected);
}

TEST_F(ServiceIntegration, ConcurrentSettingsUpdatesLeaveTheFileEqualToMemory) {
  start();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        AppSettings settings;
        settings.notifications.low_battery_threshold = static_cast<std::uint8_t>(5 + t * 10 + i % 10);
        service_->update_settings(settings);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(SettingsStore(dir_ / "settings.json").load(), service_->settings());
}

}  // namespace
}  // namespace buds_service
