/*
 * Exercises DeviceState, which folds decoded device messages into stored battery, settings,
 * firmware and model data, and settles settings that were sent but not yet confirmed. Each test
 * queues requests with begin and feeds messages through apply with the model's Capabilities. It
 * then checks the returned ApplyResult: the changed StateFields, the Resolutions of pending
 * settings, and whether an acknowledgement was unexpected. Pending settings are held one per kind
 * in send order: begin replaces an earlier request of the same kind, withdraw removes one, and
 * extended status reports, noise reports and matching acknowledgements settle them. StateFields,
 * an ordered list without repeats, is also checked on its own.
 */
#include "buds_core/state.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "hex.hpp"

namespace buds_core {
namespace {

using testing::hex;
using F = StateField;
using Changed = StateFields;

// Builds an extended status carrying battery, placements, listening mode, equalizer, touch lock
// and touch hold; tests copy it and then set or clear single fields to see which stored values
// follow.
messages::ExtendedStatus full_status() {
  return messages::ExtendedStatus{
      .left = 80,
      .right = 70,
      .case_ = 60,
      .placementLeft = Placement::Wearing,
      .placementRight = Placement::Wearing,
      .listeningMode = ListeningMode::Anc,
      .equalizer = EqualizerPreset::Normal,
      .touchLocked = false,
      .touchHold = TouchHoldPair{TouchAction::NoiseControl, TouchAction::NoiseControl},
  };
}

// Builds a plain status with fixed earbud levels and placements; only the case level varies, and
// std::nullopt models a report that carries no case level.
messages::Status status(std::optional<std::uint8_t> case_level) {
  return messages::Status{.left = 80,
                          .right = 70,
                          .case_ = case_level,
                          .placementLeft = Placement::Wearing,
                          .placementRight = Placement::Wearing};
}

// Wraps an acknowledgement: the id names the setting kind, and the data is the echo compared with
// the pending payload.
messages::Ack ack(std::uint8_t id, std::vector<std::uint8_t> data) {
  return messages::Ack{id, std::move(data)};
}

// Fixture pairing a DeviceState with the Capabilities of the same model, so every apply call sees
// consistent model rules; the default model is Buds4.
class DeviceStateTest : public ::testing::Test {
 protected:
  explicit DeviceStateTest(BudsModel model = BudsModel::Buds4)
      : caps(Capabilities::for_model(model)), state(model) {}

  ApplyResult apply(const Message& message) { return state.apply(message, caps); }

