// The order of the service's events: a window that reads the snapshot once and then replaces the
// fields of each event's kind ends with what the service holds, however the service's work
// interleaves. The races are forced where one is known; a stress test looks for the rest.
#include <cvb/cvb_testing.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <buds_audio/core_audio_backend.hpp>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/macos/mac_backend.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "buds_service/service.hpp"
#include "flows.hpp"
#include "paired_device.hpp"
#include "service_fixture.hpp"
#include "service_state.hpp"
#include "simulator/install.hpp"
#include "simulator/world.hpp"

namespace buds_service {
namespace {

using namespace std::chrono_literals;
using buds_bluetooth::LinkStatus;
using testing::paired;

const std::string kFirstPair = "AC:80:0A:5E:3F:9B";
const std::string kSecondPair = "AC:80:0A:11:22:33";

// The last event of this kind a receiver got, if any.
template <class T>
std::optional<T> last_of(const std::vector<AppEvent>& events) {
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (const T* value = std::get_if<T>(&event->value)) return *value;
  }
  return std::nullopt;
}

// A folder of the test's own, removed with it.
class TempFolder {
 public:
  TempFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("corvane-event-order-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Holds the first thread that logs a failed settings save until the test lets it go: that
// writer has stored, and sits between its store and whatever it does after the save.
class SaveWarningHold final : public runtime::Subscriber {
 public:
  void on_record(const runtime::Record& record) noexcept override {
    if (!record.message || !record.message->starts_with("could not save settings")) return;
    std::unique_lock lock(mutex_);
    if (taken_) return;
    taken_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

  bool wait_taken() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::kWait, [&] { return taken_; });
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool taken_ = false;
  bool released_ = false;
};

class EventOrder : public testing::ServiceFixture {
 protected:
  // Starts the service with both earbuds paired and linked, selected by a refresh. Every
  // settings save fails: the settings file would sit in a folder that is a file.
  void start_paired() {
    std::ofstream(folder_.path() / "not-a-folder") << "";
    auto config = testing::short_config(SettingsStore(folder_.path() / "not-a-folder" / "settings.json"));
    bluetooth_->with([](auto& s) {
      s.paired = {paired(kFirstPair, "Galaxy Buds3 Pro (3F9B)", true),
                  paired(kSecondPair, "Galaxy Buds2 (2233)", true)};
      s.links[kFirstPair] = LinkStatus::Connected;
      s.links[kSecondPair] = LinkStatus::Connected;
    });
    logger_.add_subscriber(runtime::Filter::at_level(runtime::Level::Warn), hold_);
    start(std::move(config));
    ASSERT_TRUE(run(service().refresh_devices()).has_value());
    ASSERT_EQ(service().snapshot().selected, kFirstPair);
  }

  TempFolder folder_;
  std::shared_ptr<SaveWarningHold> hold_ = std::make_shared<SaveWarningHold>();
};

// What a writer of the race works with.
struct Writer {
  Service& service;
  runtime::Runtime& rt;
  buds_audio::testing::FakeBackend& audio;

  template <class T>
  T run(asio::awaitable<T> task) const {
    return runtime::block_on(rt, std::move(task));
  }
};

struct SaveRace {
  std::string name;
  // Stores, publishes and saves: held at its save's warning.
  std::function<void(const Writer&)> first;
  // Stores and publishes a newer value of the same kind meanwhile.
  std::function<void(const Writer&)> second;
  // The last event of the kind both publish equals what the snapshot holds.
  std::function<void(const std::vector<AppEvent>&, const Snapshot&)> check;
};

void PrintTo(const SaveRace& race, std::ostream* out) { *out << race.name; }

class SaveBetweenStoreAndEvent : public EventOrder, public ::testing::WithParamInterface<SaveRace> {};

void settings_match(const std::vector<AppEvent>& events, const Snapshot& snapshot) {
  const auto last = last_of<app_event::SettingsChanged>(events);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(Json(last->settings).dump(), Json(snapshot.settings).dump());
}

AppSettings with_theme(Theme theme) {
  AppSettings settings = AppSettings::defaults();
  settings.theme = theme;
  return settings;
}

// Neither a save that waits for the disk nor its failure's warning lets a newer store's event pass
// the older one's.
TEST_P(SaveBetweenStoreAndEvent, LastEventIsTheNewestStore) {
  start_paired();
  const SaveRace& race = GetParam();
  const Writer writer{service(), rt_, *audio_};
  events().clear();
  auto first = std::async(std::launch::async, [&] { race.first(writer); });
  ASSERT_TRUE(hold_->wait_taken());
  race.second(writer);
  hold_->release();
  first.get();
  race.check(events().take(), service().snapshot());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SaveBetweenStoreAndEvent,
    ::testing::Values(
        SaveRace{"SettingsUpdates",
                 [](const Writer& w) { (void)w.service.update_settings(with_theme(Theme::Dark)); },
                 [](const Writer& w) { (void)w.service.update_settings(with_theme(Theme::Light)); },
                 settings_match},
        SaveRace{
            "SelectionThenSettingsUpdate",
            [](const Writer& w) { ASSERT_TRUE(w.run(w.service.select_device(kSecondPair)).has_value()); },
            [](const Writer& w) { (void)w.service.update_settings(with_theme(Theme::Light)); },
            settings_match},
        SaveRace{"RoutesThenAudioRefresh",
                 [](const Writer& w) {
                   store_routes(w.service, {}, buds_audio::audio_routing::RouteResult::done(),
                                buds_audio::audio_routing::RouteResult::done());
                 },
                 [](const Writer& w) {
                   w.audio.with([](auto& s) { s.devices_error = buds_audio::AudioError::system("gone"); });
                   w.run(w.service.refresh_audio_status());
                 },
                 [](const std::vector<AppEvent>& events, const Snapshot& snapshot) {
                   const auto last = last_of<app_event::AudioChanged>(events);
                   ASSERT_TRUE(last.has_value());
                   EXPECT_TRUE(snapshot.audio.error.has_value());
                   EXPECT_EQ(Json(last->status).dump(), Json(snapshot.audio).dump());
                 }}),
    [](const ::testing::TestParamInfo<SaveRace>& info) { return info.param.name; });

// The user closes the controls while an open waits for the channel of the session it displaced
// to close: the controls stay closed.
TEST_F(EventOrder, UsersCloseDuringTheDisplacedChannelsCloseLeavesTheControlsClosed) {
  start_paired();
  ASSERT_TRUE(run(service().open_control()).has_value());
  const auto displaced = bluetooth_->last_channel();
  ASSERT_NE(displaced, nullptr);
  // The selection moved on without closing anything (as a refresh racing the open would).
  with_state([](ServiceState& s) { s.selected = kSecondPair; });
  displaced->hold_close(true);

  auto opening = std::async(std::launch::async, [&] { return run(service().open_control()); });
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>&) { return displaced->close_started(); }));
  run(service().close_control_by_user());
  displaced->hold_close(false);
  ASSERT_TRUE(opening.get().has_value());

