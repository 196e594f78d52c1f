/*
 * Tests EarbudsProtocol, the simulated earbuds' side of the control channel. Each test builds one
 * for a model and an EarbudsState, feeds it frames through handle(), on_open() or set_state(), and
 * decodes the frames it returns with over_the_wire and as<T>. The Session helper pairs the earbuds
 * with a DeviceState so a test can follow a setting the way the computer does: encode it, record
 * it as pending with begin(), hand the frame to the earbuds, then apply each answer and read the
 * resolutions. The cases cover accepted, refused and replaced values, the extra noise-control
 * report after a listening-mode change, and the reports pushed when the simulated world changes.
 */
#include "simulator/earbuds_protocol.hpp"

#include <gtest/gtest.h>

#include <buds_core/capabilities.hpp>
#include <buds_core/commands.hpp>
#include <buds_core/state.hpp>
#include <vector>

#include "simulator/reports.hpp"
#include "wire.hpp"

namespace simulator {
namespace {

using buds_core::BudsModel;
using buds_core::DeviceState;
using buds_core::Frame;
using buds_core::ListeningMode;
using buds_core::ResolutionOutcome;
using buds_core::Setting;
using buds_core::StateField;
using namespace buds_core::messages;
using testing::as;
using testing::over_the_wire;

// Wraps a braced list of ids in a std::vector<std::uint8_t> so it can stand as one argument of
// EXPECT_EQ next to the vector of ids under test.
std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> list) { return list; }

// Starting state for most tests: batteries 90, 85 and 40, the same firmware on both earbuds,
// listening mode Anc at level 1. Later checks depend on these values, such as status.left == 90
// and the refused answers carrying {0x01}.
EarbudsState initial_state() {
  EarbudsState s;
  s.battery = {.left = 90, .right = 85, .case_ = 40};
  s.firmware = {.left = "R630XXU0AYE1", .right = "R630XXU0AYE1"};
  s.settings.listeningMode = ListeningMode::Anc;
  s.settings.ancLevel = 1;
  return s;
}

// The computer's side: sends settings as the service does and folds what comes back into its
// device state.
class Session {
 public:
  // The third EarbudsProtocol argument is true here; the opening test shows that with false no
  // extended status is sent on open. caps_ comes from the model, so encode() in send() and apply()
  // in receive() work from the same capabilities.
  explicit Session(BudsModel model, EarbudsState state = initial_state())
      : model_(model),
        caps_(buds_core::Capabilities::for_model(model)),
        earbuds_(model, std::move(state), true),
        device_(model) {}

  // Encodes, records as pending and hands the frame to the earbuds; returns their answer.
  std::vector<Frame> send(const Setting& setting) {
    // allowExperimental is on so that settings gated as experimental still encode; no touch
    // gestures are passed.
    const auto frame =
        buds_core::commands::encode(setting, caps_, {.allowExperimental = true, .touchGestures = {}});
    // A failed encoding is reported as a test failure and returns no frames, so callers that
    // ASSERT on the answer's size stop there and never index an empty answer.
    EXPECT_TRUE(frame.has_value()) << frame.error().message();
    if (!frame) return {};
    // begin() has to run before any answer is applied, because it records the setting and its
    // payload as pending, and that pending entry is what receive() resolves against.
    device_.begin(setting, frame->payload);
    // handle() returns every frame the earbuds answer with, in order, so tests can read the
    // acknowledgement as answer[0] and a following report as answer[1].
    return earbuds_.handle(*frame);
  }

  // Each frame is passed through over_the_wire for this model first, so DeviceState gets the same
  // parsed message the computer would receive.
  buds_core::ApplyResult receive(const Frame& frame) {
    return device_.apply(over_the_wire(frame, model_), caps_);
  }

