/*
 * Turns the numeric status and adapter codes returned by the platform shim into BluetoothError and
 * AdapterState values. It also checks and repairs UTF-8 text coming from the shim, and parses the
 * shim's JSON list of paired devices into PairedDevice records. Callers can run shim text through
 * decode_utf8_lossy before parse_paired_devices, so the JSON parser sees valid UTF-8. The parser
 * relies on DeviceId::parse to normalize addresses, which is what lets it drop duplicates.
 */
#include "buds_bluetooth/platform/macos/bridge_codes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace buds_bluetooth::platform::macos {

// Known shim statuses map to specific error kinds. Any other code falls through to a generic
// platform error whose text keeps the raw number, so it can still be traced.
BluetoothError bridge_error(std::int32_t code) {
  switch (code) {
    case kStatusNotPoweredOn:
      return BluetoothError::adapter_unavailable(std::string(kNotReadyText));
    case kStatusNotPaired:
      return BluetoothError::not_paired();
    case kStatusTimeout:
      return BluetoothError::timeout();
    case kStatusNoChannel:
      return BluetoothError::service_not_found();
    case kStatusChannelNotCreated:
      return BluetoothError::control_unavailable("RFCOMM open failed");
    case kStatusWriteFailed:
      return BluetoothError::platform("RFCOMM write failed");
    case kStatusChannelUnknown:
      return BluetoothError::control_closed();
    default:
      break;
  }
  // Zero and negative codes are printed in decimal; for example, -42 gives "bridge error -42".
  if (code <= 0) return BluetoothError::platform(fmt::format("bridge error {}", code));
  // Positive codes are printed as eight upper-case hex digits; for example, 3 gives "IOReturn
  // 0x00000003". The cast only changes the type, since the value is already positive here.
  return BluetoothError::platform(fmt::format("IOReturn 0x{:08X}", static_cast<std::uint32_t>(code)));
}

// Any code not listed here reports unknown rather than failing.
AdapterState adapter_state_from_code(std::int32_t code) {
  switch (code) {
    case kAdapterResetting:
      return AdapterState::unavailable(std::string(kRestartingText));
    case kAdapterUnsupported:
      return AdapterState::unavailable(std::string(kNoControllerText));
    case kAdapterUnauthorized:
      return AdapterState::unauthorized();
    case kAdapterPoweredOff:
      return AdapterState::powered_off();
    case kAdapterPoweredOn:
      return AdapterState::powered_on();
    default:
      return AdapterState::unknown();
  }
}

// This is the error counterpart of adapter_state_from_code. Powered-on has no case, so it would
// come out as "not known yet"; a caller must test for powered-on first, as check_adapter does.
BluetoothError adapter_code_error(std::int32_t code) {
  switch (code) {
    case kAdapterResetting:
      return BluetoothError::adapter_unavailable(std::string(kRestartingText));
    case kAdapterUnsupported:
      return BluetoothError::adapter_unavailable(std::string(kNoControllerText));
    case kAdapterUnauthorized:
      return BluetoothError::permission_denied();
    case kAdapterPoweredOff:
      return BluetoothError::powered_off();
    default:
      return BluetoothError::adapter_unavailable(std::string(kNotKnownYetText));
  }
}

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or the length of its maximal
// invalid prefix (at least 1) negated.
int utf8_sequence(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  // need counts the continuation bytes. lo and hi bound only the first of them, which is how
  // overlong forms, UTF-16 surrogates and code points above U+10FFFF are refused. For example, E0
  // 80 fails at its second byte because E0 requires at least A0 there.
  int need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and a stray continuation byte (80 to BF) can never start a sequence, so
    // each counts as one invalid byte.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    // A sequence cut off by the end of the text is invalid over the k bytes that were there; for
    // example, E2 82 at the very end returns -2.
    if (at >= s.size()) return -k;
    const unsigned char c = byte(at);
    // Only the first continuation byte has a narrowed range.
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return -k;
  }
  return need + 1;
}

}  // namespace

// Copies each valid sequence and replaces each maximal invalid prefix with one U+FFFD. So E2 82 41
// becomes U+FFFD followed by 'A': 41 is not a continuation byte, so only the two bytes before it
// are consumed as one bad sequence.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

// Uses the same scan as decode_utf8_lossy but stops at the first invalid sequence. An empty text
// is valid.
bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int n = utf8_sequence(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

using Json = nlohmann::json;

// Every parse failure becomes a platform error whose text starts with "device list: ".
[[nodiscard]] BluetoothError list_error(std::string_view what) {
  return BluetoothError::platform(fmt::format("device list: {}", what));
}

}  // namespace

// Any malformed record fails the whole list, with a message naming the record index and key. A
// record whose address does not parse as a DeviceId is skipped silently. The surviving records
// keep their order.
std::expected<std::vector<PairedDevice>, BluetoothError> parse_paired_devices(std::string_view json) {
  Json doc;
  try {
    doc = Json::parse(json);
  } catch (const Json::exception& e) {
    return std::unexpected(list_error(e.what()));
  }
  // An empty array is accepted and gives an empty list.
  if (!doc.is_array()) return std::unexpected(list_error("expected an array of devices"));
  std::vector<PairedDevice> devices;
  devices.reserve(doc.size());
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const Json& record = doc[i];
    if (!record.is_object()) return std::unexpected(list_error(fmt::format("record {} is not an object", i)));
    const auto field = [&](const char* key) -> const Json* {
      const auto it = record.find(key);
      return it == record.end() ? nullptr : &*it;
    };
    const Json* address = field("address");
    const Json* name = field("name");
    const Json* connected = field("connected");
    const Json* uuids = field("uuids");
    // All four keys are checked for presence before any type is checked. So a record missing one
    // key reports that key, even if another key also has the wrong type.
    for (const auto& [key, value] : {std::pair{"address", address}, std::pair{"name", name},
                                     std::pair{"connected", connected}, std::pair{"uuids", uuids}}) {
      if (value == nullptr)
        return std::unexpected(list_error(fmt::format("record {}: missing key \"{}\"", i, key)));
    }
    const auto wrong_type = [&](const char* key, const char* expected) {
      return std::unexpected(list_error(fmt::format("record {}: \"{}\" must be {}", i, key, expected)));
    };
    if (!address->is_string()) return wrong_type("address", "a string");
    if (!name->is_string()) return wrong_type("name", "a string");
    if (!connected->is_boolean()) return wrong_type("connected", "a boolean");
    if (!uuids->is_array()) return wrong_type("uuids", "an array of strings");
    std::vector<std::string> uuid_texts;
    uuid_texts.reserve(uuids->size());
    for (const Json& uuid : *uuids) {
      // A non-string entry fails the record with the same message as a uuids value that is not an
      // array.
      if (!uuid.is_string()) return wrong_type("uuids", "an array of strings");
      uuid_texts.push_back(uuid.get<std::string>());
    }
    auto id = discovery::DeviceId::parse(address->get_ref<const std::string&>());
    // The interface promises each address once; spellings the shim did not merge still are.
    if (!id || std::ranges::any_of(devices, [&](const PairedDevice& d) { return d.id == *id; })) continue;
    // The first record for an id is kept, and a later duplicate is dropped even if its name or
    // uuids differ. The comparison works across spellings because DeviceId::parse has already
    // normalized case and separators.
    devices.push_back(PairedDevice{std::move(*id), name->get<std::string>(), connected->get<bool>(),
                                   std::move(uuid_texts)});
  }
  return devices;
}

}  // namespace buds_bluetooth::platform::macos
