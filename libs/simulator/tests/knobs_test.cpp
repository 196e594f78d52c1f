// The knobs that make the simulated world misbehave as real earbuds and systems sometimes do:
// read from the world file and set from a test.
#include <gtest/gtest.h>

#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <buds_core/commands.hpp>
#include <buds_core/models.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "computer.hpp"
#include "simulator/install.hpp"
#include "simulator/reports.hpp"
#include "simulator/world.hpp"
#include "wire.hpp"

namespace simulator {
namespace {

using buds_core::BudsModel;
using buds_core::IdentificationSource;
using buds_core::ListeningMode;
using buds_core::Setting;
using namespace buds_core::messages;
using testing::as;
using testing::Computer;
using testing::LoopThread;
namespace bt = buds_bluetooth::platform;
namespace audio = buds_audio::coreaudio;

// Address of the single paired earbuds that KnobsTest::install creates, and which every fixture
// test looks up.
constexpr const char* kKnobbedAddress = "AC:80:0A:12:34:56";

TEST(WorldKnobs, AreReadFromTheWorldFile) {
  // The first device sets every knob and the second sets none, so the test checks both the parsed
  // values and their defaults.
  const auto world = parse_world(R"json({"pairedDevices": [
    {"address": "AC:80:0A:12:34:56", "name": "Galaxy Buds4 (3456)", "linkUnderReported": true,
     "earbuds": {"model": "buds4Pro", "silent": true, "controlUuidOnly": true, "deviceCode": 355,
                 "appliesInstead": {"listeningMode": "ambient", "ancLevel": 1}}},
    {"address": "AC:80:0A:12:34:57", "name": "Galaxy Buds3", "earbuds": {"model": "buds3"}}]})json");
  ASSERT_TRUE(world.has_value()) << world.error().message;
  const auto& knobbed = world->paired_devices[0];
  EXPECT_TRUE(knobbed.link_under_reported);
  ASSERT_TRUE(knobbed.earbuds.has_value());
  EXPECT_TRUE(knobbed.earbuds->silent);
  EXPECT_TRUE(knobbed.earbuds->control_uuid_only);
  EXPECT_EQ(knobbed.earbuds->device_code, 355);
  // The appliesInstead object becomes a list of settings in the order of its keys: listening mode,
  // then ANC level.
  EXPECT_EQ(knobbed.earbuds->applies_instead,
            (std::vector{Setting::listening_mode(ListeningMode::Ambient), Setting::anc_level(1)}));

  const auto& plain = world->paired_devices[1];
  EXPECT_FALSE(plain.link_under_reported);
  ASSERT_TRUE(plain.earbuds.has_value());
  EXPECT_FALSE(plain.earbuds->silent);
  EXPECT_FALSE(plain.earbuds->control_uuid_only);
  EXPECT_EQ(plain.earbuds->device_code, std::nullopt);
  EXPECT_TRUE(plain.earbuds->applies_instead.empty());
}