  // The fields are public so that tests can reach the earbuds' state and the computer's pending
  // list directly.
  BudsModel model_;
  buds_core::Capabilities caps_;
  EarbudsProtocol earbuds_;
  DeviceState device_;
};

TEST(EarbudsProtocol, StatusRequestGetsTheFullStatus) {
  EarbudsProtocol earbuds(BudsModel::Buds3Pro, initial_state(), true);
  // A status request yields exactly one frame: the extended status built from the earbuds' state,
  // including the device code of their model.
  const auto answer = earbuds.handle(buds_core::commands::status_request());
  ASSERT_EQ(answer.size(), 1u);
  const auto status = as<ExtendedStatus>(over_the_wire(answer[0], BudsModel::Buds3Pro));
  EXPECT_EQ(status.left, 90);
  EXPECT_EQ(status.listeningMode, ListeningMode::Anc);
  EXPECT_EQ(status.deviceCode, device_code(BudsModel::Buds3Pro));
  // A frame whose id the protocol does not handle gets no answer at all, not even an
  // acknowledgement.
  EXPECT_TRUE(earbuds.handle(Frame{.payload = {0x01}, .id = 0x99}).empty());
}

TEST(EarbudsProtocol, OpeningAnnouncesStatusAndFirmwareWhereTheModelDoes) {
  // Reduces the frames to their ids, so the checks below compare only which messages are sent on
  // open and in what order.
  const auto ids = [](const std::vector<Frame>& frames) {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames) out.push_back(f.id);
    return out;
  };
  // With the flag true this model sends its extended status (id 0x61) and then its version info
  // (id 0x68).
  EXPECT_EQ(ids(EarbudsProtocol(BudsModel::Buds3Pro, initial_state(), true).on_open()), bytes({0x61, 0x68}));
  // Buds2 do not report their firmware.
  EXPECT_EQ(ids(EarbudsProtocol(BudsModel::Buds2, initial_state(), true).on_open()), bytes({0x61}));
  // With the flag false only the version info remains, so the flag alone decides whether the
  // status is sent on open.
  EXPECT_EQ(ids(EarbudsProtocol(BudsModel::Buds3Pro, initial_state(), false).on_open()), bytes({0x68}));
  auto no_firmware = initial_state();
  no_firmware.firmware = {};
  // With the flag false and the firmware reset to its default, opening sends nothing. The version
  // info therefore depends on the state holding firmware as well as on the model.
  EXPECT_TRUE(EarbudsProtocol(BudsModel::Buds4, no_firmware, false).on_open().empty());
}