  const Snapshot snapshot = service().snapshot();
  EXPECT_EQ(Json(snapshot.control).dump(), R"({"state":"closed"})");
  EXPECT_FALSE(snapshot.device.has_value());
  EXPECT_FALSE(with_state([](const ServiceState& s) { return s.session.has_value(); }));
  EXPECT_TRUE(bluetooth_->last_channel()->closed_by_service());
  const auto& seen = events().take();
  const auto control = last_of<app_event::ControlChanged>(seen);
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(Json(control->status).dump(), Json(snapshot.control).dump());
  const auto device = last_of<app_event::DeviceStateChanged>(seen);
  ASSERT_TRUE(device.has_value());
  EXPECT_FALSE(device->device.has_value());
}

// The hold on automatic reopening runs out with an event; a newer close moves it.
TEST_F(EventOrder, ReconnectHoldRunningOutIsPublished) {
  auto config = testing::short_config();
  config.tuning.suppression_window = 150ms;
  bluetooth_->with([](auto& s) { s.paired = {paired(kFirstPair, "Galaxy Buds3 Pro (3F9B)", true)}; });
  start(std::move(config));
  ASSERT_TRUE(run(service().refresh_devices()).has_value());
  events().clear();

  run(service().close_control_by_user());
  run(service().close_control_by_user());
  const runtime::Deadline newer =
      with_state([](const ServiceState& s) { return s.recovery.suppressed_until.value(); });
  const app_event::ReleaseChanged held{false, Suppression::ManualDisconnect};
  const app_event::ReleaseChanged free{false, std::nullopt};
  std::optional<runtime::Clock::time_point> freed_at;
  ASSERT_TRUE(events().wait_for([&](const std::vector<AppEvent>& seen) {
    if (last_of<app_event::ReleaseChanged>(seen) != free) return false;
    freed_at = runtime::Clock::now();
    return true;
  }));
  EXPECT_GE(*freed_at, newer);

  std::vector<app_event::ReleaseChanged> released;
  for (const auto& event : events().take()) {
    if (const auto* release = std::get_if<app_event::ReleaseChanged>(&event.value))
      released.push_back(*release);
  }
  EXPECT_EQ(released, (std::vector<app_event::ReleaseChanged>{held, held, free}));
  const Snapshot snapshot = service().snapshot();
  EXPECT_EQ((app_event::ReleaseChanged{snapshot.released_to_phone, snapshot.suppression}), free);
}

