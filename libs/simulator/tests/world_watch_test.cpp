// The simulated world following edits of its file while the program runs: each kind of change,
// made by rewriting the file, reaches the stand-ins and arrives through the back ends over them as
// the system or the earbuds deliver it.
#include "simulator/world_watch.hpp"

#include <cvb/cvb_testing.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <buds_audio/core_audio_backend.hpp>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <buds_core/commands.hpp>
#include <buds_core/json.hpp>
#include <buds_core/messages.hpp>
#include <buds_core/models.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <runtime/runtime.hpp>
#include <runtime/time.hpp>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "simulator/install.hpp"
#include "simulator/reports.hpp"

namespace simulator {
namespace {

using namespace std::chrono_literals;
using buds_bluetooth::AdapterChanged;
using buds_bluetooth::AdapterState;
using buds_bluetooth::BackendEvent;
using buds_bluetooth::DeviceConnected;
using buds_bluetooth::DeviceDisconnected;
using buds_bluetooth::LinkStatus;
using buds_bluetooth::discovery::DeviceId;
using buds_core::BudsModel;
using buds_core::Json;
using buds_core::ListeningMode;
using buds_core::Placement;
using runtime::Level;
using testing::kSpp;
namespace bt = buds_bluetooth::platform;
namespace control = buds_audio::coreaudio::control;
namespace messages = buds_core::messages;

// The address of the earbuds the fixture installs; base_world pairs the same address, so the file
// and the installed state agree from the start.
constexpr const char* kAddress = "AC:80:0A:5E:3F:9B";

// The watch's log lines, which a test waits for instead of sleeping.
class WatchLog final : public runtime::Subscriber {
 public:
  // One captured record: its level, its message (empty when the record has none) and the value of
  // its file field, if it has one.
  struct Line {
    Level level;
    std::string message;
    std::string file;
  };

  // Keeps only the watch's records. It may be called from any thread that logs, so it appends
  // under the mutex and wakes every waiter.
  void on_record(const runtime::Record& record) noexcept override {
    if (record.target != kWorldWatchLogTarget) return;
    Line line{record.level, std::string(record.message.value_or("")), {}};
    for (const auto& field : record.fields) {
      if (field.name == "file") line.file = field.value;
    }
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }

  // The first line of the level containing `text` that no earlier wait took; none when none comes
  // in time.
  std::optional<Line> wait_for(Level level, std::string_view text) {
    // read_ is one cursor shared by all waits, and lines passed over without a match are consumed
    // too. For example, with lines [debug A, warn B], waiting for A leaves read_ at 1 and a later
    // wait for B still finds it; waiting for B first moves read_ to 2, and a wait for A then times
    // out.
    std::unique_lock lock(mutex_);
    std::optional<Line> found;
    changed_.wait_for(lock, testing::kWait, [&] {
      for (; read_ < lines_.size(); ++read_) {
        if (lines_[read_].level == level && lines_[read_].message.find(text) != std::string::npos) {
          // The post-increment copies the match and moves the cursor past it in one step.
          found = lines_[read_++];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Counts every line of the level, consumed or not, so a test can check the total number of
  // warnings.
  [[nodiscard]] std::size_t count(Level level) const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) { return line.level == level; }));
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  std::size_t read_ = 0;
};

// The file content every test starts from: one disconnected Buds3 Pro pair at kAddress and the two
// built-in audio devices as defaults. Tests edit the copy held in world_ and write it out.
Json base_world() {
  return Json::parse(R"json({
    "adapter": {"powered": true, "authorised": true},
    "pairedDevices": [{
      "address": "AC:80:0A:5E:3F:9B", "name": "Galaxy Buds3 Pro (3F9B)", "connected": false,
      "earbuds": {"model": "buds3Pro",
                  "battery": {"left": 82, "right": 78, "case": 64},
                  "placement": {"left": "wearing", "right": "wearing"},
                  "firmware": {"left": "R630XXU0AYE1", "right": "R630XXU0AYE1"},
                  "settings": {"listeningMode": "anc", "ancLevel": 2}}}],
    "audioDevices": [
      {"uid": "BuiltInSpeakerDevice", "name": "MacBook Pro Speakers", "transport": "builtIn", "outputs": 1},
      {"uid": "BuiltInMicrophoneDevice", "name": "MacBook Pro Microphone", "transport": "builtIn", "inputs": 1}],
    "defaultOutput": "BuiltInSpeakerDevice",
    "defaultInput": "BuiltInMicrophoneDevice"})json");
}

class WorldWatchTest : public testing::BridgeTest {
 protected:
  // Order matters: the file must exist before load_world, the world must be installed before the
  // first listing, and the log subscriber is attached before the watch starts, so its lines are
  // captured from the start.
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    rewrite();
    auto world = load_world(path_);
    ASSERT_TRUE(world.has_value()) << world.error().message;
    ASSERT_NO_FATAL_FAILURE(install(*world, kAddress));
    // The first listing makes the bridge follow connections, as the service's first refresh does.
    ASSERT_TRUE(run(backend_.paired_devices()).has_value());
    logger_.add_subscriber(runtime::Filter::at_level(Level::Debug), log_);
    // A 20 ms debounce keeps the tests quick while still gathering the bursts of writes that
    // RapidRewritesEndInTheLast makes.
    auto watch = watch_world_file(rt_, logger_, *installed_, path_, {.debounce = 20ms});
    ASSERT_TRUE(watch.has_value()) << watch.error().message;
    watch_ = std::move(*watch);
  }