// A change the earbuds take: acknowledged with the command's own payload (which confirms the
// pending setting) and carried by the next full status.
TEST(EarbudsProtocol, AcceptedSettingIsConfirmedAndReportedLater) {
  // One row per setting: the model that takes it, and the StateField that the later full status
  // must list as changed.
  struct Case {
    BudsModel model;
    Setting setting;
    StateField field;
  };
  const Case cases[] = {
      {BudsModel::Buds3Pro, Setting::listening_mode(ListeningMode::Ambient), StateField::ListeningMode},
      {BudsModel::Buds3Pro, Setting::anc_level(4), StateField::Settings},
      {BudsModel::Buds3Pro, Setting::equalizer(buds_core::EqualizerPreset::Soft), StateField::Equalizer},
      {BudsModel::Buds2, Setting::touch_lock(true), StateField::Settings},
      {BudsModel::Buds3,
       Setting::touch_hold({buds_core::TouchAction::Volume, buds_core::TouchAction::Spotify}),
       StateField::Settings},
      {BudsModel::Buds3Fe, Setting::noise_control_one_earbud(true), StateField::Settings},
      {BudsModel::Buds4, Setting::ambient_volume(2), StateField::Settings},
      {BudsModel::Buds4, Setting::ambient_custom({true, 1, 2, 0}), StateField::Settings},
      {BudsModel::Buds4, Setting::sidetone(true), StateField::Settings},
      {BudsModel::Buds4, Setting::ambient_during_calls(true), StateField::Settings},
      {BudsModel::Buds2, Setting::seamless_connection(false), StateField::Settings},
      {BudsModel::Buds4Pro, Setting::detect_conversations(true), StateField::Settings},
      {BudsModel::Buds4Pro, Setting::detect_conversations_duration(0), StateField::Settings},
  };
  for (const auto& c : cases) {
    // All rows share one loop, so each failure is labelled with the setting under test.
    SCOPED_TRACE(buds_core::debug_string(c.setting));
    Session session(c.model);
    // The computer learns the earbuds' settings first, as it does when the channel opens.
    (void)session.receive(reports::extended_status(c.model, session.earbuds_.state()));

    // The first answer frame must be an Ack whose id is the command id of the setting's key.
    const auto answer = session.send(c.setting);
    ASSERT_FALSE(answer.empty());
    const auto ack = as<Ack>(over_the_wire(answer[0], c.model));
    EXPECT_EQ(ack.id, buds_core::command_id_for(c.setting.key()));
    // The earbuds echo the command's own payload, so applying the Ack resolves the single pending
    // entry as Confirmed, raises no unexpectedAck and leaves nothing pending.
    const auto applied = session.receive(answer[0]);
    ASSERT_EQ(applied.resolutions.size(), 1u);
    EXPECT_EQ(applied.resolutions[0], (buds_core::Resolution{ResolutionOutcome::Confirmed, c.setting}));
    EXPECT_FALSE(applied.unexpectedAck);
    EXPECT_TRUE(session.device_.pending.empty());

    // A fresh state learns the new value from the next full status alone.
    DeviceState fresh(c.model);
    // A second DeviceState that never saw the Ack starts with the same setting pending. The {true,
    // {}} options give the same payload that Session's send() encoded.
    fresh.begin(c.setting, buds_core::commands::encode(c.setting, session.caps_, {true, {}})->payload);
    // The earbuds now hold the new value, so their status reply alone confirms the pending setting
    // and lists the row's field among those changed.
    const auto later = fresh.apply(
        over_the_wire(session.earbuds_.handle(buds_core::commands::status_request()).at(0), c.model),
        session.caps_);
    EXPECT_EQ(later.resolutions,
              (std::vector{buds_core::Resolution{ResolutionOutcome::Confirmed, c.setting}}));
    EXPECT_TRUE(std::ranges::find(later.changed, c.field) != later.changed.end());
  }
}

TEST(EarbudsProtocol, ListeningModeChangeAlsoSendsTheNoiseControlReport) {
  Session session(BudsModel::Buds3Pro);
  // The mode changes from Anc to Adaptive, so two frames come back: the Ack echoing payload 0x03,
  // then a NoiseControls report with the new mode. The earbuds then hold Adaptive, so the repeated
  // send below gets the Ack alone.
  const auto answer = session.send(Setting::listening_mode(ListeningMode::Adaptive));
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(as<Ack>(over_the_wire(answer[0], BudsModel::Buds3Pro)), (Ack{0x78, {0x03}}));
  EXPECT_EQ(as<NoiseControls>(over_the_wire(answer[1], BudsModel::Buds3Pro)).listeningMode,
            ListeningMode::Adaptive);
  // Setting the mode it already has changes nothing to report.
  EXPECT_EQ(session.send(Setting::listening_mode(ListeningMode::Adaptive)).size(), 1u);
}