  Capabilities caps;
  DeviceState state;
};

TEST_F(DeviceStateTest, StartsEmpty) {
  EXPECT_EQ(state.model, BudsModel::Buds4);
  EXPECT_EQ(state.battery, BatteryState{});
  EXPECT_EQ(state.settings, DeviceSettings{});
  EXPECT_TRUE(state.pending.empty());
  EXPECT_FALSE(state.firmware || state.synchronized || state.reportedModel);
}

TEST_F(DeviceStateTest, FirstExtendedStatusSynchronizesAndConfirmsPending) {
  state.begin(Setting::equalizer(EqualizerPreset::Normal), hex("00"));
  state.begin(Setting::sidetone(true), hex("01"));
  // The report's equalizer equals the pending one, so that request is confirmed; sidetone is not
  // in the report, so it stays pending. As the first extended status, it also sets Synchronized.
  const auto result = apply(full_status());
  EXPECT_EQ(result.changed,
            (Changed{F::Battery, F::ListeningMode, F::Equalizer, F::Settings, F::Synchronized, F::Pending}));
  EXPECT_EQ(
      result.resolutions,
      (std::vector<Resolution>{{ResolutionOutcome::Confirmed, Setting::equalizer(EqualizerPreset::Normal)}}));
  EXPECT_FALSE(result.unexpectedAck);
  EXPECT_TRUE(state.synchronized);
  EXPECT_EQ(state.settings.touchHold, (TouchHoldPair{TouchAction::NoiseControl, TouchAction::NoiseControl}));
  ASSERT_EQ(state.pending.size(), 1U);
  EXPECT_EQ(state.pending[0].setting, Setting::sidetone(true));

  // A second identical report changes and settles nothing, so the whole result equals an empty
  // ApplyResult.
  EXPECT_EQ(apply(full_status()), ApplyResult{});
}

TEST_F(DeviceStateTest, ExtendedStatusKeepsSettingsItDoesNotCarry) {
  auto first = full_status();
  first.sidetone = true;
  first.ancLevel = 2;
  (void)apply(first);
  auto second = full_status();
  second.listeningMode.reset();
  // A report lacking listening mode, sidetone and ANC level keeps all three stored values and
  // reports no change.
  const auto result = apply(second);
  EXPECT_EQ(result.changed, Changed{});
  EXPECT_EQ(state.settings.sidetone, true);
  EXPECT_EQ(state.settings.ancLevel, 2);
  EXPECT_EQ(state.settings.listeningMode, ListeningMode::Anc);

  second.equalizer = EqualizerPreset::Soft;
  second.touchGestures = TouchGestures{};
  // The new equalizer and the newly present touch gestures together yield Equalizer and Settings.
  EXPECT_EQ(apply(second).changed, (Changed{F::Equalizer, F::Settings}));
}

TEST_F(DeviceStateTest, StatusWithoutCaseLevelKeepsTheOldOne) {
  EXPECT_EQ(apply(status(60)).changed, Changed{F::Battery});
  EXPECT_EQ(state.battery.case_, 60);
  EXPECT_TRUE(state.battery.caseIsCurrent);

  // Only caseIsCurrent flips, which is a battery change on its own.
  EXPECT_EQ(apply(status(std::nullopt)).changed, Changed{F::Battery});
  EXPECT_EQ(state.battery.case_, 60);
  EXPECT_FALSE(state.battery.caseIsCurrent);
  // Repeating the same report without a case level is a no-op, since the level and flag already
  // match.
  EXPECT_EQ(apply(status(std::nullopt)).changed, Changed{});

  // Absent levels and charging replace present ones.
  auto next = status(std::nullopt);
  next.left.reset();
  // Unlike the case level, a missing left level clears the stored one instead of being kept.
  EXPECT_EQ(apply(next).changed, Changed{F::Battery});
  EXPECT_EQ(state.battery.left, std::nullopt);
  // Plain status reports never set synchronized; the first test shows the extended one does.
  EXPECT_FALSE(state.synchronized);
}

TEST_F(DeviceStateTest, ChargingAndPlacementsFollowEachReport) {
  auto charging = status(50);
  // Charging flags and placements come only from the latest report, so the later status without
  // charging clears it to std::nullopt and restores the Wearing placement it carries.
  charging.charging = Charging{true, false, true};
  charging.placementLeft = Placement::InCase;
  (void)apply(charging);
  EXPECT_EQ(state.battery.charging, (Charging{true, false, true}));
  EXPECT_EQ(state.battery.placementLeft, Placement::InCase);
  (void)apply(status(50));
  EXPECT_EQ(state.battery.charging, std::nullopt);
  EXPECT_EQ(state.battery.placementLeft, Placement::Wearing);
}

TEST_F(DeviceStateTest, StatusNeverConfirmsButNoiseReportDoes) {
  (void)apply(full_status());  // listening mode anc
  // The requested mode already equals the stored one, yet a plain status still leaves the request
  // pending.
  state.begin(Setting::listening_mode(ListeningMode::Anc), hex("01"));
  const auto by_status = apply(status(60));
  EXPECT_TRUE(by_status.resolutions.empty());
  EXPECT_EQ(state.pending.size(), 1U);

  // The mode is already stored: the only change is the settled pending setting.
  const auto by_noise = apply(messages::NoiseControls{ListeningMode::Anc});
  EXPECT_EQ(by_noise.changed, Changed{F::Pending});
  EXPECT_EQ(
      by_noise.resolutions,
      (std::vector<Resolution>{{ResolutionOutcome::Confirmed, Setting::listening_mode(ListeningMode::Anc)}}));
  EXPECT_TRUE(state.pending.empty());
}

TEST_F(DeviceStateTest, NoiseReportStoresModeAndRechecks) {
  state.begin(Setting::listening_mode(ListeningMode::Ambient), hex("02"));
  // The noise report stores Off while Ambient is pending; the request stays because the reported
  // mode differs.
  EXPECT_EQ(apply(messages::NoiseControls{ListeningMode::Off}).changed, Changed{F::ListeningMode});
  EXPECT_EQ(state.pending.size(), 1U);
  EXPECT_EQ(apply(messages::NoiseControls{ListeningMode::Ambient}).changed,
            (Changed{F::ListeningMode, F::Pending}));
  // A noise report with no mode is ignored entirely and keeps the stored Ambient.
  EXPECT_EQ(apply(messages::NoiseControls{}), ApplyResult{});
  EXPECT_EQ(state.settings.listeningMode, ListeningMode::Ambient);
}

// One row of the table-driven listening-mode acknowledgement test: the model, the echoed data, and
// the expected changes, resolutions, unexpected flag, stored mode and whether the request is still
// pending.
struct AckCase {
  const char* name;
  BudsModel model;
  std::vector<std::uint8_t> data;
  Changed changed;
  std::vector<Resolution> resolutions;
  bool unexpected;
  std::optional<ListeningMode> mode_after;
  bool still_pending;
  // The mode stored before the acknowledgement arrives.
  std::optional<ListeningMode> mode_before{};
};

// Each row starts a fresh state with an ANC request sent as 01, then feeds one acknowledgement
// with id 0x78. For Buds4 the first data byte is read as the applied mode and trailing bytes are
// ignored. A different mode settles the request as OtherValue and stores the applied mode; missing
// or out-of-range data is flagged unexpected and keeps the request. For Buds4Pro the
// acknowledgement is only a receipt: nothing changes, settles or is flagged.
TEST(DeviceStateAck, ListeningModeAcknowledgements) {
  const auto anc = Setting::listening_mode(ListeningMode::Anc);
  const AckCase cases[] = {
      {"exact",
       BudsModel::Buds4,
       hex("01"),
       {F::ListeningMode, F::Pending},
       {{ResolutionOutcome::Confirmed, anc}},
       false,
       ListeningMode::Anc,
       false},
      {"longer_data",
       BudsModel::Buds4,
       hex("01 05"),
       {F::ListeningMode, F::Pending},
       {{ResolutionOutcome::Confirmed, anc}},
       false,
       ListeningMode::Anc,
       false},
      {"other_mode",
       BudsModel::Buds4,
       hex("02"),
       {F::ListeningMode, F::Pending},
       {{ResolutionOutcome::OtherValue, anc}},
       false,
       ListeningMode::Ambient,
       false},
      // The applied mode is already the stored one: only the pending list changes.
      {"other_mode_already_stored",
       BudsModel::Buds4,
       hex("02"),
       {F::Pending},
       {{ResolutionOutcome::OtherValue, anc}},
       false,
       ListeningMode::Ambient,
       false,
       ListeningMode::Ambient},
      {"mode_out_of_range", BudsModel::Buds4, hex("07"), {}, {}, true, std::nullopt, true},
      {"no_data", BudsModel::Buds4, {}, {}, {}, true, std::nullopt, true},
      {"receipt_exact", BudsModel::Buds4Pro, hex("01"), {}, {}, false, std::nullopt, true},
      {"receipt_other", BudsModel::Buds4Pro, hex("02"), {}, {}, false, std::nullopt, true},
      {"receipt_empty", BudsModel::Buds4Pro, {}, {}, {}, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    DeviceState state(c.model);
    // Set before the request so rows can check whether the applied mode counts as a ListeningMode
    // change; by default the stored mode starts empty.
    state.settings.listeningMode = c.mode_before;
    state.begin(anc, hex("01"));
    const auto result = state.apply(ack(0x78, c.data), Capabilities::for_model(c.model));
    EXPECT_EQ(result.changed, c.changed) << c.name;
    EXPECT_EQ(result.resolutions, c.resolutions) << c.name;
    EXPECT_EQ(result.unexpectedAck, c.unexpected) << c.name;
    EXPECT_EQ(state.settings.listeningMode, c.mode_after) << c.name;
    EXPECT_EQ(state.pending.size(), c.still_pending ? 1U : 0U) << c.name;
  }
}

TEST_F(DeviceStateTest, OtherKindsConfirmOnlyWithTheirWholePayload) {
  state.begin(Setting::equalizer(EqualizerPreset::Dynamic), hex("03"));
  // An echo that differs from the pending equalizer payload is flagged unexpected and leaves the
  // state and the pending list untouched.
  auto result = apply(ack(0x86, hex("04")));
  EXPECT_TRUE(result.unexpectedAck);
  EXPECT_EQ(result.changed, Changed{});
  EXPECT_EQ(state.pending.size(), 1U);

  result = apply(ack(0x86, hex("03")));
  EXPECT_EQ(result.changed, (Changed{F::Equalizer, F::Pending}));
  EXPECT_EQ(state.settings.equalizer, EqualizerPreset::Dynamic);

  // A seven-byte touch-lock payload is not confirmed by a shorter echo.
  state.begin(Setting::touch_lock(true), hex("00 01 01 01 01 01 01"));
  result = apply(ack(0x90, hex("00 01 01")));
  EXPECT_TRUE(result.unexpectedAck);
  result = apply(ack(0x90, hex("00 01 01 01 01 01 01")));
  // The confirmed touch lock is reported under the shared Settings field, not one of its own.
  EXPECT_EQ(result.changed, (Changed{F::Settings, F::Pending}));
  EXPECT_EQ(state.settings.touchLocked, true);

  // Confirming a value already stored reports only the pending change.
  state.begin(Setting::touch_lock(true), hex("00 01 01 01 01 01 01"));
  EXPECT_EQ(apply(ack(0x90, hex("00 01 01 01 01 01 01"))).changed, Changed{F::Pending});
}

TEST_F(DeviceStateTest, AcknowledgementsWithoutPendingChangeNothing) {
  state.begin(Setting::sidetone(true), hex("01"));
  // With only sidetone pending, acknowledgements whose id does not name the sidetone kind return
  // an empty result without setting unexpectedAck, and the sidetone request survives.
  for (const std::uint8_t id : {0x61, 0x77, 0x78, 0x86, 0x42, 0xFF, 0x6D, 0xB0}) {
    const auto result = apply(ack(id, hex("01")));
    EXPECT_EQ(result, ApplyResult{}) << int{id};
  }
  EXPECT_EQ(state.pending.size(), 1U);
  // Every kind is named by its own command id.
  const std::pair<std::uint8_t, Setting> kinds[] = {
      {0x83, Setting::anc_level(1)},
      {0x84, Setting::ambient_volume(1)},
      {0x92, Setting::touch_hold({TouchAction::Volume, TouchAction::Volume})},
      {0x7A, Setting::detect_conversations(true)},
      {0x7B, Setting::detect_conversations_duration(1)},
      {0x6F, Setting::noise_control_one_earbud(true)},
      {0x82, Setting::ambient_custom({true, 1, 1, 1})},
      {0x8B, Setting::sidetone(false)},
      {0x6E, Setting::ambient_during_calls(false)},
      {0xAF, Setting::seamless_connection(false)},
  };
  for (const auto& [id, setting] : kinds) {
    // The 0x8B row replaces the earlier sidetone(true) request, since begin keeps one request per
    // kind; each request is confirmed by an echo of its one-byte payload and then removed.
    state.begin(setting, hex("42"));
    const auto result = apply(ack(id, hex("42")));
    // Unlike listening mode and equalizer, every kind here reports its confirmation under
    // Settings.
    EXPECT_EQ(result.changed, (Changed{F::Settings, F::Pending})) << debug_string(setting);
    EXPECT_EQ(state.find_pending(setting.key()), nullptr) << debug_string(setting);
  }
}

TEST_F(DeviceStateTest, BeginReplacesTheSameKindAtTheEnd) {
  state.begin(Setting::ambient_custom({true, 1, 1, 1}), hex("01 01 01 01"));
  state.begin(Setting::listening_mode(ListeningMode::Off), hex("00"));
  state.begin(Setting::ambient_custom({false, 2, 0, 2}), hex("00 02 00 02"));
  // The second ambient-custom request dropped the first and was appended after the listening-mode
  // request, so position follows the latest begin.
  ASSERT_EQ(state.pending.size(), 2U);
  EXPECT_EQ(state.pending[0].setting, Setting::listening_mode(ListeningMode::Off));
  EXPECT_EQ(state.pending[1],
            (PendingSetting{hex("00 02 00 02"), Setting::ambient_custom({false, 2, 0, 2})}));
}

TEST_F(DeviceStateTest, RecheckSettlesInPendingOrder) {
  state.begin(Setting::sidetone(true), hex("01"));
  state.begin(Setting::ambient_during_calls(true), hex("00"));
  state.begin(Setting::seamless_connection(false), hex("01"));
  auto report = full_status();
  report.sidetone = true;
  report.ambientDuringCalls = true;
  report.seamlessConnection = true;  // not what was asked
  // One report settles several requests, with resolutions in pending order. The
  // seamless-connection request, which the report contradicts, stays pending without any
  // resolution.
  const auto result = apply(report);
  EXPECT_EQ(result.resolutions,
            (std::vector<Resolution>{{ResolutionOutcome::Confirmed, Setting::sidetone(true)},
                                     {ResolutionOutcome::Confirmed, Setting::ambient_during_calls(true)}}));
  ASSERT_EQ(state.pending.size(), 1U);
  EXPECT_EQ(state.pending[0].key(), SettingKey::SeamlessConnection);
}

TEST_F(DeviceStateTest, WithdrawRemovesOneKind) {
  state.begin(Setting::sidetone(true), hex("01"));
  state.begin(Setting::anc_level(2), hex("02"));
  // Withdrawing a kind that is not pending returns std::nullopt and leaves the list alone.
  EXPECT_EQ(state.withdraw(SettingKey::Equalizer), std::nullopt);
  const auto removed = state.withdraw(SettingKey::Sidetone);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->setting, Setting::sidetone(true));
  EXPECT_EQ(removed->payload, hex("01"));
  ASSERT_EQ(state.pending.size(), 1U);
  EXPECT_NE(state.find_pending(SettingKey::AncLevel), nullptr);
  EXPECT_EQ(state.find_pending(SettingKey::Sidetone), nullptr);
  // The withdrawn setting no longer settles.
  EXPECT_EQ(apply(ack(0x8B, hex("01"))), ApplyResult{});
}

TEST_F(DeviceStateTest, FirmwareVersions) {
  // An empty version report neither stores a record nor reports a change.
  EXPECT_EQ(apply(messages::VersionInfo{}), ApplyResult{});
  EXPECT_EQ(state.firmware, std::nullopt);
  EXPECT_EQ(apply(messages::VersionInfo{"A", "B"}).changed, Changed{F::Firmware});
  EXPECT_EQ(apply(messages::VersionInfo{"A", "B"}).changed, Changed{});
  // A report with only the first text replaces the whole stored record, so the second version
  // becomes std::nullopt.
  EXPECT_EQ(apply(messages::VersionInfo{"A", std::nullopt}).changed, Changed{F::Firmware});
  EXPECT_EQ(state.firmware, (FirmwareVersions{"A", std::nullopt}));
  // A report without any text leaves the stored versions alone.
  EXPECT_EQ(apply(messages::VersionInfo{}).changed, Changed{});
  // Messages the state does not handle yield an empty result.
  EXPECT_EQ(apply(messages::Unhandled{0x99, 3}), ApplyResult{});
}

// StateFields keeps the order in which fields were first added and ignores repeats; after every
// StateField value is added, its size equals enum_count, so each value is held once.
TEST(StateFieldsList, KeepsFirstOrderWithoutRepeats) {
  StateFields fields;
  EXPECT_TRUE(fields.empty());
  for (const auto field : {F::Pending, F::Battery, F::Pending, F::Synchronized, F::Battery})
    fields.add(field);
  EXPECT_EQ(fields.to_vector(), (std::vector<StateField>{F::Pending, F::Battery, F::Synchronized}));
  EXPECT_TRUE(fields.contains(F::Synchronized));
  EXPECT_FALSE(fields.contains(F::Firmware));
  for (const auto field : all_values<StateField>()) fields.add(field);
  EXPECT_EQ(fields.size(), enum_count<StateField>);
  EXPECT_NE(fields, (StateFields{F::Pending, F::Battery}));
}

TEST(DeviceStateModel, ReportedModelOnlyWhenItDiffers) {
  const auto caps = Capabilities::for_model(BudsModel::Buds4Pro);
  DeviceState state(BudsModel::Buds4Pro);
  auto report = full_status();
  // A code naming a model other than the session's sets reportedModel. No StateField names the
  // model, so changed holds only the usual first-report fields.
  report.deviceCode = 0x0163;  // buds4
  EXPECT_EQ(state.apply(report, caps).changed,
            (Changed{F::Battery, F::ListeningMode, F::Equalizer, F::Settings, F::Synchronized}));
  EXPECT_EQ(state.reportedModel, BudsModel::Buds4);
  // A code for the session's own model or an unknown code keeps what was reported.
  report.deviceCode = 0x0167;
  // The same report with the session's own code changes nothing, not even reportedModel.
  EXPECT_EQ(state.apply(report, caps), ApplyResult{});
  report.deviceCode = 0x0200;
  (void)state.apply(report, caps);
  EXPECT_EQ(state.reportedModel, BudsModel::Buds4);
}

}  // namespace
}  // namespace buds_core