// ---- stress: several threads of the user's actions and the world's changes ----------------------

namespace bt = buds_bluetooth::platform;

// A window as the front end keeps it: the snapshot read once, then each event's fields replaced.
struct Window {
  Snapshot view;

  void apply(const AppEvent& event) {
    std::visit(
        [&](const auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, app_event::AdapterChanged>) {
            view.adapter = payload.state;
          } else if constexpr (std::is_same_v<T, app_event::DevicesChanged>) {
            view.devices = payload.devices;
            view.selected = payload.selected;
          } else if constexpr (std::is_same_v<T, app_event::LinkChanged>) {
            view.link = payload.link;
          } else if constexpr (std::is_same_v<T, app_event::ControlChanged>) {
            view.control = payload.status;
          } else if constexpr (std::is_same_v<T, app_event::DeviceStateChanged>) {
            view.device = payload.device;
            view.capabilities = payload.capabilities;
          } else if constexpr (std::is_same_v<T, app_event::AudioChanged>) {
            view.audio = payload.status;
          } else if constexpr (std::is_same_v<T, app_event::HandoffProgress>) {
            view.handoff = payload.progress;
          } else if constexpr (std::is_same_v<T, app_event::ReleaseChanged>) {
            view.released_to_phone = payload.released_to_phone;
            view.suppression = payload.suppression;
          } else if constexpr (std::is_same_v<T, app_event::OperationChanged>) {
            view.operation = payload.operation;
          } else if constexpr (std::is_same_v<T, app_event::SettingsChanged>) {
            view.settings = payload.settings;
          } else if constexpr (std::is_same_v<T, app_event::Error>) {
            view.last_error = payload.error;
          }
        },
        event.value);
  }

  // The fields where the window and the service differ, by the event kind that carries them.
  [[nodiscard]] std::vector<std::string> differences(const Snapshot& service) const {
    std::vector<std::string> differ;
    const auto compare = [&](bool same, std::string_view kind) {
      if (!same) differ.emplace_back(kind);
    };
    compare(view.adapter == service.adapter, "adapterChanged");
    compare(view.devices == service.devices && view.selected == service.selected, "devicesChanged");
    compare(view.link == service.link, "linkChanged");
    compare(view.control == service.control, "controlChanged");
    compare(view.device == service.device && view.capabilities == service.capabilities, "deviceStateChanged");
    compare(view.audio == service.audio, "audioChanged");
    compare(view.handoff == service.handoff, "handoffProgress");
    compare(view.released_to_phone == service.released_to_phone && view.suppression == service.suppression,
            "releaseChanged");
    compare(view.operation == service.operation, "operationChanged");
    // The service keeps three settings of its own in memory and in the file, announced by no
    // settingsChanged: the windows never rely on them.
    AppSettings announced = view.settings;
    announced.anc_toggle_fallback = service.settings.anc_toggle_fallback;
    announced.released_to_phone = service.settings.released_to_phone;
    announced.routing_memory = service.settings.routing_memory;
    compare(announced == service.settings, "settingsChanged");
    compare(view.last_error == service.last_error, "error");
    return differ;
  }
};

