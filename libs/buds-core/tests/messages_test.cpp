/*
 * Tests for messages::parse, which turns a Frame (an id byte and a payload) and the earbud model
 * into one alternative of a message variant, and for message_name. Small helpers build frames and
 * zero-filled payloads, and parse_as unwraps the expected alternative or records a failure. The
 * cases fix which id, model and payload length select each alternative, the byte offsets and bit
 * layouts of the status and extended-status payloads, the model and length gates on later fields,
 * the scan for version texts and the logging names of ids.
 */
#include "buds_core/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hex.hpp"

namespace buds_core {
namespace {

using testing::ascii;
using testing::hex;

Frame frame(std::uint8_t id, std::vector<std::uint8_t> payload) {
  Frame f;
  f.id = id;
  f.payload = std::move(payload);
  return f;
}

// A payload of `n` zero bytes with the given bytes set.
std::vector<std::uint8_t> payload(std::size_t n,
                                  std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  // Every byte starts at zero, so a case lists only the bytes it cares about; at() throws
  // std::out_of_range for an offset at or past n, so a wrong offset in a case fails the test
  // instead of writing past the buffer.
  std::vector<std::uint8_t> p(n, 0);
  for (const auto& [offset, value] : bytes) p.at(offset) = value;
  return p;
}

// If the variant holds another alternative, a non-fatal failure names its index and a
// value-initialised T is returned, so the caller's later field checks still run against defaults
// instead of crashing.
template <typename T>
T parse_as(std::uint8_t id, std::vector<std::uint8_t> bytes, BudsModel model) {
  const auto message = messages::parse(frame(id, std::move(bytes)), model);
  const auto* value = std::get_if<T>(&message);
  if (value == nullptr) {
    ADD_FAILURE() << "parsed as alternative " << message.index();
    return T{};
  }
  return *value;
}

// The indices follow the variant order the other tests rely on: 0 Status, 1 ExtendedStatus, 2
// NoiseControls, 3 Ack, 4 VersionInfo, 5 Unhandled. On Buds2 an empty payload sends ids 0x60,
// 0x61, 0x42 and 0x77 to Unhandled while 0x68 still gives VersionInfo, and extended status needs
// 13 bytes. On the Buds model ids 0x60 and 0x61 give Unhandled even with 8 and 20 bytes.
TEST(MessageDispatch, ModelAndLengthDecideTheAlternative) {
  struct Case {
    const char* name;
    BudsModel model;
    std::uint8_t id;
    std::vector<std::uint8_t> payload;
    std::size_t alternative;
  };
  const Case cases[] = {
      {"status_buds2", BudsModel::Buds2, 0x60, hex("00"), 0},
      {"extended_13_bytes", BudsModel::Buds2, 0x61, std::vector<std::uint8_t>(13, 0), 1},
      {"noise_controls", BudsModel::Buds2, 0x77, hex("01"), 2},
      {"ack", BudsModel::Buds2, 0x42, hex("78"), 3},
      {"version_empty", BudsModel::Buds2, 0x68, {}, 4},
      {"status_empty", BudsModel::Buds2, 0x60, {}, 5},
      {"extended_12_bytes", BudsModel::Buds2, 0x61, std::vector<std::uint8_t>(12, 0), 5},
      {"ack_empty", BudsModel::Buds2, 0x42, {}, 5},
      {"noise_controls_empty", BudsModel::Buds2, 0x77, {}, 5},
      {"unknown_id", BudsModel::Buds4Pro, 0x99, hex("01 02"), 5},
      {"legacy_status", BudsModel::Buds, 0x60, hex("00 50 50 00 00 11 50 00"), 5},
      {"legacy_extended", BudsModel::Buds, 0x61, std::vector<std::uint8_t>(20, 0), 5},
      {"legacy_ack", BudsModel::Buds, 0x42, hex("78 02"), 3},
      {"legacy_noise_controls", BudsModel::Buds, 0x77, hex("02"), 2},
      {"legacy_version", BudsModel::Buds, 0x68, {}, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messages::parse(frame(c.id, c.payload), c.model).index(), c.alternative) << c.name;
  }
}

// Unhandled keeps the frame id and payload length, so a 12-byte extended status on Buds2 gives
// {0x61, 12}. NoiseControls reads its mode from the first byte and ignores the rest (2 is Ambient,
// 4 gives no mode); Ack takes the first byte as the acknowledged id and the remaining bytes,
// possibly none, as its data.
TEST(MessageDispatch, UnhandledCarriesIdAndLength) {
  EXPECT_EQ(parse_as<messages::Unhandled>(0x61, std::vector<std::uint8_t>(12, 0), BudsModel::Buds2),
            (messages::Unhandled{0x61, 12}));
  EXPECT_EQ(parse_as<messages::Unhandled>(0x60, hex("00 50 50"), BudsModel::Buds),
            (messages::Unhandled{0x60, 3}));
  EXPECT_EQ(parse_as<messages::NoiseControls>(0x77, hex("02 09"), BudsModel::Buds).listeningMode,
            ListeningMode::Ambient);
  EXPECT_EQ(parse_as<messages::NoiseControls>(0x77, hex("04"), BudsModel::Buds2).listeningMode, std::nullopt);
  EXPECT_EQ(parse_as<messages::Ack>(0x42, hex("78 01 05"), BudsModel::Buds4),
            (messages::Ack{0x78, {0x01, 0x05}}));
  EXPECT_EQ(parse_as<messages::Ack>(0x42, hex("90"), BudsModel::Buds4), (messages::Ack{0x90, {}}));
}

// One status row: the payload is parsed as id 0x60 under model, and expected names only the fields
// that should be set, the designated initialisers leaving the rest at their defaults.
struct StatusCase {
  const char* name;
  BudsModel model;
  std::vector<std::uint8_t> payload;
  messages::Status expected;
};

// Layout traced from the rows: byte 1 is the left level, byte 2 the right, byte 5 holds the left
// placement code in its high nibble and the right in its low one, and byte 6 is the case level.
// Codes read 0 Disconnected, 1 Wearing, 2 Idle, 3 InCase, 4 InClosedCase, and 6 or F Unknown. A
// level above 100 (0x65 is 101) is dropped, as is a zero level in the case and any level of a
// disconnected earbud.
TEST(StatusMessage, BatteryPlacementAndChargingRules) {
  using P = Placement;
  // Byte 7 holds charging flags for Buds2 and Buds4 but is ignored on BudsPro: 0x15 sets all
  // three, 0x10 only the left, 0x01 only the case. A charging left earbud reads InCase whatever
  // byte 5 says, and then a zero level is dropped.
  const StatusCase cases[] = {
      {"wearing_and_unknown_code",
       BudsModel::Buds2,
       hex("00 32 41 00 00 1F 50"),
       {.left = 50, .right = 65, .case_ = 80, .placementLeft = P::Wearing, .placementRight = P::Unknown}},
      {"in_case_at_zero_is_absent",
       BudsModel::Buds2,
       hex("00 00 41 00 00 31 50"),
       {.right = 65, .case_ = 80, .placementLeft = P::InCase, .placementRight = P::Wearing}},
      {"disconnected_has_no_level",
       BudsModel::Buds2,
       hex("00 32 41 00 00 01 50"),
       {.right = 65, .case_ = 80, .placementLeft = P::Disconnected, .placementRight = P::Wearing}},
      {"wearing_at_zero_is_zero",
       BudsModel::Buds2,
       hex("00 00 00 00 00 11 00"),
       {.left = 0, .right = 0, .placementLeft = P::Wearing, .placementRight = P::Wearing}},
      {"level_above_100_is_absent",
       BudsModel::Buds2,
       hex("00 65 64 00 00 11 65"),
       {.right = 100, .placementLeft = P::Wearing, .placementRight = P::Wearing}},
      {"case_level_100_kept",
       BudsModel::Buds2,
       hex("00 10 10 00 00 22 64"),
       {.left = 16, .right = 16, .case_ = 100, .placementLeft = P::Idle, .placementRight = P::Idle}},
      {"short_payload_unknown_placements",
       BudsModel::Buds2,
       hex("00 32 41"),
       {.left = 50, .right = 65, .placementLeft = P::Unknown, .placementRight = P::Unknown}},
      {"one_byte", BudsModel::Buds2, hex("00"), {.placementLeft = P::Unknown, .placementRight = P::Unknown}},
      {"codes_above_5_read_unknown",
       BudsModel::Buds2,
       hex("00 32 32 00 00 6F"),
       {.left = 50, .right = 50, .placementLeft = P::Unknown, .placementRight = P::Unknown}},
      {"charging_moves_earbuds_into_case",
       BudsModel::Buds2,
       hex("00 32 32 00 00 14 50 15"),
       {.left = 50,
        .right = 50,
        .case_ = 80,
        .charging = Charging{true, true, true},
        .placementLeft = P::InCase,
        .placementRight = P::InClosedCase}},
      // A charging earbud whose level reads 0 counts as in the case at 0%: no level.
      {"charging_earbud_at_zero",
       BudsModel::Buds2,
       hex("00 00 32 00 00 11 50 10"),
       {.right = 50,
        .case_ = 80,
        .charging = Charging{true, false, false},
        .placementLeft = P::InCase,
        .placementRight = P::Wearing}},
      {"case_only_charging",
       BudsModel::Buds4,
       hex("00 32 32 00 00 11 50 01"),
       {.left = 50,
        .right = 50,
        .case_ = 80,
        .charging = Charging{false, false, true},
        .placementLeft = P::Wearing,
        .placementRight = P::Wearing}},
      {"no_charging_before_buds2",
       BudsModel::BudsPro,
       hex("00 32 32 00 00 14 50 15"),
       {.left = 50,
        .right = 50,
        .case_ = 80,
        .placementLeft = P::Wearing,
        .placementRight = P::InClosedCase}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_as<messages::Status>(0x60, c.payload, c.model), c.expected) << c.name;
  }
}

// Offsets traced from this row: levels at 2 and 3, placement nibbles at 6, case level at 7,
// equalizer at 9, gesture bits at 10, touch-hold nibbles at 11 (0x24 gives NoiseControl on the
// left), listening mode at 12, the device code little-endian at 14 and 15, seamless connection at
// 19, ambient volume at 23, ANC level at 24, conversation detection at 26 and 27, one-earbud
// control at 28, ambient customisation at 29 to 31 with 30 split into left and right nibbles,
// sidetone at 33, calls at 34 and charging at 42.
TEST(ExtendedStatusMessage, EveryFieldOfALatePayload) {
  // 43 bytes from buds4 Pro, every field set.
  const auto p =
      payload(43, {{2, 55},    {3, 60},    {6, 0x13}, {7, 70}, {9, 1},  {10, 0x8F}, {11, 0x24}, {12, 2},
                   {14, 0x67}, {15, 0x01}, {19, 0},   {23, 3}, {24, 4}, {26, 1},    {27, 2},    {28, 1},
                   {29, 1},    {30, 0x12}, {31, 2},   {33, 1}, {34, 0}, {42, 0x04}});
  // Bytes 19 and 34 are zero, yet seamlessConnection and ambientDuringCalls come out true, because
  // both are stored inverted; charging byte 0x04 sets only the middle flag.
  messages::ExtendedStatus expected{
      .left = 55,
      .right = 60,
      .case_ = 70,
      .charging = Charging{false, true, false},
      .placementLeft = Placement::Wearing,
      .placementRight = Placement::InCase,
      .deviceCode = 0x0167,
      .listeningMode = ListeningMode::Ambient,
      .equalizer = EqualizerPreset::BassBoost,
      .touchLocked = false,
      .touchGestures = TouchGestures{true, true, true, true, false, false},
      .touchHold = TouchHoldPair{TouchAction::NoiseControl, TouchAction::Spotify},
      .ancLevel = 4,
      .ambientVolume = 3,
      .detectConversations = true,
      .detectConversationsDuration = 2,
      .noiseControlOneEarbud = true,
      .ambientCustom = AmbientCustom{true, 1, 2, 2},
      .sidetone = true,
      .ambientDuringCalls = true,
      .seamlessConnection = true,
  };
  EXPECT_EQ(parse_as<messages::ExtendedStatus>(0x61, p, BudsModel::Buds4Pro), expected);
}

TEST(ExtendedStatusMessage, InvertedBooleansAndGestureBits) {
  // Gesture byte 0x70: bit 7 clear (locked), bit 6 ignored, both call gestures on.
  auto p = payload(35, {{10, 0x70}, {19, 1}, {34, 1}, {33, 0}, {26, 0}, {28, 0}});
  // Bytes 26, 28 and 33 are zero, so their plain flags read false, while the 1 at bytes 19 and 34
  // turns the inverted flags false.
  auto m = parse_as<messages::ExtendedStatus>(0x61, p, BudsModel::Buds4);
  EXPECT_EQ(m.touchLocked, true);
  EXPECT_EQ(m.touchGestures, (TouchGestures{false, false, false, false, true, true}));
  EXPECT_EQ(m.seamlessConnection, false);
  EXPECT_EQ(m.ambientDuringCalls, false);
  EXPECT_EQ(m.sidetone, false);
  EXPECT_EQ(m.detectConversations, false);
  EXPECT_EQ(m.noiseControlOneEarbud, false);

  // One bit per gesture, in the irregular order of the report.
  const std::pair<std::uint8_t, TouchGestures> bits[] = {
      {0x08, {.tap = true}},
      {0x04, {.doubleTap = true}},
      {0x02, {.tripleTap = true}},
      {0x01, {.touchAndHold = true}},
      {0x10, {.doubleTapCall = true}},
      {0x20, {.touchAndHoldCall = true}},
      {0x40, {}},
  };
  // Each byte sets one bit in a 13-byte Buds2 payload, the shortest that parses as extended
  // status, so every other gesture must stay false; bits 0 to 3 run opposite to the order of the
  // tap fields, and 0x40 maps to no gesture.
  for (const auto& [byte, gestures] : bits) {
    m = parse_as<messages::ExtendedStatus>(0x61, payload(13, {{10, byte}}), BudsModel::Buds2);
    EXPECT_EQ(m.touchGestures, gestures) << int{byte};
  }
}

TEST(ExtendedStatusMessage, ModelAndLengthGates) {
  const auto full =
      payload(43, {{10, 0x80}, {23, 1}, {24, 1}, {26, 1}, {27, 1}, {28, 1}, {29, 1}, {33, 1}, {42, 0x10}});

  // buds2 ignores the whole late group even when present.
  auto m = parse_as<messages::ExtendedStatus>(0x61, full, BudsModel::Buds2);
  EXPECT_FALSE(m.ambientVolume || m.ancLevel || m.detectConversations || m.detectConversationsDuration ||
               m.noiseControlOneEarbud || m.ambientCustom || m.sidetone || m.ambientDuringCalls ||
               m.charging);
  EXPECT_TRUE(m.touchGestures.has_value());

  // Models before buds2 report no gestures and no lock.
  m = parse_as<messages::ExtendedStatus>(0x61, full, BudsModel::BudsPro);
  EXPECT_FALSE(m.touchGestures || m.touchLocked);

  // The charging byte belongs to buds3, buds3Pro, buds4 and buds4Pro only.
  for (const auto model : all_values<BudsModel>()) {
    // On Buds, id 0x61 parses as Unhandled, so parse_as would only record a failure.
    if (model == BudsModel::Buds) continue;
    const bool expected = model == BudsModel::Buds3 || model == BudsModel::Buds3Pro ||
                          model == BudsModel::Buds4 || model == BudsModel::Buds4Pro;
    m = parse_as<messages::ExtendedStatus>(0x61, full, model);
    EXPECT_EQ(m.charging.has_value(), expected) << debug_name(model);
    // The charging left earbud is moved into the case, which drops its level.
    EXPECT_EQ(m.placementLeft, expected ? Placement::InCase : Placement::Disconnected) << debug_name(model);
  }
  // A 42-byte payload ends just before offset 42, so even Buds4 reads no charging flags.
  EXPECT_FALSE(parse_as<messages::ExtendedStatus>(0x61, payload(42, {}), BudsModel::Buds4).charging);

  // buds2Pro with 24 bytes: only the ambient volume of the late group.
  m = parse_as<messages::ExtendedStatus>(0x61, payload(24, {{23, 2}}), BudsModel::Buds2Pro);
  EXPECT_EQ(m.ambientVolume, 2);
  EXPECT_FALSE(m.ancLevel || m.detectConversations || m.ambientCustom || m.sidetone || m.ambientDuringCalls);
  // Byte 19 is zero and inside the payload, so the inverted flag reads true; with 19 bytes offset
  // 19 lies past the end and the flag does not read as true.
  EXPECT_EQ(m.seamlessConnection, true);
  EXPECT_FALSE(
      parse_as<messages::ExtendedStatus>(0x61, payload(19, {}), BudsModel::Buds2).seamlessConnection);

  // The ambient customisation needs all three bytes.
  EXPECT_FALSE(
      parse_as<messages::ExtendedStatus>(0x61, payload(31, {{29, 1}}), BudsModel::Buds4).ambientCustom);
}

// A 28-byte Buds4Pro payload with one byte set at a time probes each value table: equalizer 5 is
// TrebleBoost, 6 and 7 are both Custom, 8 gives none; listening mode 3 is Adaptive, 4 none;
// touch-hold nibble 1 is VoiceAssistant, 3 Volume, and 0, 5 and F are Other; duration 9 reads 1;
// and detectConversations reads false for 2.
TEST(ExtendedStatusMessage, ValueTables) {
  const auto parse = [](std::size_t offset, std::uint8_t byte) {
    return parse_as<messages::ExtendedStatus>(0x61, payload(28, {{offset, byte}}), BudsModel::Buds4Pro);
  };
  EXPECT_EQ(parse(9, 6).equalizer, EqualizerPreset::Custom);
  EXPECT_EQ(parse(9, 7).equalizer, EqualizerPreset::Custom);
  EXPECT_EQ(parse(9, 8).equalizer, std::nullopt);
  EXPECT_EQ(parse(9, 5).equalizer, EqualizerPreset::TrebleBoost);
  EXPECT_EQ(parse(12, 3).listeningMode, ListeningMode::Adaptive);
  EXPECT_EQ(parse(12, 4).listeningMode, std::nullopt);
  EXPECT_EQ(parse(11, 0x50).touchHold, (TouchHoldPair{TouchAction::Other, TouchAction::Other}));
  EXPECT_EQ(parse(11, 0x13).touchHold, (TouchHoldPair{TouchAction::VoiceAssistant, TouchAction::Volume}));
  EXPECT_EQ(parse(11, 0xF4).touchHold, (TouchHoldPair{TouchAction::Other, TouchAction::Spotify}));
  EXPECT_EQ(parse(27, 9).detectConversationsDuration, 1);
  EXPECT_EQ(parse(27, 0).detectConversationsDuration, 0);
  EXPECT_EQ(parse(26, 2).detectConversations, false);
}

// The code is read little-endian from bytes 14 and 15, or from 16 and 17 when the first pair is
// not a known device code; a pair counts only when both of its bytes are inside the payload.
TEST(ExtendedStatusMessage, DeviceCodeFromEitherPosition) {
  const auto code = [](std::vector<std::uint8_t> p) {
    return parse_as<messages::ExtendedStatus>(0x61, std::move(p), BudsModel::Buds4Pro).deviceCode;
  };
  EXPECT_EQ(code(payload(16, {{14, 0x67}, {15, 0x01}})), 0x0167);
  EXPECT_EQ(code(payload(18, {{16, 0x67}, {17, 0x01}})), 0x0167);
  // A known first code wins over the second.
  EXPECT_EQ(code(payload(18, {{14, 0x63}, {15, 0x01}, {16, 0x67}, {17, 0x01}})), 0x0163);
  // Unknown codes are not reported.
  EXPECT_EQ(code(payload(18, {{14, 0x00}, {15, 0x02}, {16, 0x44}, {17, 0x01}})), std::nullopt);
  // The second position needs 18 bytes.
  EXPECT_EQ(code(payload(17, {{16, 0x67}})), std::nullopt);
  EXPECT_EQ(code(payload(15, {{14, 0x67}})), std::nullopt);
}

// Texts are found by scanning from byte 2 for fixed-length runs that pass a format check, and the
// result holds at most two of them.
TEST(VersionInfoMessage, FindsTheFirstTwoVersionTexts) {
  using testing::concat;
  const auto parse = [](std::vector<std::uint8_t> p) {
    return parse_as<messages::VersionInfo>(0x68, std::move(p), BudsModel::Buds4);
  };
  EXPECT_EQ(parse(concat({hex("00 01"), ascii("R510XXU0AXK1"), ascii("R510XXU0AXK2")})),
            (messages::VersionInfo{"R510XXU0AXK1", "R510XXU0AXK2"}));
  // Search starts at byte 2: a text at byte 1 is not seen, but one found later is.
  EXPECT_EQ(parse(concat({hex("00"), ascii("R510XXU0AXK1"), hex("00")})), (messages::VersionInfo{}));
  // Bytes 2 and 3, and the separator after the first text, start no valid text, so the scan moves
  // past them to the next match.
  EXPECT_EQ(parse(concat({hex("00 00 52 52"), ascii("R630XXU0BYA3 - "), ascii("R630XXU0BYA4")})),
            (messages::VersionInfo{"R630XXU0BYA3", "R630XXU0BYA4"}));
  // Lower-case letters make a text invalid.
  EXPECT_EQ(parse(concat({hex("00 00"), ascii("R510xxU0AXK1")})), (messages::VersionInfo{}));
  // Only the first two count; texts must lie wholly inside the payload.
  EXPECT_EQ(parse(concat({hex("00 00"), ascii("R510XXU0AXK1R510XXU0AXK2R510XXU0AXK3")})),
            (messages::VersionInfo{"R510XXU0AXK1", "R510XXU0AXK2"}));
  // The second candidate is one character short of the end, so only the first text is kept.
  EXPECT_EQ(parse(concat({hex("00 00"), ascii("R510XXU0AXK1R510XXU0AXK")})),
            (messages::VersionInfo{"R510XXU0AXK1", {}}));
  EXPECT_EQ(parse(hex("00 00 52 35 31")), (messages::VersionInfo{}));
}

// Ids without a protocol name give UNHANDLED, including 0x79, which lies between named ids.
TEST(MessageName, ProtocolNamesForLogging) {
  const std::pair<std::uint8_t, std::string_view> names[] = {
      {0x42, "ACKNOWLEDGEMENT"},
      {0x60, "STATUS_UPDATED"},
      {0x61, "EXTENDED_STATUS_UPDATED"},
      {0x68, "VERSION_INFO_LONG"},
      {0x6E, "SET_CALL_PATH_CONTROL"},
      {0x6F, "SET_ANC_WITH_ONE_EARBUD"},
      {0x77, "NOISE_CONTROLS_UPDATE"},
      {0x78, "NOISE_CONTROLS"},
      {0x7A, "SET_DETECT_CONVERSATIONS"},
      {0x7B, "SET_DETECT_CONVERSATIONS_DURATION"},
      {0x82, "CUSTOMIZE_AMBIENT_SOUND"},
      {0x83, "NOISE_REDUCTION_LEVEL"},
      {0x84, "AMBIENT_VOLUME"},
      {0x86, "EQUALIZER"},
      {0x8B, "SET_SIDETONE"},
      {0x90, "LOCK_TOUCHPAD"},
      {0x92, "SET_TOUCHPAD_OPTION"},
      {0xAF, "SET_SEAMLESS_CONNECTION"},
      {0x99, "UNHANDLED"},
      {0x00, "UNHANDLED"},
      {0x79, "UNHANDLED"},
  };
  for (const auto& [id, name] : names) EXPECT_EQ(message_name(id), name) << int{id};
}

}  // namespace
}  // namespace buds_core