TEST(WorldKnobs, BadKnobsGiveClearErrors) {
  // Each row's earbuds text is spliced into an object whose model is buds3Pro; the ancLevel row
  // depends on that model's range.
  const struct {
    const char* earbuds;
    const char* error;
  } cases[] = {
      {R"("silent": 1)", "pairedDevices[0].earbuds.silent: expected true or false, found number"},
      {R"("controlUuidOnly": null)",
       "pairedDevices[0].earbuds.controlUuidOnly: expected true or false, found null"},
      {R"("deviceCode": 65536)",
       "pairedDevices[0].earbuds.deviceCode: expected an integer from 0 to 65535, found 65536"},
      {R"("deviceCode": "0x0167")",
       "pairedDevices[0].earbuds.deviceCode: expected an integer from 0 to 65535, found string"},
      {R"("appliesInstead": {"volume": 3})", "pairedDevices[0].earbuds.appliesInstead: unknown key `volume`"},
      {R"("appliesInstead": {"ancLevel": 5})",
       "pairedDevices[0].earbuds.appliesInstead.ancLevel: buds3Pro earbuds do not take this value"},
      {R"("appliesInstead": {"listeningMode": "loud"})",
       "pairedDevices[0].earbuds.appliesInstead.listeningMode: "},
      {R"("appliesInstead": [])", "pairedDevices[0].earbuds.appliesInstead: expected an object, found array"},
  };
  for (const auto& c : cases) {
    const auto text = std::string(R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x",)") +
                      R"( "earbuds": {"model": "buds3Pro", )" + c.earbuds + "}}]}";
    SCOPED_TRACE(text);
    const auto world = parse_world(text);
    ASSERT_FALSE(world.has_value());
    const std::string_view expected = c.error;
    // An expected message ending in ": " is checked only as a prefix, because the rest of that
    // error is not fixed by the test.
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(world.error().message.starts_with(expected)) << world.error().message;
    } else {
      EXPECT_EQ(world.error().message, expected);
    }
  }
  // Knobs outside the earbuds object are checked as well: the device's linkUnderReported flag and
  // the adapter's query count, whose range is 0 to 4294967295.
  const auto world = parse_world(
      R"({"pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "x", "linkUnderReported": "yes"}]})");
  ASSERT_FALSE(world.has_value());
  EXPECT_EQ(world.error().message,
            "pairedDevices[0].linkUnderReported: expected true or false, found string");
  const auto held = parse_world(R"({"adapter": {"pairedQueriesAnswered": -1}})");
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().message,
            "adapter.pairedQueriesAnswered: expected an integer from 0 to 4294967295, found -1");
}

class KnobsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    installed_.reset();
    bt::stack().reset();
    audio::control::reset();
  }

  // One pair of earbuds at kKnobbedAddress, named for `named` but being `model`.
  void install(BudsModel model, const std::string& name, bool connected = false,
               bool link_under_reported = false) {
    EarbudsConfig earbuds;
    earbuds.model = model;
    // Fixed battery levels of 50, 60 and 70 differ from the default world's, so reports can be
    // traced to this install.
    earbuds.state.battery = {.left = 50, .right = 60, .case_ = 70};
    World world;
    world.paired_devices.push_back(PairedDeviceSpec{.address = kKnobbedAddress,
                                                    .name = name,
                                                    .connected = connected,
                                                    .uuids = {},
                                                    .earbuds = earbuds,
                                                    .link_under_reported = link_under_reported});
    // Only the built-in audio devices are installed, and the speaker is the output default.
    world.audio_devices = built_in_audio_devices();
    world.default_output = "BuiltInSpeakerDevice";
    auto installed = install_world(world);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    installed_ = std::move(*installed);
    bt::stack().set_timing(testing::short_timing());
    // earbuds_ is shared with the installed world, so knobs set on it through the setters act on
    // the earbuds the computer talks to.
    earbuds_ = installed_->earbuds(kKnobbedAddress);
    ASSERT_NE(earbuds_, nullptr);
    computer_ = std::make_shared<Computer>(loop_, false);
  }

  // How the computer identifies the paired device from the UUIDs the stand-in offers (of those
  // the test's models could publish).
  static std::optional<buds_core::Identification> identified() {
    // An address missing from the stack gives no identification at all.
    const auto device = bt::stack().device(kKnobbedAddress);
    if (!device) return std::nullopt;
    std::vector<std::string> uuids;
    // Only these four UUIDs are probed; those the device has a service record for are passed, with
    // its name, to identify_model.
    for (const auto& text : {std::string(kControlServiceUuid), vendor_uuid(BudsModel::Buds3Pro),
                             vendor_uuid(BudsModel::Buds4), vendor_uuid(BudsModel::Buds4Pro)}) {
      if (device->service_record_for_uuid(*bt::SdpUuid::parse(text))) uuids.push_back(text);
    }
    return buds_core::identify_model(device->name().value_or(""), uuids);
  }

  LoopThread loop_;
  std::unique_ptr<InstalledWorld> installed_;
  std::shared_ptr<SimulatedEarbuds> earbuds_;
  std::shared_ptr<Computer> computer_;
};

