/*
 * Keeps a list of devices once recognized as the earbuds, with their model identification and
 * service UUIDs. It reconciles this list with the system's paired devices. Entries for unpaired
 * devices are dropped and newly recognized devices are added. Paired devices with an entry are
 * returned with the remembered UUIDs merged in. The list is saved as an indented JSON array and
 * read back through the strict text parser and the record readers, so read errors name a line and
 * column.
 */
#include "buds_service/known_devices.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

#include "buds_core/enum_names.hpp"
#include "buds_service/json_read.hpp"
#include "json_text.hpp"
#include "record_reader.hpp"

namespace buds_service {
namespace {

using buds_bluetooth::PairedDevice;
using json_text::Field;
using json_text::Node;
using json_text::Read;
using json_text::ReadError;
using json_text::Required;
using json_text::store;

// The vendor's control-channel UUID, and the fixed start of its service UUID that carries the
// device code.
constexpr std::string_view kControlUuid = "2e73a4ad-332d-41fc-90e2-16bef06523f2";
constexpr std::string_view kDeviceIdUuidPrefix = "d908aab5-7a90-4cbe-8641-86a553db";

// Lowers case with ICU's root locale, so non-ASCII letters in device names are folded too.
std::string unicode_lower(std::string_view text) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

// UUIDs only need ASCII case folding; other bytes pass through unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Earbuds whose model cannot be told yet still show a trait of the family.
bool looks_like_earbuds(const PairedDevice& device) {
  // The name test matches a fixed lowercase family phrase case-insensitively. The UUID tests lower
  // each UUID first because both constants are lowercase.
  if (unicode_lower(device.name).find("galaxy buds") != std::string::npos) return true;
  return std::ranges::any_of(device.uuids, [](const std::string& uuid) {
    const std::string lowered = ascii_lower(uuid);
    return lowered.find(kControlUuid) != std::string::npos || lowered.starts_with(kDeviceIdUuidPrefix);
  });
}

// Appends each of `from` that `to` lacks, in the order of `from`.
void append_missing(std::vector<std::string>& to, const std::vector<std::string>& from) {
  // A value repeated in `from` is appended once, since its second copy is then found in `to`.
  for (const auto& uuid : from) {
    if (std::ranges::find(to, uuid) == to.end()) to.push_back(uuid);
  }
}

std::vector<KnownDevice>::iterator find_entry(std::vector<KnownDevice>& known, std::string_view id) {
  return std::ranges::find_if(known, [&](const KnownDevice& entry) { return entry.id == id; });
}

// Written as wire names so that read_identification can map them back.
Json identification_json(const Identification& identification) {
  Json json = Json::object();
  json["model"] = buds_core::wire_name(identification.model);
  json["source"] = buds_core::wire_name(identification.source);
  return json;
}

// --- Reading -------------------------------------------------------------------------------

template <buds_core::NamedEnum E>
std::optional<ReadError> read_name(const Node& node, E& member) {
  // Accepts the name as a string or as a single-key object with a null value.
  return store(node, json_text::read_enumeration<E>(node.json(), "variant identifier"), member);
}

Read<Identification> read_identification(const Node& node) {
  using I = Identification;
  static constexpr std::array<Field<I>, 2> kFields{{
      {"model", [](const Node& v, I& r) { return read_name(v, r.model); }},
      {"source", [](const Node& v, I& r) { return read_name(v, r.source); }},
  }};
  // Both keys must be present in the object form, or both values in a two-element array.
  return json_text::read_record(node, "Identification", kFields, I{}, Required{.keys = true, .values = true});
}

std::optional<ReadError> read_optional_identification(const Node& node,
                                                      std::optional<Identification>& member) {
  // Null clears the member; anything else must be a full identification.
  if (node.json().is_null()) {
    member.reset();
    return std::nullopt;
  }
  auto identification = read_identification(node);
  if (!identification) return std::move(identification.error());
  member = *identification;
  return std::nullopt;
}

Read<KnownDevice> read_known_device(const Node& node) {
  using K = KnownDevice;
  static constexpr std::array<Field<K>, 3> kFields{{
      {"id", [](const Node& v, K& r) { return store(v, json_read::read_string(v.json()), r.id); }},
      {"identification",
       [](const Node& v, K& r) { return read_optional_identification(v, r.identification); },
       /*optional=*/true},
      {"serviceUuids",
       [](const Node& v, K& r) { return store(v, json_read::read_string_list(v.json()), r.service_uuids); }},
  }};
  // id and serviceUuids are required; a missing identification key leaves it empty.
  return json_text::read_record(node, "KnownDevice", kFields, K{}, Required{.keys = true, .values = true});
}

Read<std::vector<KnownDevice>> read_known_devices(const Node& node) {
  if (!node.json().is_array())
    return json_text::fail(node, json_read::invalid_type(node.json(), "a sequence"));
  std::vector<KnownDevice> devices;
  devices.reserve(node.size());
  for (std::size_t i = 0; i < node.size(); ++i) {
    auto device = read_known_device(node.element(i));
    // Stops at the first bad element and returns its error.
    if (!device) return std::unexpected(std::move(device.error()));
    devices.push_back(std::move(*device));
  }
  return devices;
}

}  // namespace

void to_json(Json& json, const KnownDevice& device) {
  json = Json::object();
  json["id"] = device.id;
  json["identification"] =
      device.identification ? identification_json(*device.identification) : Json(nullptr);
  json["serviceUuids"] = device.service_uuids;
}

namespace known_devices {

std::vector<PairedDevice> reconcile(std::vector<PairedDevice> paired, std::vector<KnownDevice>& known) {
  // Entries whose id matches no paired device are forgotten first.
  std::erase_if(known, [&](const KnownDevice& entry) {
    return std::ranges::none_of(paired,
                                [&](const PairedDevice& device) { return device.id.text() == entry.id; });
  });

  std::vector<PairedDevice> kept;
  for (auto& device : paired) {
    const std::string& id = device.id.text();
    const auto match = find_entry(known, id);
    const auto identification = buds_core::identify_model(device.name, device.uuids);
    // A recognized device updates its entry or adds one. When the model can't be told now, the
    // entry keeps its stored identification.
    if (identification || looks_like_earbuds(device)) {
      if (match != known.end()) {
        if (identification) match->identification = identification;
        append_missing(match->service_uuids, device.uuids);
      } else {
        known.push_back(KnownDevice{id, identification, device.uuids});
      }
    } else if (match == known.end()) {
      continue;
    }
    // The entry is looked up again because push_back may have moved the vector's elements.
    // Example: paired UUIDs [a] with stored [a, b] return the device with [a, b].
    append_missing(device.uuids, find_entry(known, id)->service_uuids);
    kept.push_back(std::move(device));
  }
  return kept;
}

std::string file_text(const std::vector<KnownDevice>& devices) {
  Json list = Json::array();
  for (const auto& device : devices) list.push_back(Json(device));
  return to_indented_text(list);
}

// Parse errors pass through as they are; read errors get the line and column where reading
// stopped.
std::expected<std::vector<KnownDevice>, std::string> from_text(std::string_view text) {
  auto document = json_text::parse(text);
  if (!document) return std::unexpected(std::move(document.error()));
  auto devices = read_known_devices(Node(document->value, &document->span));
  if (!devices) return std::unexpected(json_text::describe(devices.error(), text));
  return std::move(*devices);
}

}  // namespace known_devices
}  // namespace buds_service