  void TearDown() override {
    // The watch is destroyed first, while the bridge and the folder it refers to still exist;
    // control::reset then clears the audio control state before the next test.
    watch_.reset();
    BridgeTest::TearDown();
    control::reset();
    std::filesystem::remove_all(dir_);
  }

  // Replaces the file as a test does: a new file renamed over the old one.
  void rewrite() { rewrite(world_.dump(2)); }
  // Writing a temporary file and renaming it over the path makes each rewrite appear at once, so
  // the watch never reads a half-written file.
  void rewrite(const std::string& text) {
    const auto temporary = dir_ / "world.json.tmp";
    std::ofstream(temporary, std::ios::binary) << text;
    std::filesystem::rename(temporary, path_);
  }

  // Rewrites the file in place as an editor does: truncated, then written in two pieces.
  void rewrite_in_place() {
    // Unlike rewrite, these steps let the watch see an empty and then a half-written file; the
    // flush makes sure the half-written state really reaches the disk.
    const auto text = world_.dump(2);
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    file << text.substr(0, text.size() / 2);
    file.flush();
    file << text.substr(text.size() / 2);
  }

  // Edits only the copy in world_; nothing reaches the watch until the next rewrite.
  Json& earbuds_json() { return world_["pairedDevices"][0]["earbuds"]; }

  // Changes the world through its file and waits until the watch has applied the change.
  void change(const std::function<void(Json&)>& edit, std::string_view applied) {
    // Waits for a Debug line that contains the given text instead of sleeping; the text only has
    // to be part of the watch's message.
    edit(world_);
    rewrite();
    ASSERT_TRUE(log_->wait_for(Level::Debug, applied)) << "not applied: " << applied;
  }

  // A control session on the bridge, as the service opens it, past the earbuds' announcement.
  buds_bluetooth::transport::ControlChannel open() {
    // Reads past the two messages the earbuds send on open, so later next() calls see only what a
    // file change produces.
    auto channel = open_control(id_);
    (void)next(channel);  // the full status
    (void)next(channel);  // the firmware
    return channel;
  }

  // Waits for the back end's events, in any order.
  bool event(runtime::BroadcastReceiver<BackendEvent>& events, std::vector<BackendEvent> wanted) {
    // Each received event removes every equal entry from wanted, and unrelated events are dropped.
    // It returns false on the first timeout; a receive that yields no event removes nothing.
    while (!wanted.empty()) {
      auto got = run(runtime::with_timeout(testing::kWait, events.recv()));
      if (!got) return false;
      if (*got) std::erase(wanted, **got);
    }
    return true;
  }
  bool event(runtime::BroadcastReceiver<BackendEvent>& events, const BackendEvent& wanted) {
    return event(events, std::vector{wanted});
  }

