/*
 * Checks Capabilities::for_model against a hand-written table with one row per model, then checks
 * feature lookup and that each call returns an independent copy. The golden test turns each row's
 * feature letters into the expected FeatureSupport list and compares every capability member. A
 * new model therefore needs a new row, and a new feature needs one more letter in every row.
 */
#include "buds_core/capabilities.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace buds_core {
namespace {

using LM = ListeningMode;

// One letter per feature in declaration order: E experimental, D derived, C confirmed, - absent.
struct CapabilityRow {
  BudsModel model;
  Tier tier;
  // Must hold exactly one letter per Feature; the golden test asserts this length for every row.
  std::string_view features;
  std::vector<ListeningMode> modes;
  std::optional<std::uint8_t> anc_levels;
  std::optional<std::uint8_t> ambient_max;
  // True expects the six-preset and four-action lists built in the golden test; false expects both
  // lists to be empty.
  bool presets_and_actions;
  NoiseAck noise_ack;
};

//                                  features: NAAAECCTTDNASASF
const std::vector<CapabilityRow>& golden_table() {
  // Link-only rows expect no features, modes or lists, and Buds4Pro is the only row that expects
  // Receipt acknowledgements.
  static const std::vector<CapabilityRow> rows = {
      {BudsModel::Buds, Tier::LinkOnly, "----------------", {}, {}, {}, false, NoiseAck::AppliedValue},
      {BudsModel::BudsPlus, Tier::LinkOnly, "----------------", {}, {}, {}, false, NoiseAck::AppliedValue},
      {BudsModel::BudsLive, Tier::LinkOnly, "----------------", {}, {}, {}, false, NoiseAck::AppliedValue},
      {BudsModel::BudsPro, Tier::LinkOnly, "----------------", {}, {}, {}, false, NoiseAck::AppliedValue},
      {BudsModel::Buds2,
       Tier::Secondary,
       "D---DDDDD-----D-",
       {LM::Off, LM::Ambient, LM::Anc},
       {},
       {},
       true,
       NoiseAck::AppliedValue},
      {BudsModel::Buds2Pro,
       Tier::Secondary,
       "D---DDDDD-----D-",
       {LM::Off, LM::Ambient, LM::Anc},
       {},
       {},
       true,
       NoiseAck::AppliedValue},
      {BudsModel::BudsFe,
       Tier::Secondary,
       "D---DDDDD-D---DD",
       {LM::Off, LM::Ambient, LM::Anc},
       {},
       {},
       true,
       NoiseAck::AppliedValue},
      {BudsModel::BudsCore,
       Tier::Secondary,
       "D---DDDDD-D---DD",
       {LM::Off, LM::Ambient, LM::Anc},
       {},
       {},
       true,
       NoiseAck::AppliedValue},
      {BudsModel::Buds3,
       Tier::Secondary,
       "D---DDDDD-D---DD",
       {LM::Off, LM::Ambient, LM::Anc},
       {},
       {},
       true,
       NoiseAck::AppliedValue},
      {BudsModel::Buds3Pro,
       Tier::Secondary,
       "DED-DDDDD-D---DD",
       {LM::Off, LM::Ambient, LM::Adaptive, LM::Anc},
       5,
       {},
       true,
       NoiseAck::AppliedValue},
      {BudsModel::Buds3Fe,
       Tier::Secondary,
       "D---DDDDD-D---DD",
       {LM::Off, LM::Ambient, LM::Anc},
       {},
       {},
       true,
       NoiseAck::AppliedValue},
      {BudsModel::Buds4,
       Tier::Primary,
       "C--DCCCCC-CDDDCD",
       {LM::Off, LM::Ambient, LM::Anc},
       {},
       2,
       true,
       NoiseAck::AppliedValue},
      {BudsModel::Buds4Pro,
       Tier::Primary,
       "CEDCCCCCCCCDDDCD",
       {LM::Off, LM::Ambient, LM::Adaptive, LM::Anc},
       5,
       4,
       true,
       NoiseAck::Receipt},
  };
  return rows;
}

std::vector<FeatureSupport> features_from(std::string_view letters) {
  std::vector<FeatureSupport> out;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    // Position i becomes Feature i, so the letters must follow Feature declaration order. A '-' or
    // any other letter adds nothing, so the result lists only present features, in order. For
    // example, "C-D" gives entries for features 0 and 2.
    const auto feature = static_cast<Feature>(i);
    switch (letters[i]) {
      case 'E':
        out.push_back({feature, Confidence::Experimental});
        break;
      case 'D':
        out.push_back({feature, Confidence::Derived});
        break;
      case 'C':
        out.push_back({feature, Confidence::Confirmed});
        break;
      default:
        break;
    }
  }
  return out;
}