TEST_F(KnobsTest, SilentEarbudsOpenTheChannelButNeverAnswer) {
  install(BudsModel::Buds3Pro, "Galaxy Buds3 Pro (3456)");
  // Silence is set before the channel opens, so even the status that opening would bring does not
  // arrive.
  earbuds_->set_silent(true);
  ASSERT_TRUE(computer_->open(kKnobbedAddress, 2));
  ASSERT_TRUE(computer_->write(buds_core::commands::status_request()));
  // The battery changes while the earbuds are silent, so that change sends the computer nothing
  // either.
  earbuds_->set_battery({.left = 10, .right = 10, .case_ = 10});
  // The request reached them; nothing came back.
  EXPECT_EQ(earbuds_->received_frames().size(), 1u);
  EXPECT_EQ(computer_->waiting(), 0u);

  earbuds_->set_silent(false);
  // Once the earbuds speak again, the next request is answered, with the battery set while they
  // were silent.
  ASSERT_TRUE(computer_->write(buds_core::commands::status_request()));
  const auto frame = computer_->next();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(as<ExtendedStatus>(buds_core::messages::parse(*frame, BudsModel::Buds3Pro)).left, 10);
}

TEST_F(KnobsTest, EarbudsPublishingOnlyTheControlUuidAreKnownByName) {
  install(BudsModel::Buds3Pro, "Galaxy Buds3 Pro (3456)");
  // With every UUID published, the model comes from the device-id UUID.
  EXPECT_EQ(identified(),
            (buds_core::Identification{BudsModel::Buds3Pro, IdentificationSource::DeviceIdUuid}));
  // With only the control UUID published, identification falls back to the name.
  earbuds_->set_control_uuid_only(true);
  EXPECT_EQ(earbuds_->service_uuids(), std::vector<std::string>{std::string(kControlServiceUuid)});
  EXPECT_EQ(identified(), (buds_core::Identification{BudsModel::Buds3Pro, IdentificationSource::Name}));
  // The control channel is still found and speaks.
  ASSERT_TRUE(computer_->open(kKnobbedAddress, 2));
  EXPECT_TRUE(computer_->next().has_value());
}

TEST_F(KnobsTest, EarbudsClaimingAnotherModelThanTheirName) {
  install(BudsModel::Buds4, "Galaxy Buds4 (3456)");
  // The reported device code decides which vendor UUID is published, so identification by UUID
  // names the other model.
  earbuds_->set_device_code(device_code(BudsModel::Buds4Pro));
  EXPECT_EQ(identified(),
            (buds_core::Identification{BudsModel::Buds4Pro, IdentificationSource::DeviceIdUuid}));
  // With the control UUID alone the name decides, and the full status names the other model.
  earbuds_->set_control_uuid_only(true);
  EXPECT_EQ(identified(), (buds_core::Identification{BudsModel::Buds4, IdentificationSource::Name}));
  ASSERT_TRUE(computer_->open(kKnobbedAddress, 2));
  const auto frame = computer_->next();
  ASSERT_TRUE(frame.has_value());
  // The status is parsed as the named model, yet its device code maps back to the other model.
  const auto status = as<ExtendedStatus>(buds_core::messages::parse(*frame, BudsModel::Buds4));
  ASSERT_TRUE(status.deviceCode.has_value());
  EXPECT_EQ(buds_core::model_from_device_code(*status.deviceCode), BudsModel::Buds4Pro);
}

TEST_F(KnobsTest, EarbudsApplyAnotherValueThanAsked) {
  install(BudsModel::Buds3Pro, "Galaxy Buds3 Pro (3456)");
  earbuds_->set_applies_instead({Setting::listening_mode(ListeningMode::Ambient)});
  ASSERT_TRUE(computer_->open(kKnobbedAddress, 2));
  ASSERT_TRUE(computer_->next().has_value());  // the full status
  const auto command = buds_core::commands::encode(Setting::listening_mode(ListeningMode::Anc),
                                                   buds_core::Capabilities::for_model(BudsModel::Buds3Pro),
                                                   {.allowExperimental = true, .touchGestures = {}});
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(computer_->write(*command));
  const auto ack = computer_->next();
  ASSERT_TRUE(ack.has_value());
  // The computer asked for Anc, and the Ack carries 0x02 because the earbuds applied Ambient.
  EXPECT_EQ(as<Ack>(buds_core::messages::parse(*ack, BudsModel::Buds3Pro)), (Ack{0x78, {0x02}}));
  EXPECT_EQ(earbuds_->state().settings.listeningMode, ListeningMode::Ambient);
}