  // The uids the audio back end lists. A failed listing records a test failure and yields an empty
  // list.
  std::vector<std::string> audio_uids() {
    auto devices = run(audio_->devices());
    EXPECT_TRUE(devices.has_value());
    std::vector<std::string> uids;
    for (const auto& device : devices.value_or(std::vector<buds_audio::AudioDevice>{}))
      uids.push_back(device.uid);
    return uids;
  }

  // The back end's current default uid for input or output. A failed query records a failure and
  // yields nullopt, as having no default does.
  std::optional<std::string> default_device(bool input) {
    auto uid = run(audio_->default_device(input));
    EXPECT_TRUE(uid.has_value());
    return uid.value_or(std::nullopt);
  }

  // Named after the process id so that separate test processes use separate files.
  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("corvane-world-watch-" + std::to_string(::getpid()));
  const std::filesystem::path path_ = dir_ / "world.json";
  Json world_ = base_world();
  const DeviceId id_ = *DeviceId::parse(kAddress);
  std::shared_ptr<WatchLog> log_ = std::make_shared<WatchLog>();
  std::shared_ptr<buds_audio::platform::macos::CoreAudioBackend> audio_ =
      std::make_shared<buds_audio::platform::macos::CoreAudioBackend>(rt_);
  std::unique_ptr<WorldWatch> watch_;
};

// Each edit is checked twice: the watch's debug line shows the old and new values, and the channel
// yields the report the earbuds send for that kind of change.
TEST_F(WorldWatchTest, EarbudsChangesArriveAsTheirReports) {
  auto channel = open();

  change([](Json& w) { w["pairedDevices"][0]["earbuds"]["battery"]["left"] = 15; },
         "battery 82/78/64 -> 15/78/64");
  EXPECT_EQ(next_as<messages::Status>(channel).left, 15);

  // Placement and charging in one edit: one status update carries both.
  change(
      [](Json& w) {
        auto& e = w["pairedDevices"][0]["earbuds"];
        e["placement"]["left"] = "inCase";
        e["charging"] = Json{{"left", true}, {"right", false}, {"case", false}};
      },
      "charging");
  const auto status = next_as<messages::Status>(channel);
  EXPECT_EQ(status.placementLeft, Placement::InCase);
  EXPECT_EQ(status.placementRight, Placement::Wearing);
  EXPECT_EQ(status.charging, (buds_core::Charging{true, false, false}));

  change([](Json& w) { w["pairedDevices"][0]["earbuds"]["firmware"]["right"] = "R630XXU0AZA1"; }, "firmware");
  EXPECT_EQ(next_as<messages::VersionInfo>(channel).right, "R630XXU0AZA1");

  change([](Json& w) { w["pairedDevices"][0]["earbuds"]["settings"]["listeningMode"] = "ambient"; },
         "settings changed: listeningMode");
  EXPECT_EQ(next_as<messages::NoiseControls>(channel).listeningMode, ListeningMode::Ambient);

  change([](Json& w) { w["pairedDevices"][0]["earbuds"]["settings"]["equalizer"] = "clear"; },
         "settings changed: equalizer");
  EXPECT_EQ(next_as<messages::ExtendedStatus>(channel).equalizer, buds_core::EqualizerPreset::Clear);

  // The earbuds close their control channel: the queue ends after what they sent.
  change([](Json& w) { w["pairedDevices"][0]["channelCloses"] = 1; }, "closed its control channels");
  auto end = run(runtime::with_timeout(testing::kWait, channel.incoming.recv()));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, std::nullopt);
  EXPECT_EQ(earbuds_->open_channels(), 0u);
}

// The computer sets the ANC level to 4 over the channel. A later edit of the battery must leave
// that 4 in place, even though the file still says 2, while an edit of ancLevel itself does take
// effect.
TEST_F(WorldWatchTest, ASettingTheComputerChangedStaysUntilTheFileChangesIt) {
  auto channel = open();
  const auto caps = buds_core::Capabilities::for_model(BudsModel::Buds3Pro);
  const auto command = buds_core::commands::encode(buds_core::Setting::anc_level(4), caps, {});
  ASSERT_TRUE(command.has_value());
  const auto bytes = command->encode(false);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(run(channel.writer->write(*bytes)).has_value());
  (void)next(channel);  // the acknowledgement

  change([](Json& w) { w["pairedDevices"][0]["earbuds"]["battery"]["right"] = 50; }, "battery");
  (void)next_as<messages::Status>(channel);
  EXPECT_EQ(earbuds_->state().settings.ancLevel, 4);
  EXPECT_EQ(earbuds_->state().battery.right, 50);

  change([](Json& w) { w["pairedDevices"][0]["earbuds"]["settings"]["ancLevel"] = 1; }, "ancLevel");
  EXPECT_EQ(next_as<messages::ExtendedStatus>(channel).ancLevel, 1);
}

// These earbuds keys are copied straight from the file into the earbuds. With controlUuidOnly on,
// the paired listing shows only the control service UUID.
TEST_F(WorldWatchTest, TheEarbudsKnobsFollowTheFile) {
  change(
      [](Json& w) {
        auto& e = w["pairedDevices"][0]["earbuds"];
        e["silent"] = true;
        e["controlUuidOnly"] = true;
        e["deviceCode"] = device_code(BudsModel::Buds4Pro);
        e["appliesInstead"] = Json{{"listeningMode", "off"}};
      },
      "applies instead");
  EXPECT_TRUE(earbuds_->silent());
  EXPECT_TRUE(earbuds_->control_uuid_only());
  EXPECT_EQ(earbuds_->device_code(), device_code(BudsModel::Buds4Pro));
  EXPECT_EQ(earbuds_->applies_instead(), std::vector{buds_core::Setting::listening_mode(ListeningMode::Off)});
  auto devices = run(backend_.paired_devices());
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ((*devices)[0].uuids, std::vector<std::string>{std::string(kControlServiceUuid)});

  change(
      [](Json& w) {
        auto& e = w["pairedDevices"][0]["earbuds"];
        e["silent"] = false;
        e["controlUuidOnly"] = false;
      },
      "silent: false");
  // With both keys off again, the listing carries the device-id UUID once more, and the model is
  // identified from it as the Buds4Pro code set above.
  devices = run(backend_.paired_devices());
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(buds_core::identify_model((*devices)[0].name, (*devices)[0].uuids),
            (buds_core::Identification{BudsModel::Buds4Pro, buds_core::IdentificationSource::DeviceIdUuid}));
}

// Takes the link up, down, out of reach and under-reported, checking the Bluetooth events, the
// link status and the earbuds' audio device at each step.
TEST_F(WorldWatchTest, TheLinkComesUpGoesDownAndStaysOutOfReach) {
  auto events = backend_.subscribe();
  const auto uid = earbuds_audio_uid(kAddress);

  change([](Json& w) { w["pairedDevices"][0]["connected"] = true; }, "link up");
  EXPECT_TRUE(event(events, DeviceConnected{id_}));
  EXPECT_EQ(run(backend_.link_status(id_)), LinkStatus::Connected);
  auto uids = audio_uids();
  EXPECT_NE(std::find(uids.begin(), uids.end(), uid), uids.end());

  // Someone picks the earbuds as the output and back.
  change([&](Json& w) { w["defaultOutput"] = uid; }, "default output");
  EXPECT_EQ(default_device(false), uid);
  change([&](Json& w) { w["defaultOutput"] = "BuiltInSpeakerDevice"; }, "default output");
  EXPECT_EQ(default_device(false), "BuiltInSpeakerDevice");

  // Corvane routes to the earbuds, then their link drops: the default moves back.
  ASSERT_TRUE(run(audio_->set_default_device(false, uid)).has_value());
  change([](Json& w) { w["pairedDevices"][0]["connected"] = false; }, "link down");
  EXPECT_TRUE(event(events, DeviceDisconnected{id_}));
  EXPECT_EQ(run(backend_.link_status(id_)), LinkStatus::Disconnected);
  uids = audio_uids();
  EXPECT_EQ(std::find(uids.begin(), uids.end(), uid), uids.end());
  EXPECT_EQ(default_device(false), "BuiltInSpeakerDevice");

  // In the closed case (or out of range) the earbuds do not answer: an open times out.
  change(
      [](Json& w) {
        auto& e = w["pairedDevices"][0]["earbuds"];
        e["answers"] = false;
        e["placement"] = Json{{"left", "inClosedCase"}, {"right", "inClosedCase"}};
      },
      "answers the page: false");
  // With answers false, a connect attempt fails and the link stays down.
  EXPECT_FALSE(run(backend_.connect_link(id_)).has_value());
  EXPECT_EQ(run(backend_.link_status(id_)), LinkStatus::Disconnected);

  // The system under-reports the link.
  change(
      [](Json& w) {
        auto& d = w["pairedDevices"][0];
        d["earbuds"]["answers"] = true;
        d["connected"] = true;
        d["linkUnderReported"] = true;
      },
      "link up");
  // linkUnderReported makes link_status report Disconnected, although the earbuds' audio device is
  // present.
  EXPECT_EQ(run(backend_.link_status(id_)), LinkStatus::Disconnected);
  uids = audio_uids();
  EXPECT_NE(std::find(uids.begin(), uids.end(), uid), uids.end());
}

// Power and authorisation changes surface as AdapterChanged events; while the adapter is powered
// off, link queries fail with PoweredOff.
TEST_F(WorldWatchTest, AdapterPowerAndAuthorisation) {
  auto events = backend_.subscribe();
  change([](Json& w) { w["pairedDevices"][0]["connected"] = true; }, "link up");
  EXPECT_TRUE(event(events, DeviceConnected{id_}));

  change([](Json& w) { w["adapter"]["powered"] = false; }, "adapter powered off");
  EXPECT_TRUE(event(events, AdapterChanged{AdapterState::powered_off()}));
  EXPECT_EQ(run(backend_.adapter_state()), AdapterState::powered_off());
  EXPECT_EQ(run(backend_.link_status(id_)).error().kind(), buds_bluetooth::BluetoothErrorKind::PoweredOff);

  // On again: the link the world wants up comes back.
  change([](Json& w) { w["adapter"]["powered"] = true; }, "adapter powered on");
  // When power returns, the link the file still marks as connected comes back up; the two events
  // may arrive in either order.
  EXPECT_TRUE(event(events, {AdapterChanged{AdapterState::powered_on()}, DeviceConnected{id_}}));

  change([](Json& w) { w["adapter"]["authorised"] = false; }, "adapter not authorised");
  EXPECT_TRUE(event(events, AdapterChanged{AdapterState::unauthorized()}));
  EXPECT_EQ(run(backend_.adapter_state()), AdapterState::unauthorized());
  // Restoring authorisation logs the same line as powering on.
  change([](Json& w) { w["adapter"]["authorised"] = true; }, "adapter powered on");
  EXPECT_TRUE(event(events, AdapterChanged{AdapterState::powered_on()}));
  EXPECT_EQ(run(backend_.adapter_state()), AdapterState::powered_on());
}

TEST_F(WorldWatchTest, PairingAndUnpairing) {
  // Adds earbuds and a device that is not earbuds in one edit; the wait covers only the earbuds'
  // pairing line.
  change(
      [](Json& w) {
        w["pairedDevices"].push_back(Json{{"address", "AC:80:0A:00:11:22"},
                                          {"name", "Galaxy Buds2 (1122)"},
                                          {"earbuds", Json{{"model", "buds2"}}}});
        w["pairedDevices"].push_back(
            Json{{"address", "00:1A:7D:DA:71:13"}, {"name", "Keyboard"}, {"uuids", Json::array({kSpp})}});
      },
      "AC:80:0A:00:11:22 paired");
  auto devices = run(backend_.paired_devices());
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 3u);
  // The new earbuds come second in the listing, after the pair that was already there, as in the
  // file.
  EXPECT_EQ((*devices)[1].name, "Galaxy Buds2 (1122)");
  EXPECT_EQ(buds_core::identify_model((*devices)[1].name, (*devices)[1].uuids),
            (buds_core::Identification{BudsModel::Buds2, buds_core::IdentificationSource::DeviceIdUuid}));
  // The installed world gains an earbuds object for the new address, which connect_link and
  // open_control then reach.
  ASSERT_NE(installed_->earbuds("AC:80:0A:00:11:22"), nullptr);