// Earbuds that only confirm receipt: the acknowledgement settles nothing, the noise-control
// report that follows confirms the change.
TEST(EarbudsProtocol, ReceiptEarbudsConfirmThroughTheNoiseControlReport) {
  Session session(BudsModel::Buds4Pro);
  // This model only confirms receipt, so its Ack carries an empty payload.
  const auto answer = session.send(Setting::listening_mode(ListeningMode::Ambient));
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(as<Ack>(over_the_wire(answer[0], BudsModel::Buds4Pro)), (Ack{0x78, {}}));
  // An empty Ack resolves nothing, and the listening-mode setting stays pending.
  EXPECT_TRUE(session.receive(answer[0]).resolutions.empty());
  ASSERT_EQ(session.device_.pending.size(), 1u);
  // The NoiseControls report in answer[1] carries the mode the earbuds now hold, and that settles
  // the pending entry as Confirmed.
  const auto applied = session.receive(answer[1]);
  EXPECT_EQ(applied.resolutions,
            (std::vector{buds_core::Resolution{ResolutionOutcome::Confirmed,
                                               Setting::listening_mode(ListeningMode::Ambient)}}));
  EXPECT_EQ(session.earbuds_.state().settings.listeningMode, ListeningMode::Ambient);
}

// A value the model cannot take is answered with the value the earbuds keep.
TEST(EarbudsProtocol, RefusedSettingIsAnsweredWithTheCurrentValue) {
  {
    Session session(BudsModel::Buds4);  // no adaptive mode
    // The raw frame is handed to the earbuds directly rather than through send(), so nothing is
    // pending yet. The Ack carries {0x01}, the Anc mode the earbuds keep, in place of the 0x03
    // they were sent.
    const auto answer = session.earbuds_.handle(Frame{.payload = {0x03}, .id = 0x78});
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(as<Ack>(over_the_wire(answer[0], BudsModel::Buds4)), (Ack{0x78, {0x01}}));
    EXPECT_EQ(session.earbuds_.state().settings.listeningMode, ListeningMode::Anc);
    // The computer, had it asked for ambient, learns that anc stayed.
    session.device_.begin(Setting::listening_mode(ListeningMode::Ambient), {0x02});
    const auto applied = session.receive(answer[0]);
    EXPECT_EQ(applied.resolutions,
              (std::vector{buds_core::Resolution{ResolutionOutcome::OtherValue,
                                                 Setting::listening_mode(ListeningMode::Ambient)}}));
  }
  {
    Session session(BudsModel::Buds3Pro);  // five ANC levels
    // Level 5 is refused, and the answer carries the current level 1.
    const auto answer = session.earbuds_.handle(Frame{.payload = {0x05}, .id = 0x83});
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(as<Ack>(over_the_wire(answer[0], BudsModel::Buds3Pro)), (Ack{0x83, {0x01}}));
    session.device_.begin(Setting::anc_level(5), {0x05});
    // Unlike the listening-mode case above, this Ack does not resolve the pending level 5 as
    // OtherValue. It is flagged as unexpectedAck, and the earbuds stay at level 1.
    EXPECT_TRUE(session.receive(answer[0]).unexpectedAck);
    EXPECT_EQ(session.earbuds_.state().settings.ancLevel, 1);
  }
  {
    Session session(BudsModel::BudsPro);  // connection management only: no setting at all
    // Even a model that takes no setting acknowledges the command id, with a one-byte payload.
    const auto answer = session.earbuds_.handle(Frame{.payload = {0x02}, .id = 0x86});
    EXPECT_EQ(as<Ack>(over_the_wire(answer.at(0), BudsModel::BudsPro)), (Ack{0x86, {0x00}}));
  }
  {
    Session session(BudsModel::Buds3Pro);  // unreadable touch-lock payload
    // The two-byte touch-lock payload cannot be read; the answer is seven bytes of 1, the same
    // length as the payload sent in the next test.
    const auto answer = session.earbuds_.handle(Frame{.payload = {0x00, 1}, .id = 0x90});
    EXPECT_EQ(as<Ack>(over_the_wire(answer.at(0), BudsModel::Buds3Pro)), (Ack{0x90, {1, 1, 1, 1, 1, 1, 1}}));
  }
}

