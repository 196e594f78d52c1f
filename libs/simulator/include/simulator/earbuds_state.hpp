#pragma once

#include <buds_core/messages.hpp>
#include <buds_core/types.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace simulator {

// Battery levels in percent as the earbuds measure them.
struct Battery {
  std::uint8_t left = 100;
  std::uint8_t right = 100;
  // 0: the case's level is not known (the earbuds report it as such).
  std::uint8_t case_ = 100;

  friend bool operator==(const Battery&, const Battery&) = default;
};

struct Placements {
  buds_core::Placement left = buds_core::Placement::Wearing;
  buds_core::Placement right = buds_core::Placement::Wearing;

  friend bool operator==(const Placements&, const Placements&) = default;
};

// Firmware version texts ("R630XXU0AYE1"); an earbud without one sends none.
struct Firmware {
  std::optional<std::string> left;
  std::optional<std::string> right;

  friend bool operator==(const Firmware&, const Firmware&) = default;
};

// Every setting the earbuds hold. Models that lack a setting still carry a value; their reports
// just leave it out.
struct EarbudsSettings {
  buds_core::ListeningMode listeningMode = buds_core::ListeningMode::Off;
  std::uint8_t ancLevel = 0;
  std::uint8_t ambientVolume = 0;
  buds_core::EqualizerPreset equalizer = buds_core::EqualizerPreset::Normal;
  bool touchLocked = false;
  buds_core::TouchGestures touchGestures{true, true, true, true, true, true};
  buds_core::TouchHoldPair touchHold{};
  bool detectConversations = false;
  std::uint8_t detectConversationsDuration = 1;
  bool noiseControlOneEarbud = false;
  buds_core::AmbientCustom ambientCustom{};
  bool sidetone = false;
  bool ambientDuringCalls = false;
  bool seamlessConnection = true;

  friend bool operator==(const EarbudsSettings&, const EarbudsSettings&) = default;
};

// What a pair of earbuds knows about itself.
struct EarbudsState {
  Battery battery{};
  Placements placement{};
  buds_core::Charging charging{};
  Firmware firmware{};
  EarbudsSettings settings{};

  friend bool operator==(const EarbudsState&, const EarbudsState&) = default;
};

}  // namespace simulator