  // The new earbuds answer behind their channel.
  const auto id = *DeviceId::parse("AC:80:0A:00:11:22");
  EXPECT_TRUE(run(backend_.connect_link(id)).has_value());
  auto channel = run(backend_.open_control(id, {std::string(kControlServiceUuid), kSpp}));
  ASSERT_TRUE(channel.has_value()) << channel.error().message();

  // Renamed earbuds are paired again; removed ones are unpaired.
  change(
      [](Json& w) {
        // Renaming the first pair and erasing index 1 removes the Buds2 pair; the keyboard moves
        // to index 1 and stays paired.
        w["pairedDevices"][0]["name"] = "My Buds";
        w["pairedDevices"].erase(1);
      },
      "AC:80:0A:00:11:22 unpaired");
  devices = run(backend_.paired_devices());
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_NE(
      std::find_if(devices->begin(), devices->end(), [&](const auto& d) { return d.name == "My Buds"; }),
      devices->end());
  EXPECT_EQ(installed_->earbuds("AC:80:0A:00:11:22"), nullptr);
  EXPECT_EQ(installed_->earbuds(kAddress)->name(), "My Buds");
  // Reads the channel opened on the unpaired earbuds until it ends. A timeout leaves end empty and
  // fails the assertion, so the channel has to close.
  auto end = run(runtime::with_timeout(testing::kWait, channel->incoming.recv()));
  while (end && *end) end = run(runtime::with_timeout(testing::kWait, channel->incoming.recv()));
  ASSERT_TRUE(end.has_value());
}

