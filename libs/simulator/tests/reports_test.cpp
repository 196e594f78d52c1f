/*
 * Checks that the frames the simulator builds for each model decode back to the values of the
 * earbuds state they were built from, after being encoded and decoded in that model's framing. A
 * table of model families says which optional parts each model's status reports carry.
 * Parameterized tests build the expected messages from that table. Some cases are tested on their
 * own: the first Buds with their legacy framing, booleans set both ways, a firmware report for one
 * earbud, and the model identification helpers.
 */
#include "simulator/reports.hpp"

#include <gtest/gtest.h>

#include <array>
#include <buds_core/enum_names.hpp>
#include <buds_core/messages.hpp>
#include <buds_core/models.hpp>
#include <string>
#include <vector>

#include "wire.hpp"

namespace simulator {
namespace {

using buds_core::BudsModel;
using buds_core::Charging;
using buds_core::EqualizerPreset;
using buds_core::ListeningMode;
using buds_core::Placement;
using buds_core::TouchAction;
using namespace buds_core::messages;
using testing::as;
using testing::over_the_wire;

// Which parts of the reports each model carries.
struct Family {
  BudsModel model;
  bool status_charging;    // charging byte of the status read
  bool touch;              // touch byte of the extended status read
  bool details;            // noise-control details of the extended status
  bool extended_charging;  // charging byte of the extended status
  // Exact payload length of the extended status frame, checked before any decoding. The rows below
  // give 20, 35 or 43 bytes.
  std::size_t extended_size;
};

// One row per model that uses the new framing; BudsModel::Buds is absent because its legacy
// layouts are tested separately. The flags only grow from row to row. Every row with details also
// has touch and status_charging, and every row with extended_charging also has details. For
// example, Buds2 carries touch but not details, so its 20-byte extended status leaves the ambient
// and ANC fields at their defaults.
constexpr Family kFamilies[] = {
    {BudsModel::BudsPlus, false, false, false, false, 20},
    {BudsModel::BudsLive, false, false, false, false, 20},
    {BudsModel::BudsPro, false, false, false, false, 20},
    {BudsModel::Buds2, true, true, false, false, 20},
    {BudsModel::Buds2Pro, true, true, true, false, 35},
    {BudsModel::BudsFe, true, true, true, false, 35},
    {BudsModel::BudsCore, true, true, true, false, 35},
    {BudsModel::Buds3, true, true, true, true, 43},
    {BudsModel::Buds3Pro, true, true, true, true, 43},
    {BudsModel::Buds3Fe, true, true, true, false, 35},
    {BudsModel::Buds4, true, true, true, true, 43},
    {BudsModel::Buds4Pro, true, true, true, true, 43},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a parameter in
// failure messages, so those messages show the model name instead of raw bytes.
void PrintTo(const Family& family, std::ostream* out) { *out << buds_core::debug_name(family.model); }

// A state whose every value differs from the defaults; the right earbud charges in the case.
EarbudsState busy_state() {
  EarbudsState s;
  // Left and right values differ in every pair (77/64, Wearing/InCase, not charging/charging), so
  // a report that swaps the two sides fails as well as one that drops a field.
  s.battery = {.left = 77, .right = 64, .case_ = 51};
  s.placement = {.left = Placement::Wearing, .right = Placement::InCase};
  s.charging = {.left = false, .right = true, .case_ = true};
  s.firmware = {.left = "R630XXU0AYE1", .right = "R630XXU0AYE2"};
  auto& t = s.settings;
  t.listeningMode = ListeningMode::Ambient;
  t.ancLevel = 3;
  t.ambientVolume = 2;
  t.equalizer = EqualizerPreset::Dynamic;
  t.touchLocked = true;
  // The gesture flags alternate between true and false, so a bit read from the wrong position
  // changes at least one of them.
  t.touchGestures = {.tap = true,
                     .doubleTap = false,
                     .tripleTap = true,
                     .touchAndHold = false,
                     .doubleTapCall = true,
                     .touchAndHoldCall = false};
  t.touchHold = {.left = TouchAction::Spotify, .right = TouchAction::Volume};
  t.detectConversations = true;
  t.detectConversationsDuration = 2;
  t.noiseControlOneEarbud = true;
  t.ambientCustom = {.enabled = true, .left = 2, .right = 1, .tone = 2};
  t.sidetone = true;
  t.ambientDuringCalls = true;
  t.seamlessConnection = false;
  return s;
}

class ReportFamilies : public ::testing::TestWithParam<Family> {};

TEST_P(ReportFamilies, StatusDecodesToTheEarbudsValues) {
  const auto& f = GetParam();
  const auto state = busy_state();
  const auto status = as<Status>(over_the_wire(reports::status(f.model, state), f.model));
  EXPECT_EQ(status.left, 77);
  EXPECT_EQ(status.right, 64);
  EXPECT_EQ(status.case_, 51);
  EXPECT_EQ(status.placementLeft, Placement::Wearing);
  EXPECT_EQ(status.placementRight, Placement::InCase);
  // A model without the charging byte must decode to no charging value at all, not to a
  // default-constructed Charging.
  EXPECT_EQ(status.charging, f.status_charging ? std::optional(state.charging) : std::nullopt);
}

TEST_P(ReportFamilies, ExtendedStatusDecodesToTheEarbudsValues) {
  const auto& f = GetParam();
  const auto state = busy_state();
  const auto frame = reports::extended_status(f.model, state);
  // The payload length is compared with the table before the round trip; for a Buds3 row it must
  // be 43 bytes.
  EXPECT_EQ(frame.payload.size(), f.extended_size);
  const auto& t = state.settings;

  // The expected message starts from a default ExtendedStatus and gets only the fields that the
  // model's row says its layout carries. For BudsPlus this leaves touch, charging and every
  // noise-control detail at their defaults, so the round trip must not invent them.
  ExtendedStatus expected;
  expected.left = 77;
  expected.right = 64;
  expected.case_ = 51;
  expected.placementLeft = Placement::Wearing;
  expected.placementRight = Placement::InCase;
  if (f.extended_charging) expected.charging = state.charging;
  // The state holds no device code; the report carries the one that device_code gives for the
  // model.
  expected.deviceCode = device_code(f.model);
  expected.listeningMode = t.listeningMode;
  expected.equalizer = t.equalizer;
  if (f.touch) {
    expected.touchLocked = true;
    expected.touchGestures = t.touchGestures;
  }
  expected.touchHold = t.touchHold;
  // busy_state sets seamlessConnection to false; InvertedBooleansReadBackBothWays checks the true
  // case.
  expected.seamlessConnection = false;
  if (f.details) {
    expected.ambientVolume = 2;
    expected.ancLevel = 3;
    expected.detectConversations = true;
    expected.detectConversationsDuration = 2;
    expected.noiseControlOneEarbud = true;
    expected.ambientCustom = t.ambientCustom;
    expected.sidetone = true;
    expected.ambientDuringCalls = true;
  }
  EXPECT_EQ(as<ExtendedStatus>(over_the_wire(frame, f.model)), expected);
}

TEST_P(ReportFamilies, AckVersionAndNoiseControlsDecode) {
  const auto& f = GetParam();
  const std::vector<std::uint8_t> data{0x03, 0x01};
  // A two-byte payload and an empty payload must both come through framing and parsing unchanged,
  // with the ack's id kept.
  EXPECT_EQ(as<Ack>(over_the_wire(reports::ack(0x86, data), f.model)), (Ack{0x86, data}));
  EXPECT_EQ(as<Ack>(over_the_wire(reports::ack(0x78, {}), f.model)), (Ack{0x78, {}}));
  const Firmware firmware{.left = "R630XXU0AYE1", .right = "R630XXU0AYE2"};
  EXPECT_EQ(as<VersionInfo>(over_the_wire(reports::version_info(firmware), f.model)),
            (VersionInfo{firmware.left, firmware.right}));
  // Every ListeningMode value is tried, so a mode that the noise-controls report cannot carry
  // fails for the model under test.
  for (const auto mode : buds_core::all_values<ListeningMode>()) {
    EXPECT_EQ(as<NoiseControls>(over_the_wire(reports::noise_controls(mode), f.model)).listeningMode, mode);
  }
}

// The name generator labels each instance with the model's debug name instead of an index.
INSTANTIATE_TEST_SUITE_P(AllNewFramingModels, ReportFamilies, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) {
                           return std::string(buds_core::debug_name(info.param.model));
                         });

// Each value set here is the opposite of busy_state's. Together with the parameterized test, each
// of these booleans and both touch-hold slots is seen decoding in both states, here on the 43-byte
// Buds4Pro layout.
TEST(Reports, InvertedBooleansReadBackBothWays) {
  auto state = busy_state();
  state.settings.touchLocked = false;
  state.settings.ambientDuringCalls = false;
  state.settings.seamlessConnection = true;
  state.settings.sidetone = false;
  state.settings.touchHold = {.left = TouchAction::Other, .right = TouchAction::VoiceAssistant};
  const auto status = as<ExtendedStatus>(
      over_the_wire(reports::extended_status(BudsModel::Buds4Pro, state), BudsModel::Buds4Pro));
  EXPECT_EQ(status.touchLocked, false);
  EXPECT_EQ(status.ambientDuringCalls, false);
  EXPECT_EQ(status.seamlessConnection, true);
  EXPECT_EQ(status.sidetone, false);
  EXPECT_EQ(status.touchHold, (buds_core::TouchHoldPair{TouchAction::Other, TouchAction::VoiceAssistant}));
}

TEST(Reports, LegacyFramingCarriesWhatTheFirstBudsReport) {
  const auto model = BudsModel::Buds;
  const auto state = busy_state();
  // encode(true) applies the legacy framing; only the first and last bytes of the result are
  // pinned here.
  const auto bytes = reports::noise_controls(ListeningMode::Ambient).encode(true);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->front(), 0xFE);
  EXPECT_EQ(bytes->back(), 0xEE);
  EXPECT_EQ(
      as<NoiseControls>(over_the_wire(reports::noise_controls(ListeningMode::Ambient), model)).listeningMode,
      ListeningMode::Ambient);
  EXPECT_EQ(as<Ack>(over_the_wire(reports::ack(0x78, std::vector<std::uint8_t>{0x02}), model)),
            (Ack{0x78, {0x02}}));
  EXPECT_EQ(as<VersionInfo>(over_the_wire(reports::version_info(state.firmware), model)),
            (VersionInfo{state.firmware.left, state.firmware.right}));
  // The first Buds' status layouts are their own; the computer does not read them.
  EXPECT_EQ(as<Unhandled>(over_the_wire(reports::status(model, state), model)), (Unhandled{0x60, 8}));
  EXPECT_EQ(as<Unhandled>(over_the_wire(reports::extended_status(model, state), model)),
            (Unhandled{0x61, 20}));
}

// A missing right firmware must decode as nullopt, not as an empty string.
TEST(Reports, FirmwareOfOneEarbudOnly) {
  const auto info = as<VersionInfo>(over_the_wire(
      reports::version_info({.left = "R510XXU0AWB3", .right = std::nullopt}), BudsModel::Buds2Pro));
  EXPECT_EQ(info.left, "R510XXU0AWB3");
  EXPECT_EQ(info.right, std::nullopt);
}

TEST(Identification, DeviceCodesAndVendorUuidsNameTheirModel) {
  for (const auto model : buds_core::all_values<BudsModel>()) {
    SCOPED_TRACE(buds_core::debug_name(model));
    // Each model must round-trip through its device code. It must also be identified from its
    // vendor UUID with an empty name and the control service UUID listed alongside.
    EXPECT_EQ(buds_core::model_from_device_code(device_code(model)), model);
    const std::vector<std::string> uuids{std::string(kControlServiceUuid), vendor_uuid(model)};
    EXPECT_EQ(buds_core::identify_model("", uuids),
              (buds_core::Identification{model, buds_core::IdentificationSource::DeviceIdUuid}));
  }
  // One literal pins the table, so a changed UUID is caught even when the lookups stay consistent
  // with each other.
  EXPECT_EQ(vendor_uuid(BudsModel::Buds4Pro), "d908aab5-7a90-4cbe-8641-86a553db0167");
}

TEST(Identification, FirmwareVersionTexts) {
  EXPECT_TRUE(is_firmware_version("R630XXU0AYE1"));
  EXPECT_TRUE(is_firmware_version("R177XXU0ZZZZ"));
  // Each rejected text differs from the accepted form in one way: empty, one character short or
  // long, a lowercase letter where upper case is needed, a letter where a digit is needed, or a
  // dash.
  for (const char* text : {"", "R630XXU0AYE", "R630XXU0AYE12", "r630XXU0AYE1", "R63AXXU0AYE1", "R630XxU0AYE1",
                           "R630XXu0AYE1", "R630XX-0AYE1"}) {
    EXPECT_FALSE(is_firmware_version(text)) << text;
  }
}

}  // namespace
}  // namespace simulator
