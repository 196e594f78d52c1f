/*
 * Builds and compares SDP UUIDs and service records. An SdpUuid keeps 2, 4 or 16 bytes together
 * with their length. full() widens a short form into the base UUID, and with_length() narrows a
 * full form back only when the rest of it is exactly the base with zero leading bytes. DataElement
 * values come from tagged factories. ServiceRecord::rfcomm stores class ids under
 * service_class_id_list either as a bare UUID or as a sequence, and has_service_class reads both
 * shapes.
 */
#include "buds_bluetooth/platform/sdp.hpp"

#include <algorithm>
#include <cctype>

namespace buds_bluetooth::platform {

namespace {
// 00000000-0000-1000-8000-00805F9B34FB: short UUIDs fill its first four bytes.
constexpr std::array<std::uint8_t, 16> base_uuid = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
constexpr std::size_t base_tail = 4;  // bytes 4..15 are the base's own

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, which parse treats
// as a failure.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Only the 16-bit, 32-bit and 128-bit forms are accepted. The bytes go to the front of the 16-byte
// store, and length_ records how many of them count.
std::optional<SdpUuid> SdpUuid::with_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 2 && bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
  SdpUuid uuid;
  std::ranges::copy(bytes, uuid.bytes_.begin());
  uuid.length_ = bytes.size();
  return uuid;
}

// Stores the value big-endian, so 0x1101 becomes bytes 0x11, 0x01. The dereference cannot fail
// because two bytes is an accepted length.
SdpUuid SdpUuid::short_form(std::uint16_t value) {
  const std::array<std::uint8_t, 2> bytes = {static_cast<std::uint8_t>(value >> 8),
                                             static_cast<std::uint8_t>(value & 0xFF)};
  return *with_bytes(bytes);
}

// Dashes are dropped wherever they appear, so dashed and bare 32-digit texts both parse. Any other
// digit count, or any non-hex character, gives nothing.
std::optional<SdpUuid> SdpUuid::parse(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_value(digits[2 * i]);
    const int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return with_bytes(bytes);
}

// A 128-bit form comes back unchanged. A shorter form overwrites the front of a copy of the base,
// so a 16-bit form leaves bytes 0 and 1 at the base's zeros.
std::array<std::uint8_t, 16> SdpUuid::full() const {
  if (length_ == 16) return bytes_;
  auto result = base_uuid;
  // A 16-bit form sits in bytes 2 and 3, a 32-bit one in bytes 0 to 3.
  std::copy(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(length_),
            result.begin() + static_cast<std::ptrdiff_t>(base_tail - length_));
  return result;
}

// Narrowing needs the widened form to end in the base's bytes 4 to 15 and to be zero before the
// short form's start. Example: a 16-bit UUID asked for length 4 gives 0, 0 and then its two bytes.
// A 32-bit UUID with a nonzero top half asked for length 2 gives nothing.
std::optional<SdpUuid> SdpUuid::with_length(std::size_t length) const {
  if (length != 2 && length != 4 && length != 16) return std::nullopt;
  const auto whole = full();
  if (length == 16) return with_bytes(whole);
  if (!std::equal(whole.begin() + base_tail, whole.end(), base_uuid.begin() + base_tail)) return std::nullopt;
  for (std::size_t i = 0; i < base_tail - length; ++i) {
    if (whole[i] != 0) return std::nullopt;
  }
  return with_bytes(std::span(whole).subspan(base_tail - length, length));
}

// Each factory sets the type tag and only the one member that matches it.
DataElement DataElement::make_uuid(SdpUuid uuid) {
  DataElement element;
  element.type_ = Type::uuid;
  element.uuid_ = uuid;
  return element;
}

DataElement DataElement::make_sequence(std::vector<DataElement> elements) {
  DataElement element;
  element.type_ = Type::sequence;
  element.elements_ = std::move(elements);
  return element;
}

DataElement DataElement::make_text(std::string text) {
  DataElement element;
  element.type_ = Type::text;
  element.text_ = std::move(text);
  return element;
}

DataElement DataElement::make_unsigned(std::uint32_t value) {
  DataElement element;
  element.type_ = Type::unsigned_int;
  element.number_ = value;
  return element;
}

// With single_element and exactly one class id, a bare UUID is stored instead of a one-item
// sequence. Otherwise a sequence is stored, which is empty when class_ids is empty.
ServiceRecord ServiceRecord::rfcomm(std::vector<SdpUuid> class_ids, std::uint8_t channel,
                                    bool single_element) {
  ServiceRecord record;
  if (single_element && class_ids.size() == 1) {
    record.attributes.emplace(service_class_id_list, DataElement::make_uuid(class_ids.front()));
  } else {
    std::vector<DataElement> elements;
    for (const auto& id : class_ids) elements.push_back(DataElement::make_uuid(id));
    record.attributes.emplace(service_class_id_list, DataElement::make_sequence(std::move(elements)));
  }
  record.rfcomm_channel = channel;
  return record;
}

// Gives null when the record has no attribute with this id, and otherwise a pointer into
// attributes.
const DataElement* ServiceRecord::attribute_data_element(std::uint16_t id) const {
  const auto found = attributes.find(id);
  return found == attributes.end() ? nullptr : &found->second;
}

// A record without an RFCOMM channel yields not_found rather than a default channel number.
std::expected<std::uint8_t, IOReturn> ServiceRecord::rfcomm_channel_id() const {
  if (!rfcomm_channel) return std::unexpected(io_return::not_found);
  return *rfcomm_channel;
}

// A missing class id list means no match. Each candidate is compared with same_uuid, and an
// element holding no UUID never matches.
bool ServiceRecord::has_service_class(const SdpUuid& uuid) const {
  const auto* list = attribute_data_element(service_class_id_list);
  if (list == nullptr) return false;
  const auto matches = [&](const DataElement& e) {
    return e.uuid_value() && e.uuid_value()->same_uuid(uuid);
  };
  if (list->type_descriptor() == DataElement::Type::sequence)
    return std::ranges::any_of(list->array_value(), matches);
  return matches(*list);
}

}  // namespace buds_bluetooth::platform