TEST(Capabilities, GoldenTableForEveryModel) {
  const std::vector<EqualizerPreset> presets{EqualizerPreset::Normal, EqualizerPreset::BassBoost,
                                             EqualizerPreset::Soft,   EqualizerPreset::Dynamic,
                                             EqualizerPreset::Clear,  EqualizerPreset::TrebleBoost};
  const std::vector<TouchAction> actions{TouchAction::VoiceAssistant, TouchAction::NoiseControl,
                                         TouchAction::Volume, TouchAction::Spotify};
  // Fails before the loop if the row count differs from the model count.
  ASSERT_EQ(golden_table().size(), enum_count<BudsModel>);
  for (const auto& row : golden_table()) {
    SCOPED_TRACE(debug_name(row.model));
    ASSERT_EQ(row.features.size(), enum_count<Feature>);
    const Capabilities caps = Capabilities::for_model(row.model);
    EXPECT_EQ(caps.model, row.model);
    EXPECT_EQ(caps.tier, row.tier);
    // Vectors compare element by element, so both the order and the confidences must match.
    EXPECT_EQ(caps.features, features_from(row.features));
    EXPECT_EQ(caps.listeningModes, row.modes);
    EXPECT_EQ(caps.ancLevels, row.anc_levels);
    EXPECT_EQ(caps.ambientVolumeMax, row.ambient_max);
    EXPECT_EQ(caps.eqPresets, row.presets_and_actions ? presets : std::vector<EqualizerPreset>{});
    EXPECT_EQ(caps.touchActions, row.presets_and_actions ? actions : std::vector<TouchAction>{});
    EXPECT_EQ(caps.noiseAck, row.noise_ack);
  }
}

TEST(Capabilities, FeatureLookupUsesTheFirstEntry) {
  Capabilities caps = Capabilities::for_model(BudsModel::Buds4Pro);
  EXPECT_EQ(caps.confidence(Feature::AdaptiveMode), Confidence::Experimental);
  EXPECT_EQ(caps.confidence(Feature::DetectConversations), Confidence::Confirmed);
  EXPECT_TRUE(caps.has(Feature::FirmwareVersion));

  // The control session may append entries; the first one for a feature still decides.
  caps.features.push_back({Feature::AdaptiveMode, Confidence::Confirmed});
  EXPECT_EQ(caps.confidence(Feature::AdaptiveMode), Confidence::Experimental);

  Capabilities buds4 = Capabilities::for_model(BudsModel::Buds4);
  // Buds4 has no AdaptiveMode entry, so the appended one is the first and decides.
  EXPECT_FALSE(buds4.has(Feature::AdaptiveMode));
  buds4.features.push_back({Feature::AdaptiveMode, Confidence::Experimental});
  EXPECT_EQ(buds4.confidence(Feature::AdaptiveMode), Confidence::Experimental);

  EXPECT_FALSE(Capabilities::for_model(BudsModel::BudsPro).has(Feature::NoiseControl));
}

TEST(Capabilities, EachCallIsAFreshCopy) {
  Capabilities first = Capabilities::for_model(BudsModel::Buds3);
  first.features.clear();
  first.listeningModes.push_back(LM::Adaptive);
  // 9 is the number of non-'-' letters in the Buds3 row. Together with the mode count of 3, it
  // shows that changing the earlier copy left later results untouched.
  EXPECT_EQ(Capabilities::for_model(BudsModel::Buds3).features.size(), 9U);
  EXPECT_EQ(Capabilities::for_model(BudsModel::Buds3).listeningModes.size(), 3U);
}

}  // namespace
}  // namespace buds_core
