#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_bluetooth/types.hpp"
#include "buds_core/models.hpp"
#include "buds_service/json.hpp"

namespace buds_service {

// The model recognised for a device and how: buds_core's record, {"model", "source"} in JSON.
using buds_core::Identification;
using buds_core::IdentificationSource;

// Earbuds met among the paired devices. The remembered model stands in when the device's current
// record no longer tells what it is.
struct KnownDevice {
  // The DeviceId text; compared byte for byte.
  std::string id;
  // None when the device was taken in only for its name or UUIDs.
  std::optional<Identification> identification;
  // In the order first seen, each once.
  std::vector<std::string> service_uuids;

  friend bool operator==(const KnownDevice&, const KnownDevice&) = default;
};

// {"id", "identification": {"model", "source"} or null, "serviceUuids"}
void to_json(Json& json, const KnownDevice& device);

namespace known_devices {

// Merges a new paired-device list into the known list (changed in place) and returns the paired
// devices worth showing, in paired order, each with its UUIDs completed from its known entry.
// Known entries no longer paired are forgotten; devices that are neither recognised, nor look like
// earbuds, nor known are dropped.
[[nodiscard]] std::vector<buds_bluetooth::PairedDevice> reconcile(
    std::vector<buds_bluetooth::PairedDevice> paired, std::vector<KnownDevice>& known);

// The known-earbuds file's text: an array, indented by two spaces, no line feed at the end.
[[nodiscard]] std::string file_text(const std::vector<KnownDevice>& devices);

// Reads the file's text. "id" and "serviceUuids" are required, "identification" may be missing or
// null; keys given twice, unknown names and anything after the array are refused.
[[nodiscard]] std::expected<std::vector<KnownDevice>, std::string> from_text(std::string_view text);

}  // namespace known_devices
}  // namespace buds_service