// The default world's earbuds and a second pair, both linked from the start.
simulator::World two_earbuds() {
  simulator::World world = simulator::default_world();
  world.paired_devices[0].connected = true;
  simulator::PairedDeviceSpec second = world.paired_devices[0];
  second.address = kSecondPair;
  second.name = "Galaxy Buds3 Pro (2233)";
  second.earbuds->address = second.address;
  second.earbuds->name = second.name;
  world.paired_devices.push_back(second);
  return world;
}

std::size_t env_or(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

class EventOrderStress : public ::testing::Test {
 protected:
  void SetUp() override {
    auto installed = simulator::install_world(two_earbuds());
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    installed_ = std::move(*installed);
    // The world's audio devices are announced on another thread; the service should not take
    // them for earbuds coming up.
    buds_audio::coreaudio::control::flush_notifications();
    bt::Timing timing;
    timing.page = 1ms;
    timing.page_timeout = 20ms;
    timing.sdp_query = 1ms;
    timing.rfcomm_open = 1ms;
    bt::stack().set_timing(timing);
    ASSERT_EQ(cvb_drain(testing::kWaitMs), 1);
  }

  void TearDown() override {
    service_.reset();
    receiver_.reset();
    rt_.reset();
    installed_.reset();
    bt::stack().reset();
    (void)cvb_drain(testing::kWaitMs);
    buds_audio::coreaudio::control::reset();
  }

  void start() {
    ServiceConfig config = testing::short_config(SettingsStore(folder_.path() / "settings.json"));
    // No window may miss an event here: it would keep an older one as the last of its kind.
    config.tuning.event_capacity = 1 << 16;
    config.control_open_timeout = 5s;
    config.tuning.suppression_window = 100ms;
    service_.emplace(Service::start(*rt_, logger_, bluetooth_, audio_, std::move(config),
                                    diagnostics::DiagnosticsBuffer()));
    // Subscribed first, then the snapshot read: the window's own start.
    receiver_.emplace(service_->subscribe());
    window_.view = service_->snapshot();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(*rt_, std::move(task));
  }

  // Applies the events as they come until none has come for `quiet`; true when any came.
  bool apply_until_quiet(std::chrono::milliseconds quiet) {
    bool any = false;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet) {
      auto next = receiver_->try_recv();
      if (next) {
        window_.apply(*next);
        any = true;
        last = std::chrono::steady_clock::now();
        continue;
      }
      EXPECT_EQ(next.error().status, runtime::RecvStatus::Empty) << "the window missed events";
      std::this_thread::sleep_for(1ms);
    }
    return any;
  }

  // Once the service has settled, what the window and the service hold differently. Work still
  // running may owe its events after a silence; a store whose event never comes stays different
  // through a whole second without events.
  std::vector<std::string> settled_differences() {
    apply_until_quiet(150ms);
    for (;;) {
      auto differ = window_.differences(service_->snapshot());
      if (differ.empty() || !apply_until_quiet(1s)) return differ;
    }
  }

  using Action = std::function<void(std::mt19937&)>;

  // The actions of one burst's threads, each thread picking its own.
  std::vector<Action> actions() {
    Service& service = *service_;
    const auto address = [](std::mt19937& random) { return random() % 2 == 0 ? kFirstPair : kSecondPair; };
    const Action open = [&](std::mt19937&) { (void)run(service.open_control()); };
    const Action close = [&](std::mt19937& random) {
      if (random() % 2 == 0) {
        run(service.close_control_by_user());
      } else {
        run(service.close_control());
      }
    };
    const Action change_setting = [&](std::mt19937& random) {
      if (random() % 3 == 0) {
        (void)run(
            service.set_setting(buds_core::Setting::anc_level(static_cast<std::uint8_t>(random() % 4))));
        return;
      }
      AppSettings settings = service.settings();
      settings.theme = static_cast<Theme>(random() % 3);
      settings.notifications.low_battery_threshold = static_cast<std::uint8_t>(5 + random() % 40);
      settings.show_experimental = random() % 2 == 0;
      (void)service.update_settings(std::move(settings));
    };
    const Action select = [&, address](std::mt19937& random) {
      (void)run(service.select_device(address(random)));
    };
    const Action refresh = [&](std::mt19937& random) {
      if (random() % 2 == 0) {
        (void)run(service.refresh_devices());
      } else {
        run(service.refresh_audio_status());
      }
    };
    const Action change_world = [&, address](std::mt19937& random) {
      const std::string earbuds = address(random);
      switch (random() % 6) {
        case 0:
          bt::stack().set_link(earbuds, false);
          break;
        case 1:
          bt::stack().set_link(earbuds, true);
          break;
        case 2:
          bt::stack().close_channels(earbuds);
          break;
        case 3:
          bt::stack().set_powered(false);
          bt::stack().set_powered(true);
          break;
        default: {
          const auto level = [&] { return static_cast<std::uint8_t>(random() % 101); };
          installed_->earbuds(earbuds)->set_battery({level(), level(), level()});
          break;
        }
      }
    };
    // Two threads of the kinds that store what the same event reports from several places.
    return {open,   close,   change_setting, change_setting, select,
            select, refresh, refresh,        change_world,   change_world};
  }

  // Every thread starts at once and makes one to `most` actions, so that the last stores of a
  // kind race; then the world is put back: both pairs of earbuds linked.
  void burst(std::uint32_t seed, std::size_t most) {
    const std::vector<Action> kinds = actions();
    std::latch start(static_cast<std::ptrdiff_t>(kinds.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      threads.emplace_back([&, i, random = std::mt19937(seed + static_cast<std::uint32_t>(i))]() mutable {
        const std::size_t count = 1 + random() % most;
        start.arrive_and_wait();
        for (std::size_t n = 0; n < count; ++n) kinds[i](random);
      });
    }
    for (auto& thread : threads) thread.join();
    bt::stack().set_powered(true);
    for (const auto& earbuds : {kFirstPair, kSecondPair}) bt::stack().set_link(earbuds, true);
  }

  TempFolder folder_;
  runtime::Logger logger_;
  std::unique_ptr<runtime::Runtime> rt_ =
      std::make_unique<runtime::Runtime>(logger_, runtime::RuntimeConfig{.worker_threads = 4});
  std::shared_ptr<bt::macos::MacBackend> bluetooth_ = std::make_shared<bt::macos::MacBackend>(*rt_, logger_);
  std::shared_ptr<buds_audio::platform::macos::CoreAudioBackend> audio_ =
      std::make_shared<buds_audio::platform::macos::CoreAudioBackend>(*rt_);
  std::unique_ptr<simulator::InstalledWorld> installed_;
  std::optional<Service> service_;
  std::optional<runtime::BroadcastReceiver<AppEvent>> receiver_;
  Window window_;
};

// Bursts of opens, closes, setting changes, selection changes, refreshes and world changes; after
// each, once the service has settled, the window shows what the service holds. A few seconds by
// default; CORVANE_EVENT_ORDER_BURSTS runs more.
TEST_F(EventOrderStress, WindowEndsWithTheServiceState) {
  start();
  const std::size_t bursts = env_or("CORVANE_EVENT_ORDER_BURSTS", 10);
  const auto seed = static_cast<std::uint32_t>(env_or("CORVANE_EVENT_ORDER_SEED", std::random_device{}()));
  for (std::size_t burst_number = 0; burst_number < bursts; ++burst_number) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", burst " << burst_number);
    burst(seed + static_cast<std::uint32_t>(burst_number) * 16, 2);
    const auto differ = settled_differences();
    ASSERT_TRUE(differ.empty()) << "stale: " << ::testing::PrintToString(differ)
                                << "\nwindow:  " << Json(window_.view).dump()
                                << "\nservice: " << Json(service_->snapshot()).dump();
  }
}

}  // namespace
}  // namespace buds_service
