#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "buds_core/types.hpp"

namespace buds_core {

[[nodiscard]] constexpr std::string_view display_name(BudsModel model) {
  constexpr std::array<std::string_view, 13> names{
      "Galaxy Buds",      "Galaxy Buds+",   "Galaxy Buds Live", "Galaxy Buds Pro", "Galaxy Buds2",
      "Galaxy Buds2 Pro", "Galaxy Buds FE", "Galaxy Buds Core", "Galaxy Buds3",    "Galaxy Buds3 Pro",
      "Galaxy Buds3 FE",  "Galaxy Buds4",   "Galaxy Buds4 Pro"};
  const auto i = enum_index(model);
  return i < names.size() ? names[i] : std::string_view{};
}

// Only the first-generation Galaxy Buds speak the legacy FE..EE framing.
[[nodiscard]] constexpr bool uses_legacy_framing(BudsModel model) { return model == BudsModel::Buds; }

// The model a 16-bit device code names, if any (vendor UUID tail, extended status).
[[nodiscard]] std::optional<BudsModel> model_from_device_code(std::uint16_t code);

// The model whose name token the device name contains once Unicode white space is dropped
// and the rest lower-cased; the name is UTF-8 (an invalid sequence reads as U+FFFD).
[[nodiscard]] std::optional<BudsModel> model_from_name(std::string_view name);

// A model recognised for a paired device, with how it was recognised.
struct Identification {
  BudsModel model = BudsModel::Buds;
  IdentificationSource source = IdentificationSource::Name;

  friend constexpr bool operator==(const Identification&, const Identification&) = default;
};

// Vendor service UUIDs first (in the order the platform listed them), then the name.
[[nodiscard]] std::optional<Identification> identify_model(std::string_view name,
                                                           std::span<const std::string> service_uuids);

}  // namespace buds_core