// Audio changes made in the file reach the back end's subscribers, and the defaults follow the
// file unless the back end has set them since.
TEST_F(WorldWatchTest, AudioDevicesAndDefaultsChangedBySomeoneElse) {
  auto changes = audio_->subscribe();
  const auto usb = Json{
      {"uid", "USBHeadset"}, {"name", "USB Headset"}, {"transport", "usb"}, {"outputs", 1}, {"inputs", 1}};
  change([&](Json& w) { w["audioDevices"].push_back(usb); }, "audio device \"USBHeadset\" added");
  // Any notification will do; its contents are not checked.
  EXPECT_TRUE(run(runtime::with_timeout(testing::kWait, changes.recv())).has_value());
  auto uids = audio_uids();
  EXPECT_NE(std::find(uids.begin(), uids.end(), "USBHeadset"), uids.end());

  change(
      [](Json& w) {
        w["defaultOutput"] = "USBHeadset";
        w["defaultInput"] = "USBHeadset";
      },
      "default input");
  EXPECT_EQ(default_device(false), "USBHeadset");
  EXPECT_EQ(default_device(true), "USBHeadset");

  // Corvane moves the output back; an edit of something else leaves its choice alone.
  ASSERT_TRUE(run(audio_->set_default_device(false, "BuiltInSpeakerDevice")).has_value());
  change([](Json& w) { w["pairedDevices"][0]["earbuds"]["battery"]["case"] = 10; }, "battery");
  EXPECT_EQ(default_device(false), "BuiltInSpeakerDevice");

  // The headset is unplugged: the input default moves on as the system moves it.
  change(
      [](Json& w) {
        // Index 2 is the headset added earlier, after the two built-in devices.
        w["audioDevices"].erase(2);
        w["defaultOutput"] = "BuiltInSpeakerDevice";
        w["defaultInput"] = "BuiltInMicrophoneDevice";
      },
      "audio device \"USBHeadset\" removed");
  uids = audio_uids();
  EXPECT_EQ(std::find(uids.begin(), uids.end(), "USBHeadset"), uids.end());
  EXPECT_EQ(default_device(true), "BuiltInMicrophoneDevice");
}

