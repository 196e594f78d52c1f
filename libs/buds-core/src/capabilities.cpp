/*
 * Builds the per-model capability description: row_for maps each model to a support tier and one
 * of the shared feature tables, and Capabilities::for_model copies that table and derives from it
 * the value lists and limits that command encoding checks against. Each derived list is filled
 * only when its feature is present, so a model without a feature keeps that list empty or unset.
 * confidence answers per-feature lookups by scanning the copied table.
 */
#include "buds_core/capabilities.hpp"

#include <algorithm>
#include <optional>
#include <span>

namespace buds_core {

namespace {

using F = Feature;
// Short aliases keep the table rows on one line each: D derived, C confirmed, E experimental.
constexpr auto D = Confidence::Derived;
constexpr auto C = Confidence::Confirmed;
constexpr auto E = Confidence::Experimental;

// One column of the feature table per group of models; entries in ascending feature order.
constexpr FeatureSupport kBuds2Features[] = {
    {F::NoiseControl, D}, {F::Equalizer, D},       {F::CaseBattery, D},        {F::ChargingState, D},
    {F::TouchLock, D},    {F::TouchHoldAction, D}, {F::SeamlessConnection, D},
};

// Shared by BudsFe, BudsCore, Buds3 and Buds3Fe; adds one-earbud noise control and firmware
// version to the Buds2 set.
constexpr FeatureSupport kBuds3Features[] = {
    {F::NoiseControl, D},          {F::Equalizer, D},          {F::CaseBattery, D},
    {F::ChargingState, D},         {F::TouchLock, D},          {F::TouchHoldAction, D},
    {F::NoiseControlOneEarbud, D}, {F::SeamlessConnection, D}, {F::FirmwareVersion, D},
};

// Adaptive mode is experimental here, so command encoding refuses it unless experimental controls
// are allowed.
constexpr FeatureSupport kBuds3ProFeatures[] = {
    {F::NoiseControl, D},       {F::AdaptiveMode, E},    {F::AncLevel, D},
    {F::Equalizer, D},          {F::CaseBattery, D},     {F::ChargingState, D},
    {F::TouchLock, D},          {F::TouchHoldAction, D}, {F::NoiseControlOneEarbud, D},
    {F::SeamlessConnection, D}, {F::FirmwareVersion, D},
};

constexpr FeatureSupport kBuds4Features[] = {
    {F::NoiseControl, C},    {F::AmbientVolume, D},         {F::Equalizer, C},
    {F::CaseBattery, C},     {F::ChargingState, C},         {F::TouchLock, C},
    {F::TouchHoldAction, C}, {F::NoiseControlOneEarbud, C}, {F::AmbientCustomize, D},
    {F::Sidetone, D},        {F::AmbientDuringCalls, D},    {F::SeamlessConnection, C},
    {F::FirmwareVersion, D},
};

// The only table with DetectConversations, which gates both the conversation-detection toggle and
// its duration.
constexpr FeatureSupport kBuds4ProFeatures[] = {
    {F::NoiseControl, C},
    {F::AdaptiveMode, E},
    {F::AncLevel, D},
    {F::AmbientVolume, C},
    {F::Equalizer, C},
    {F::CaseBattery, C},
    {F::ChargingState, C},
    {F::TouchLock, C},
    {F::TouchHoldAction, C},
    {F::DetectConversations, C},
    {F::NoiseControlOneEarbud, C},
    {F::AmbientCustomize, D},
    {F::Sidetone, D},
    {F::AmbientDuringCalls, D},
    {F::SeamlessConnection, C},
    {F::FirmwareVersion, D},
};

// A model's tier together with a view of its static feature table; the span points at the
// constexpr arrays above, so it stays valid for the program's lifetime.
struct ModelRow {
  Tier tier;
  std::span<const FeatureSupport> features;
};

ModelRow row_for(BudsModel model) {
  switch (model) {
    case BudsModel::Buds:
    case BudsModel::BudsPlus:
    case BudsModel::BudsLive:
    case BudsModel::BudsPro:
      // Link-only models get an empty feature span, so for_model derives no modes, presets or
      // actions for them.
      return {Tier::LinkOnly, {}};
    case BudsModel::Buds2:
    case BudsModel::Buds2Pro:
      return {Tier::Secondary, kBuds2Features};
    case BudsModel::BudsFe:
    case BudsModel::BudsCore:
    case BudsModel::Buds3:
    case BudsModel::Buds3Fe:
      return {Tier::Secondary, kBuds3Features};
    case BudsModel::Buds3Pro:
      return {Tier::Secondary, kBuds3ProFeatures};
    case BudsModel::Buds4:
      return {Tier::Primary, kBuds4Features};
    case BudsModel::Buds4Pro:
      return {Tier::Primary, kBuds4ProFeatures};
  }
  // Reached only for a value outside the enumerators, which falls back to link-only with no
  // features.
  return {Tier::LinkOnly, {}};
}

}  // namespace

Capabilities Capabilities::for_model(BudsModel model) {
  const ModelRow row = row_for(model);
  Capabilities caps;
  caps.model = model;
  caps.tier = row.tier;
  // The span is copied into the instance's own features, so later lookups do not depend on the
  // table.
  caps.features.assign(row.features.begin(), row.features.end());

  if (caps.has(Feature::NoiseControl)) {
    // Modes are listed Off, Ambient, then Adaptive when supported, then Anc; for Buds3Pro that
    // gives four modes and for Buds2 three.
    caps.listeningModes = {ListeningMode::Off, ListeningMode::Ambient};
    if (caps.has(Feature::AdaptiveMode)) caps.listeningModes.push_back(ListeningMode::Adaptive);
    caps.listeningModes.push_back(ListeningMode::Anc);
  }
  // Only these two models get five ANC levels, which command encoding accepts as values 0 to 4;
  // any other model leaves the level count unset.
  if (caps.has(Feature::AncLevel) && (model == BudsModel::Buds3Pro || model == BudsModel::Buds4Pro)) {
    caps.ancLevels = 5;
  }
  if (caps.has(Feature::AmbientVolume)) {
    // Ambient volume maximum is inclusive: 0 to 2 on Buds4 and 0 to 4 on Buds4Pro.
    if (model == BudsModel::Buds4) caps.ambientVolumeMax = 2;
    if (model == BudsModel::Buds4Pro) caps.ambientVolumeMax = 4;
  }
  if (caps.has(Feature::Equalizer)) {
    // Custom is deliberately absent, so it can never be offered as a selectable preset.
    caps.eqPresets = {EqualizerPreset::Normal,  EqualizerPreset::BassBoost, EqualizerPreset::Soft,
                      EqualizerPreset::Dynamic, EqualizerPreset::Clear,     EqualizerPreset::TrebleBoost};
  }
  if (caps.has(Feature::TouchHoldAction)) {
    caps.touchActions = {TouchAction::VoiceAssistant, TouchAction::NoiseControl, TouchAction::Volume,
                         TouchAction::Spotify};
  }
  // Only Buds4Pro acknowledges noise-control commands with a receipt; every other model echoes the
  // applied value.
  caps.noiseAck = model == BudsModel::Buds4Pro ? NoiseAck::Receipt : NoiseAck::AppliedValue;
  return caps;
}

// Linear scan of the copied table; none means the model lacks the feature entirely, as opposed to
// having it at experimental confidence.
std::optional<Confidence> Capabilities::confidence(Feature feature) const {
  const auto it = std::find_if(features.begin(), features.end(),
                               [feature](const FeatureSupport& entry) { return entry.feature == feature; });
  if (it == features.end()) return std::nullopt;
  return it->confidence;
}

}  // namespace buds_core
