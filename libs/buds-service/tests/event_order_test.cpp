// The order of the service's events: a window that reads the snapshot once and then replaces the
// fields of each event's kind ends with what the service holds, however the service's work
// interleaves. The races are forced where one is known; a stress test looks for the rest.
#include <gtest/gtest.h>

#include <buds_bluetooth/platform/stack.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "buds_service/service.hpp"
#include "flow_world.hpp"
#include "flows.hpp"
#include "paired_device.hpp"
#include "service_fixture.hpp"
#include "service_state.hpp"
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

class EventOrder : public testing::ServiceFixture {
 protected:
  // Starts the service with both earbuds paired and linked, selected by a refresh. Every
  // settings save fails: the settings file would sit in a folder that is a device.
  void start_paired() {
    auto config = testing::short_config(SettingsStore("/dev/null/settings.json"));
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

  // Holds the first writer whose save failed: it has stored, and waits between its store and
  // whatever it does after the save.
  std::shared_ptr<testing::PauseAtRecord> hold_ =
      std::make_shared<testing::PauseAtRecord>("could not save settings");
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
  ASSERT_TRUE(hold_->wait_reached());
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

// Where each event's payload lands in the snapshot: whole under one key, or its own keys under the
// same names.
struct Carried {
  std::string_view key;
  std::vector<std::string_view> parts;
};

const std::map<AppEventKind, Carried>& carried() {
  static const std::map<AppEventKind, Carried> table{
      {AppEventKind::AdapterChanged, {"adapter", {}}},
      {AppEventKind::DevicesChanged, {{}, {"devices", "selected"}}},
      {AppEventKind::LinkChanged, {"link", {}}},
      {AppEventKind::ControlChanged, {"control", {}}},
      {AppEventKind::DeviceStateChanged, {{}, {"device", "capabilities"}}},
      {AppEventKind::AudioChanged, {"audio", {}}},
      {AppEventKind::HandoffProgress, {"handoff", {}}},
      {AppEventKind::ReleaseChanged, {{}, {"releasedToPhone", "suppression"}}},
      {AppEventKind::OperationChanged, {"operation", {}}},
      {AppEventKind::SettingsChanged, {"settings", {}}},
      {AppEventKind::Error, {"lastError", {}}},
  };
  return table;
}

// A window as the front end keeps it: the snapshot read once, then each event's fields replaced.
struct Window {
  Json view;

  void apply(const AppEvent& event) {
    const auto entry = carried().find(event.kind());
    if (entry == carried().end()) return;
    Json payload = serialize_event_payload(event);
    if (entry->second.parts.empty()) {
      view[entry->second.key] = std::move(payload);
      return;
    }
    for (const auto part : entry->second.parts) view[part] = payload[part];
  }

  // The snapshot keys where the window and the service differ.
  [[nodiscard]] std::vector<std::string> differences(const Snapshot& snapshot) const {
    Json service = Json(snapshot);
    Json shown = view;
    // The service keeps three settings of its own in memory and in the file, announced by no
    // settingsChanged: the windows never rely on them.
    for (const auto own : {"ancToggleFallback", "releasedToPhone", "routingMemory"}) {
      shown["settings"][own] = service["settings"][own];
    }
    std::vector<std::string> differ;
    for (const auto& [key, value] : service.items()) {
      if (key != "platform" && shown[key] != value) differ.push_back(key);
    }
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

class EventOrderStress : public testing::FlowWorld {
 protected:
  void start_window() {
    install(two_earbuds());
    if (HasFatalFailure()) return;
    ServiceConfig config = testing::world_config(settings_path());
    // No window may miss an event here: it would keep an older one as the last of its kind.
    config.tuning.event_capacity = 1 << 16;
    config.control_open_timeout = 5s;
    config.tuning.suppression_window = 100ms;
    // Subscribed first, then the snapshot read: the window's own start.
    service_ = &start(std::move(config));
    window_.view = Json(service_->snapshot());
  }

  // Applies the events as they come until none has come for `quiet`; true when any came.
  bool apply_until_quiet(std::chrono::milliseconds quiet) {
    bool any = false;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet) {
      const auto& seen = events();
      if (applied_ == seen.size()) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      while (applied_ < seen.size()) window_.apply(seen[applied_++]);
      any = true;
      last = std::chrono::steady_clock::now();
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

  // Both pairs of earbuds linked again, and every thread started at once to make one to `most`
  // actions, so that the last stores of a kind race.
  void burst(std::uint32_t seed, std::size_t most) {
    bt::stack().set_powered(true);
    for (const auto& earbuds : {kFirstPair, kSecondPair}) bt::stack().set_link(earbuds, true);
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
  }

  Service* service_ = nullptr;
  Window window_;
  std::size_t applied_ = 0;
};

// Bursts of opens, closes, setting changes, selection changes, refreshes and world changes; after
// each, once the service has settled, the window shows what the service holds. A few seconds by
// default; CORVANE_EVENT_ORDER_BURSTS runs more.
TEST_F(EventOrderStress, WindowEndsWithTheServiceState) {
  ASSERT_NO_FATAL_FAILURE(start_window());
  const std::size_t bursts = env_or("CORVANE_EVENT_ORDER_BURSTS", 10);
  const auto seed = static_cast<std::uint32_t>(env_or("CORVANE_EVENT_ORDER_SEED", std::random_device{}()));
  for (std::size_t burst_number = 0; burst_number < bursts; ++burst_number) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", burst " << burst_number);
    burst(seed + static_cast<std::uint32_t>(burst_number) * 16, 2);
    const auto differ = settled_differences();
    ASSERT_TRUE(differ.empty()) << "stale: " << ::testing::PrintToString(differ)
                                << "\nwindow:  " << window_.view.dump()
                                << "\nservice: " << Json(service_->snapshot()).dump();
  }
}

}  // namespace
}  // namespace buds_service