// Three bad edits in turn; each warning names the file, and the installed world stays at the last
// good version.
TEST_F(WorldWatchTest, ABadEditLeavesTheWorldAsItWasWithOneWarning) {
  const auto before = installed_->world();
  // A file that does not read.
  rewrite("{\"adapter\": ");
  auto warning = log_->wait_for(Level::Warn, "not valid JSON");
  ASSERT_TRUE(warning.has_value());
  // The warning carries the path both as its file field and inside its message.
  EXPECT_EQ(warning->file, path_.string());
  EXPECT_NE(warning->message.find(path_.string()), std::string::npos);
  EXPECT_EQ(installed_->world(), before);

  // A value out of range; written again unchanged, it warns no more.
  earbuds_json()["battery"]["left"] = 101;
  rewrite();
  warning = log_->wait_for(
      Level::Warn, "pairedDevices[0].earbuds.battery.left: expected an integer from 0 to 100, found 101");
  ASSERT_TRUE(warning.has_value());
  EXPECT_NE(warning->message.find(path_.string()), std::string::npos);
  // Writing the same bad text again gives no second warning, which the final count of 3 checks.
  rewrite();
  // Puts 82 back in world_ only; the file keeps 101 until the next rewrite.
  earbuds_json()["battery"]["left"] = 82;

  // A change that cannot be made, with another that could: the earbuds' audio device as the
  // default while their link is down (it dropped since the file said it was up).
  change([](Json& w) { w["pairedDevices"][0]["connected"] = true; }, "link up");
  // Drops the link through the Bluetooth stack behind the watch, so the file still says connected
  // while the earbuds' audio device is gone.
  bt::stack().set_link(kAddress, false);
  world_["defaultOutput"] = earbuds_audio_uid(kAddress);
  earbuds_json()["battery"]["left"] = 5;
  // The default output cannot be applied, so the whole edit is refused, including the battery
  // change to 5.
  rewrite();
  warning = log_->wait_for(Level::Warn, "defaultOutput: no audio device");
  ASSERT_TRUE(warning.has_value());
  EXPECT_NE(warning->message.find(path_.string()), std::string::npos);
  EXPECT_EQ(earbuds_->state().battery.left, 82);
  EXPECT_EQ(default_device(false), "BuiltInSpeakerDevice");
  EXPECT_EQ(installed_->world().default_output, "BuiltInSpeakerDevice");

  // The next good version applies against the last good one; every problem warned once.
  world_["defaultOutput"] = "BuiltInSpeakerDevice";
  rewrite();
  ASSERT_TRUE(log_->wait_for(Level::Debug, "battery 82/78/64 -> 5/78/64"));
  EXPECT_EQ(earbuds_->state().battery.left, 5);
  EXPECT_EQ(log_->count(Level::Warn), 3u);
}

