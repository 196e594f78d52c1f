#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buds_bluetooth/platform/io_return.hpp"

namespace buds_bluetooth::platform {

// A service UUID as SDP carries it: 2, 4 or 16 bytes, big-endian. Short forms stand for the
// Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB with their value in the first four bytes.
class SdpUuid {
 public:
  // Nothing unless the length is 2, 4 or 16.
  [[nodiscard]] static std::optional<SdpUuid> with_bytes(std::span<const std::uint8_t> bytes);
  // A 16-bit short form, such as 0x1101 for the Serial Port Profile.
  [[nodiscard]] static SdpUuid short_form(std::uint16_t value);
  // "00001101-0000-1000-8000-00805f9b34fb" (either case, hyphens optional); nothing when malformed.
  [[nodiscard]] static std::optional<SdpUuid> parse(std::string_view text);

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {bytes_.data(), length_}; }
  // The same UUID in another length: 16 always works, a shorter one only for base UUIDs that fit.
  [[nodiscard]] std::optional<SdpUuid> with_length(std::size_t length) const;
  [[nodiscard]] std::array<std::uint8_t, 16> full() const;

  // Equal when they stand for the same 128-bit UUID.
  [[nodiscard]] bool same_uuid(const SdpUuid& other) const { return full() == other.full(); }
  friend bool operator==(const SdpUuid&, const SdpUuid&) = default;

 private:
  SdpUuid() = default;
  std::array<std::uint8_t, 16> bytes_{};
  std::size_t length_ = 0;
};

// One SDP data element. Only the kinds the service records here use carry a value.
class DataElement {
 public:
  enum class Type : std::uint8_t {
    nil = 0,
    unsigned_int = 1,
    signed_int = 2,
    uuid = 3,
    text = 4,
    boolean = 5,
    sequence = 6,
    alternative = 7,
    url = 8,
  };

  [[nodiscard]] static DataElement make_uuid(SdpUuid uuid);
  [[nodiscard]] static DataElement make_sequence(std::vector<DataElement> elements);
  [[nodiscard]] static DataElement make_text(std::string text);
  [[nodiscard]] static DataElement make_unsigned(std::uint32_t value);

  [[nodiscard]] Type type_descriptor() const { return type_; }
  // The elements of a sequence or alternative; empty for any other kind.
  [[nodiscard]] const std::vector<DataElement>& array_value() const { return elements_; }
  // The UUID of a UUID element; nothing for any other kind.
  [[nodiscard]] const std::optional<SdpUuid>& uuid_value() const { return uuid_; }

 private:
  Type type_ = Type::nil;
  std::optional<SdpUuid> uuid_;
  std::string text_;
  std::uint32_t number_ = 0;
  std::vector<DataElement> elements_;
};

// A device's SDP service record: attributes by id and, for RFCOMM services, the channel number
// from its protocol descriptor list.
struct ServiceRecord {
  static constexpr std::uint16_t service_class_id_list = 0x0001;
  static constexpr std::uint16_t service_name = 0x0100;

  std::map<std::uint16_t, DataElement> attributes;
  std::optional<std::uint8_t> rfcomm_channel;

  // A record offering RFCOMM on `channel` whose class-id list holds `class_ids` (a sequence; with
  // `single_element` and one id, the bare UUID element some devices publish instead).
  [[nodiscard]] static ServiceRecord rfcomm(std::vector<SdpUuid> class_ids, std::uint8_t channel,
                                            bool single_element = false);

  [[nodiscard]] const DataElement* attribute_data_element(std::uint16_t id) const;
  // The RFCOMM channel number; io_return::not_found for a service without one.
  [[nodiscard]] std::expected<std::uint8_t, IOReturn> rfcomm_channel_id() const;
  // Whether attribute 1 lists a UUID equal to `uuid` (compared as 128-bit UUIDs).
  [[nodiscard]] bool has_service_class(const SdpUuid& uuid) const;
};

}  // namespace buds_bluetooth::platform
