/*
 * Checks the name tables of buds_core's enumerations against fixed golden lists in declaration
 * order. It also checks that wire-name lookup accepts only exact spellings and that values made by
 * a cast get empty names. It pins the indices the protocol sends, the debug text of two value
 * records, and each model's display name and framing. Most of these checks run through
 * expect_names, which indexes each golden list by enum_index and confirms that parsing a wire name
 * returns the original value.
 */
#include "buds_core/types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buds_core/models.hpp"

namespace buds_core {
namespace {

template <NamedEnum E>
void expect_names(const std::vector<std::string>& wire, const std::vector<std::string>& debug) {
  // Both sizes are asserted first so that wire[i] and debug[i] below cannot index past the lists,
  // and ASSERT stops the helper on a mismatch.
  ASSERT_EQ(enum_count<E>, wire.size());
  ASSERT_EQ(enum_count<E>, debug.size());
  for (const E value : all_values<E>()) {
    const auto i = enum_index(value);
    EXPECT_EQ(wire_name(value), wire[i]);
    EXPECT_EQ(debug_name(value), debug[i]);
    // Parsing a value's wire name must give back that same value, so two values sharing a wire
    // name would fail here.
    EXPECT_EQ(from_wire_name<E>(wire[i]), value);
  }
}

TEST(EnumNames, GoldenTablesInDeclarationOrder) {
  // These lists are in declaration order, so reordering the enumeration breaks this test; for
  // example, "buds2" sits at index 4, which matches enum_index(BudsModel::Buds2) below.
  expect_names<BudsModel>({"buds", "budsPlus", "budsLive", "budsPro", "buds2", "buds2Pro", "budsFe",
                           "budsCore", "buds3", "buds3Pro", "buds3Fe", "buds4", "buds4Pro"},
                          {"Buds", "BudsPlus", "BudsLive", "BudsPro", "Buds2", "Buds2Pro", "BudsFe",
                           "BudsCore", "Buds3", "Buds3Pro", "Buds3Fe", "Buds4", "Buds4Pro"});
  expect_names<IdentificationSource>({"deviceIdUuid", "statusDeviceId", "name"},
                                     {"DeviceIdUuid", "StatusDeviceId", "Name"});
  expect_names<Tier>({"primary", "secondary", "linkOnly"}, {"Primary", "Secondary", "LinkOnly"});
  expect_names<Feature>(
      {"noiseControl", "adaptiveMode", "ancLevel", "ambientVolume", "equalizer", "caseBattery",
       "chargingState", "touchLock", "touchHoldAction", "detectConversations", "noiseControlOneEarbud",
       "ambientCustomize", "sidetone", "ambientDuringCalls", "seamlessConnection", "firmwareVersion"},
      {"NoiseControl", "AdaptiveMode", "AncLevel", "AmbientVolume", "Equalizer", "CaseBattery",
       "ChargingState", "TouchLock", "TouchHoldAction", "DetectConversations", "NoiseControlOneEarbud",
       "AmbientCustomize", "Sidetone", "AmbientDuringCalls", "SeamlessConnection", "FirmwareVersion"});
  expect_names<Confidence>({"experimental", "derived", "confirmed"},
                           {"Experimental", "Derived", "Confirmed"});
  expect_names<NoiseAck>({"appliedValue", "receipt"}, {"AppliedValue", "Receipt"});
  expect_names<ListeningMode>({"off", "anc", "ambient", "adaptive"}, {"Off", "Anc", "Ambient", "Adaptive"});
  expect_names<EqualizerPreset>({"normal", "bassBoost", "soft", "dynamic", "clear", "trebleBoost", "custom"},
                                {"Normal", "BassBoost", "Soft", "Dynamic", "Clear", "TrebleBoost", "Custom"});
  expect_names<TouchAction>({"voiceAssistant", "noiseControl", "volume", "spotify", "other"},
                            {"VoiceAssistant", "NoiseControl", "Volume", "Spotify", "Other"});
  expect_names<Placement>({"disconnected", "wearing", "idle", "inCase", "inClosedCase", "unknown"},
                          {"Disconnected", "Wearing", "Idle", "InCase", "InClosedCase", "Unknown"});
}

TEST(EnumNames, WireNamesAreExact) {
  // Lookup is case-sensitive, so the debug spelling "BassBoost" does not resolve to a wire value.
  EXPECT_EQ(from_wire_name<EqualizerPreset>("BassBoost"), std::nullopt);
  EXPECT_EQ(from_wire_name<BudsModel>("Buds4"), std::nullopt);
  // Surrounding whitespace is not trimmed, so a trailing space is enough to reject the name.
  EXPECT_EQ(from_wire_name<BudsModel>("buds4 "), std::nullopt);
  EXPECT_EQ(from_wire_name<ListeningMode>(""), std::nullopt);
  // Values that only a cast can produce have no name rather than reading past the table.
  EXPECT_EQ(wire_name(static_cast<ListeningMode>(9)), "");
  // Index 9 lies past ListeningMode's four named values.
  EXPECT_EQ(debug_name(static_cast<ListeningMode>(9)), "");
}

TEST(EnumNames, WireIndicesMatchTheProtocol) {
  // Commands send these values as they are.
  EXPECT_EQ(enum_index(ListeningMode::Adaptive), 3U);
  // TrebleBoost is sixth in the list (normal, bassBoost, soft, dynamic, clear, trebleBoost), so
  // its index counting from zero is 5.
  EXPECT_EQ(enum_index(EqualizerPreset::TrebleBoost), 5U);
  EXPECT_EQ(enum_index(Placement::InClosedCase), 4U);
  EXPECT_EQ(enum_index(BudsModel::Buds2), 4U);
}

TEST(ValueRecords, DebugForms) {
  EXPECT_EQ(debug_string(TouchHoldPair{TouchAction::VoiceAssistant, TouchAction::Volume}),
            "TouchHoldPair { left: VoiceAssistant, right: Volume }");
  EXPECT_EQ(debug_string(AmbientCustom{.enabled = true, .left = 1, .right = 2, .tone = 2}),
            "AmbientCustom { enabled: true, left: 1, right: 2, tone: 2 }");
  // Fields print as decimal numbers, including 255 and 0, and a false flag prints as the word
  // false.
  EXPECT_EQ(debug_string(AmbientCustom{.enabled = false, .left = 255, .right = 0, .tone = 10}),
            "AmbientCustom { enabled: false, left: 255, right: 0, tone: 10 }");
}

TEST(BudsModelNames, DisplayNamesAndFraming) {
  const std::vector<std::string> expected{
      "Galaxy Buds",      "Galaxy Buds+",   "Galaxy Buds Live", "Galaxy Buds Pro", "Galaxy Buds2",
      "Galaxy Buds2 Pro", "Galaxy Buds FE", "Galaxy Buds Core", "Galaxy Buds3",    "Galaxy Buds3 Pro",
      "Galaxy Buds3 FE",  "Galaxy Buds4",   "Galaxy Buds4 Pro"};
  for (const BudsModel model : all_values<BudsModel>()) {
    // The expected list is indexed by enum_index, so its order must follow BudsModel's declaration
    // order.
    EXPECT_EQ(display_name(model), expected[enum_index(model)]);
    // Only Buds, the first model, uses legacy framing; streaming the debug name labels which model
    // failed.
    EXPECT_EQ(uses_legacy_framing(model), model == BudsModel::Buds) << debug_name(model);
  }
}

}  // namespace
}  // namespace buds_core