TEST_F(KnobsTest, UnderReportedLinkIsUpWhileTheSystemSaysItIsDown) {
  // The device starts connected with its link under-reported, so the stack says it is down while
  // the link is up.
  install(BudsModel::Buds3Pro, "Galaxy Buds3 Pro (3456)", true, true);
  const auto device = bt::stack().device(kKnobbedAddress);
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->is_connected());
  // The link is there: the earbuds' audio device is, and the channel opens without a page.
  const auto uid = earbuds_audio_uid(kKnobbedAddress);
  const auto devices = audio::control::devices();
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == uid; }));
  // Because the link is already up, opening the connection succeeds without paging.
  EXPECT_EQ(device->open_connection(), bt::io_return::success);
  // set_link_under_reported is static and keyed by address. Turning it off shows the link as
  // connected, and turning it on again hides it.
  InstalledWorld::set_link_under_reported(kKnobbedAddress, false);
  EXPECT_TRUE(device->is_connected());
  InstalledWorld::set_link_under_reported(kKnobbedAddress, true);
  EXPECT_FALSE(device->is_connected());
}

// A held query of the paired devices waits until a world edit lets it go; meanwhile the Bluetooth
// thread runs on, and a listing it makes then is answered at once, ahead of the held one.
TEST_F(KnobsTest, HeldPairedDeviceQueriesWaitForTheWorldToLetThemGo) {
  // pairedQueriesAnswered 0 makes every paired-device query wait for its turn to be released.
  auto world = parse_world(R"json({"adapter": {"pairedQueriesAnswered": 0},
    "pairedDevices": [{"address": "AC:80:0A:12:34:56", "name": "Galaxy Buds3", "earbuds": {"model": "buds3"}}]})json");
  ASSERT_TRUE(world.has_value()) << world.error().message;
  EXPECT_EQ(world->adapter.paired_queries_answered, 0u);
  auto installed = install_world(*world);
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  installed_ = std::move(*installed);

  std::mutex mutex;
  std::vector<std::string> answered;
  const auto note = [&](std::string who) {
    std::lock_guard lock(mutex);
    answered.push_back(std::move(who));
  };
  const auto answers = [&] {
    std::lock_guard lock(mutex);
    return answered;
  };
  // Polls for the n-th answer every millisecond, up to 10,000 times, and reports whether it
  // arrived.
  const auto wait_for = [&](std::size_t n) {
    for (int i = 0; i < 10'000 && answers().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return answers().size() >= n;
  };

  // The first query, on a thread running its run loop, is held (turn 1).
  std::promise<std::size_t> held_listing;
  loop_.run([&] {
    // perform queues the listing on the loop, so this task returns at once and the loop's first
    // query becomes turn 1.
    bt::RunLoop::current()->perform([&] {
      const auto devices = bt::stack().paired_devices();
      note("held on the loop");
      held_listing.set_value(devices.size());
    });
    return 0;
  });
  // The loop runs on: a query it makes now is answered at once.
  EXPECT_EQ(loop_.run([&] {
    const auto devices = bt::stack().paired_devices();
    note("made on the loop meanwhile");
    return devices.size();
  }),
            1u);
  // A query of another thread takes the next turn and is held as well.
  std::jthread other([&] {
    (void)bt::stack().paired_devices();
    note("other thread");
  });

  // Raising the count to 1 releases only turn 1, the loop's held query. The other thread's query
  // stays held, so two answers are expected, the one made meanwhile coming first.
  world->adapter.paired_queries_answered = 1;
  ASSERT_TRUE(installed_->apply(*world).has_value());
  EXPECT_EQ(held_listing.get_future().get(), 1u);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(answers(), (std::vector<std::string>{"made on the loop meanwhile", "held on the loop"}));

  // Clearing the count answers all queries. apply() returns one line for each change it made, and
  // here there is a single line.
  world->adapter.paired_queries_answered.reset();
  const auto made = installed_->apply(*world);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, std::vector<std::string>{"paired-device queries answered: all"});
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(answers().back(), "other thread");
}

}  // namespace
}  // namespace simulator