TEST(EarbudsProtocol, TouchLockKeepsTheGesturesItWasSent) {
  EarbudsProtocol earbuds(BudsModel::Buds3, initial_state(), true);
  (void)earbuds.handle(Frame{.payload = {0x00, 1, 0, 0, 1, 0, 1}, .id = 0x90});
  EXPECT_TRUE(earbuds.state().settings.touchLocked);
  EXPECT_EQ(earbuds.state().settings.touchGestures,
            (buds_core::TouchGestures{true, false, false, true, false, true}));
  // The full status carries both the lock and the gestures back, so they survive a round trip
  // through a status request.
  const auto status = as<ExtendedStatus>(
      over_the_wire(earbuds.handle(buds_core::commands::status_request()).at(0), BudsModel::Buds3));
  EXPECT_EQ(status.touchLocked, true);
  EXPECT_EQ(status.touchGestures, earbuds.state().settings.touchGestures);
}

TEST(EarbudsProtocol, WorldChangesAreReportedByKind) {
  const auto model = BudsModel::Buds3Pro;
  EarbudsProtocol earbuds(model, initial_state(), true);
  auto state = earbuds.state();
  // set_state() compares the new state with the one the earbuds hold. An identical state sends
  // nothing, and each edit below changes one kind and yields exactly one frame.
  EXPECT_TRUE(earbuds.set_state(state).empty());

  // Battery and charging changes go out as a Status message, not the extended one.
  state.battery.left = 12;
  state.charging.case_ = true;
  auto frames = earbuds.set_state(state);
  ASSERT_EQ(frames.size(), 1u);
  const auto status = as<Status>(over_the_wire(frames[0], model));
  EXPECT_EQ(status.left, 12);
  // Only charging.case_ was set, so only the third flag of Charging is true.
  EXPECT_EQ(status.charging, (buds_core::Charging{false, false, true}));

  state.settings.listeningMode = ListeningMode::Off;
  // A listening-mode change goes out as NoiseControls.
  frames = earbuds.set_state(state);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(as<NoiseControls>(over_the_wire(frames[0], model)).listeningMode, ListeningMode::Off);

  state.settings.equalizer = buds_core::EqualizerPreset::Clear;
  // An equalizer change goes out as the full ExtendedStatus.
  frames = earbuds.set_state(state);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(as<ExtendedStatus>(over_the_wire(frames[0], model)).equalizer, buds_core::EqualizerPreset::Clear);

  state.firmware.right = "R630XXU0AZA1";
  // A firmware change goes out as VersionInfo carrying the new string.
  frames = earbuds.set_state(state);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(as<VersionInfo>(over_the_wire(frames[0], model)).right, "R630XXU0AZA1");
}