TEST_F(WorldWatchTest, RapidRewritesEndInTheLast) {
  // Four renames fall inside the debounce window; the test only requires 40 to be applied in the
  // end, not each value in between.
  for (const int left : {70, 60, 50, 40}) {
    earbuds_json()["battery"]["left"] = left;
    rewrite();
  }
  ASSERT_TRUE(log_->wait_for(Level::Debug, "-> 40/78/64"));
  // An editor's truncate-and-rewrite is read once it is done.
  earbuds_json()["battery"]["left"] = 30;
  // Two rounds of truncate-and-write. The half-written states never cause a warning, as the final
  // count of zero shows, and the last value, 20, is what gets applied.
  rewrite_in_place();
  earbuds_json()["battery"]["left"] = 20;
  rewrite_in_place();
  ASSERT_TRUE(log_->wait_for(Level::Debug, "-> 20/78/64"));
  EXPECT_EQ(earbuds_->state().battery.left, 20);
  EXPECT_EQ(installed_->world().paired_devices[0].earbuds->state.battery.left, 20);
  EXPECT_EQ(log_->count(Level::Warn), 0u);
}

TEST_F(WorldWatchTest, AFolderThatGoesEndsTheWatchWithAWarning) {
  // Removing the watched folder ends the watch with a warning that carries the file field, and the
  // earbuds' state is left as it was.
  std::filesystem::remove_all(dir_);
  const auto warning = log_->wait_for(Level::Warn, "its folder is gone");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->file, path_.string());
  // The world stays as it was.
  EXPECT_EQ(earbuds_->state().battery.left, 82);
}

}  // namespace
}  // namespace simulator
