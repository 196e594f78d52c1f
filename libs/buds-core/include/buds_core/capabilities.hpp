#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "buds_core/types.hpp"

namespace buds_core {

struct FeatureSupport {
  Feature feature = Feature::NoiseControl;
  Confidence confidence = Confidence::Confirmed;

  friend constexpr bool operator==(const FeatureSupport&, const FeatureSupport&) = default;
};

// What one model supports. The control session may change it after building it (an extra
// adaptiveMode entry), so the fields are plain data.
struct Capabilities {
  BudsModel model = BudsModel::Buds;
  Tier tier = Tier::LinkOnly;
  // Each feature at most once; for_model lists them in ascending feature order.
  std::vector<FeatureSupport> features{};
  // In display order.
  std::vector<ListeningMode> listeningModes{};
  // Number of noise-cancelling levels; a level is valid when below it.
  std::optional<std::uint8_t> ancLevels{};
  // Highest ambient volume step, counted from 0.
  std::optional<std::uint8_t> ambientVolumeMax{};
  std::vector<EqualizerPreset> eqPresets{};
  std::vector<TouchAction> touchActions{};
  NoiseAck noiseAck = NoiseAck::AppliedValue;

  [[nodiscard]] static Capabilities for_model(BudsModel model);

  // The confidence of the first entry for the feature, or none when the feature is missing.
  [[nodiscard]] std::optional<Confidence> confidence(Feature feature) const;
  [[nodiscard]] bool has(Feature feature) const { return confidence(feature).has_value(); }

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

}  // namespace buds_core