// Earbuds set to apply another value than the one asked: the computer learns what they applied
// from the acknowledgement (and, for the listening mode, from the noise-control report).
TEST(EarbudsProtocol, AppliesInsteadAnswersWithTheValueApplied) {
  {
    Session session(BudsModel::Buds3Pro);
    // From here on, a listening-mode command is applied as Ambient, whatever mode it asks for.
    session.earbuds_.set_applies_instead({Setting::listening_mode(ListeningMode::Ambient)});
    const auto answer = session.send(Setting::listening_mode(ListeningMode::Adaptive));
    ASSERT_EQ(answer.size(), 2u);
    // The Ack carries 0x02, Ambient's payload, instead of the 0x03 that was asked. The pending
    // Adaptive therefore resolves as OtherValue, and the computer adopts Ambient.
    EXPECT_EQ(as<Ack>(over_the_wire(answer[0], BudsModel::Buds3Pro)), (Ack{0x78, {0x02}}));
    EXPECT_EQ(session.receive(answer[0]).resolutions,
              (std::vector{buds_core::Resolution{ResolutionOutcome::OtherValue,
                                                 Setting::listening_mode(ListeningMode::Adaptive)}}));
    EXPECT_EQ(session.device_.settings.listeningMode, ListeningMode::Ambient);
    EXPECT_EQ(as<NoiseControls>(over_the_wire(answer[1], BudsModel::Buds3Pro)).listeningMode,
              ListeningMode::Ambient);
    EXPECT_EQ(session.earbuds_.state().settings.listeningMode, ListeningMode::Ambient);
  }
  {
    // Receipt earbuds: only the noise-control report tells.
    Session session(BudsModel::Buds4Pro);
    session.earbuds_.set_applies_instead({Setting::listening_mode(ListeningMode::Off)});
    const auto answer = session.send(Setting::listening_mode(ListeningMode::Ambient));
    ASSERT_EQ(answer.size(), 2u);
    // The receipt model's Ack stays empty even when a replacement is applied, so only the
    // NoiseControls report in answer[1] shows that Off was applied.
    EXPECT_EQ(as<Ack>(over_the_wire(answer[0], BudsModel::Buds4Pro)), (Ack{0x78, {}}));
    EXPECT_EQ(as<NoiseControls>(over_the_wire(answer[1], BudsModel::Buds4Pro)).listeningMode,
              ListeningMode::Off);
  }
  {
    // Another kind: the acknowledgement does not fit, the full status shows the level applied;
    // kinds without a replacement are applied as asked.
    Session session(BudsModel::Buds3Pro);
    session.earbuds_.set_applies_instead({Setting::anc_level(3)});
    const auto answer = session.send(Setting::anc_level(4));
    ASSERT_EQ(answer.size(), 1u);
    // The replaced level travels in the Ack as {0x03}. As with a refused level, this flags
    // unexpectedAck rather than resolving the pending level 4.
    EXPECT_EQ(as<Ack>(over_the_wire(answer[0], BudsModel::Buds3Pro)), (Ack{0x83, {0x03}}));
    EXPECT_TRUE(session.receive(answer[0]).unexpectedAck);
    EXPECT_EQ(session.earbuds_.state().settings.ancLevel, 3);
    // The only replacement configured is for the ANC level, so an equalizer change is applied as
    // asked and its Ack confirms it.
    const auto other = session.send(Setting::equalizer(buds_core::EqualizerPreset::Clear));
    EXPECT_EQ(session.receive(other.at(0)).resolutions,
              (std::vector{buds_core::Resolution{ResolutionOutcome::Confirmed,
                                                 Setting::equalizer(buds_core::EqualizerPreset::Clear)}}));
  }
  {
    // A replacement the model cannot take leaves the asked value to the usual rules.
    Session session(BudsModel::Buds4);  // no adaptive mode
    session.earbuds_.set_applies_instead({Setting::listening_mode(ListeningMode::Adaptive)});
    const auto answer = session.send(Setting::listening_mode(ListeningMode::Ambient));
    // This model cannot take Adaptive, so the replacement is skipped, and the requested Ambient is
    // acknowledged with its own payload 0x02.
    EXPECT_EQ(as<Ack>(over_the_wire(answer.at(0), BudsModel::Buds4)), (Ack{0x78, {0x02}}));
  }
}

TEST(EarbudsProtocol, AnotherDeviceCodeIsReportedInTheFullStatus) {
  EarbudsProtocol earbuds(BudsModel::Buds4, initial_state(), true);
  // With the flag true, the first frame on open is the extended status, which at first carries the
  // model's own device code.
  const auto own = as<ExtendedStatus>(over_the_wire(earbuds.on_open().at(0), BudsModel::Buds4));
  EXPECT_EQ(own.deviceCode, device_code(BudsModel::Buds4));
  // set_device_code changes only the code reported in the status. The battery values stay, as the
  // comparison of left shows.
  earbuds.set_device_code(device_code(BudsModel::Buds4Pro));
  const auto other = as<ExtendedStatus>(over_the_wire(earbuds.on_open().at(0), BudsModel::Buds4));
  EXPECT_EQ(other.deviceCode, device_code(BudsModel::Buds4Pro));
  EXPECT_EQ(other.left, own.left);
}

}  // namespace
}  // namespace simulator
