/*
 * Lists paired devices as JSON, watches device connects and disconnects, opens and closes baseband
 * connections and finds a device's RFCOMM channel id through SDP. The listing and the notification
 * registration run on the Bluetooth thread through perform_on_bluetooth_thread. The connection and
 * look-up calls run on the caller's thread and find the device by normalised address. Every
 * exported call here first refuses with CVB_ERR_NOT_POWERED, or null, unless the adapter is
 * powered on.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "buds_bluetooth/platform/stack.hpp"
#include "shim.hpp"

namespace buds_bluetooth::shim {

namespace {

using platform::DataElement;
using platform::SdpUuid;

// Attribute id 1 is the SDP ServiceClassIDList.
constexpr std::uint16_t service_class_id_list = 1;
constexpr std::size_t uuid_text_digits = 32;
// Clearing the top bit keeps a system status non-negative as an int32: 0x80000005 becomes 5.
constexpr std::uint32_t status_value_bits = 0x7FFFFFFF;

[[nodiscard]] std::int32_t system_status(platform::IOReturn status) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(status) & status_value_bits);
}

// The service-class UUIDs of a device, in record order, each once, as lower-case 8-4-4-4-12 text.
std::vector<std::string> service_uuids(const platform::Device& device) {
  // A record without the attribute adds nothing. Elements without a UUID, or whose UUID cannot be
  // widened to 16 bytes, are skipped.
  std::vector<std::string> uuids;
  for (const auto& record : device.services()) {
    const DataElement* list = record.attribute_data_element(service_class_id_list);
    std::vector<DataElement> elements;
    if (list != nullptr) {
      if (list->type_descriptor() == DataElement::Type::sequence) {
        elements = list->array_value();
      } else {
        elements.push_back(*list);  // a bare element counts as a sequence of itself
      }
    }
    for (const auto& element : elements) {
      if (!element.uuid_value()) continue;
      const auto full = element.uuid_value()->with_length(16);
      if (!full || full->bytes().size() != 16) continue;
      const auto b = full->bytes();
      auto text = fmt::format(
          "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:"
          "02x}",
          b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
          b[15]);
      // A UUID already seen in an earlier record keeps its first position.
      if (std::ranges::find(uuids, text) == uuids.end()) uuids.push_back(std::move(text));
    }
  }
  return uuids;
}

// Appends one object per paired device. A device without an address is skipped, and a later device
// with the same normalised address is dropped. The name falls back to name_or_address and then to
// an empty string.
void list_paired_devices(nlohmann::ordered_json& result) {
  std::vector<std::string> seen;
  for (const auto& device : platform::stack().paired_devices()) {
    const auto address = device->address_string();
    if (!address) continue;
    auto normalised = normalise_address(*address);
    if (std::ranges::find(seen, normalised) != seen.end()) continue;
    seen.push_back(normalised);
    auto name = device->name();
    if (!name) name = device->name_or_address();
    nlohmann::ordered_json entry;
    entry["address"] = std::move(normalised);
    entry["name"] = name.value_or("");
    entry["connected"] = device->is_connected();
    entry["uuids"] = service_uuids(*device);
    result.push_back(std::move(entry));
  }
}

// "00001101-0000-1000-8000-00805F9B34FB" or the same without hyphens; nothing when malformed.
std::optional<SdpUuid> parse_uuid_text(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() != uuid_text_digits) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char pair[3] = {digits[2 * i], digits[2 * i + 1], '\0'};
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16));
  }
  return SdpUuid::with_bytes(bytes);
}

}  // namespace

// The target of the connect and disconnect notifications; runs on the Bluetooth thread.
class CvbDeviceObserver {
 public:
  // Registers one disconnect notification per normalised address, so repeated connect reports do
  // not register twice. The connect event is raised either way, including when registration
  // returned nothing.
  static void device_connected(platform::UserNotification& /*notification*/,
                               const std::shared_ptr<platform::Device>& device) {
    const auto address = device->address_string();
    if (!address) return;
    const auto normalised = normalise_address(*address);
    auto& shim = Shim::instance();
    if (!shim.disconnect_notifications.contains(normalised)) {
      auto notification =
          device->register_for_disconnect_notification(&CvbDeviceObserver::device_disconnected);
      if (notification) shim.disconnect_notifications.emplace(normalised, std::move(notification));
    }
    shim.raise(CVB_EVENT_DEVICE_CONNECTED, 0, normalised.c_str(), nullptr, 0, 0);
  }

  static void device_disconnected(platform::UserNotification& /*notification*/,
                                  const std::shared_ptr<platform::Device>& device) {
    const auto address = device->address_string();
    if (!address) return;
    const auto normalised = normalise_address(*address);
    auto& shim = Shim::instance();
    // Dropping the registration lets this device's next connect register again.
    if (auto found = shim.disconnect_notifications.find(normalised);
        found != shim.disconnect_notifications.end()) {
      found->second->unregister();
      shim.disconnect_notifications.erase(found);
    }
    shim.raise(CVB_EVENT_DEVICE_DISCONNECTED, 0, normalised.c_str(), nullptr, 0, 0);
  }
};

}  // namespace buds_bluetooth::shim

using namespace buds_bluetooth::shim;

extern "C" {

// Returns CVB_OK even when the wait runs out; connect_notification keeps the registration to one
// per process.
int32_t cvb_watch_devices(void) {
  if (!powered_on()) return CVB_ERR_NOT_POWERED;
  // Whether or not the wait runs out, the registration is made once the thread gets to it.
  (void)perform_on_bluetooth_thread(
      [] {
        auto& shim = Shim::instance();
        if (!shim.connect_notification) {
          shim.connect_notification = buds_bluetooth::platform::stack().register_for_connect_notifications(
              &CvbDeviceObserver::device_connected);
        }
      },
      milliseconds(Shim::instance().timing().handover_wait_ms));
  return CVB_OK;
}

char* cvb_paired_devices_json(void) {
  if (!powered_on()) return nullptr;
  // Shared with the block, which may still fill it after a time-out.
  auto result = std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json::array());
  if (!perform_on_bluetooth_thread([result] { list_paired_devices(*result); },
                                   milliseconds(Shim::instance().timing().handover_wait_ms))) {
    return nullptr;
  }
  std::string text;
  try {
    // Output is compact, and invalid UTF-8 in a name is replaced instead of throwing. The caller
    // releases the malloc'd copy with cvb_free. Null comes back when not powered, on a time-out,
    // on a JSON error or on a failed allocation.
    text = result->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

int32_t cvb_is_connected(const char* address) {
  if (!powered_on()) return CVB_ERR_NOT_POWERED;
  const auto device = find_paired_device(address);
  if (!device) return CVB_ERR_NOT_PAIRED;
  return device->is_connected() ? 1 : 0;
}

// An already connected device gives CVB_OK without an open. A failed open still counts if the
// device is connected afterwards. A time-out becomes CVB_ERR_TIMEOUT, and any other status goes
// through system_status.
int32_t cvb_open_baseband(const char* address) {
  if (!powered_on()) return CVB_ERR_NOT_POWERED;
  const auto device = find_paired_device(address);
  if (!device) return CVB_ERR_NOT_PAIRED;
  if (device->is_connected()) return CVB_OK;
  const auto status = device->open_connection();
  if (status == buds_bluetooth::platform::io_return::success) return CVB_OK;
  if (device->is_connected()) return CVB_OK;
  if (status == buds_bluetooth::platform::io_return::timeout) return CVB_ERR_TIMEOUT;
  return system_status(status);
}

int32_t cvb_close_baseband(const char* address) {
  if (!powered_on()) return CVB_ERR_NOT_POWERED;
  const auto device = find_paired_device(address);
  if (!device) return CVB_ERR_NOT_PAIRED;
  // The close status goes through system_status, whatever it is.
  return system_status(device->close_connection());
}

int32_t cvb_resolve_channel(const char* address, const char* const* uuids, size_t count, bool refresh,
                            uint8_t* channel_id) {
  if (!powered_on()) return CVB_ERR_NOT_POWERED;
  if (count == 0 || uuids == nullptr || channel_id == nullptr) return CVB_ERR_BAD_ARGUMENTS;
  const auto device = find_paired_device(address);
  if (!device) return CVB_ERR_NOT_PAIRED;

  std::vector<SdpUuid> wanted;
  // Null entries and malformed UUID texts are skipped; the order of the rest decides which
  // service's channel wins.
  for (std::size_t i = 0; i < count; ++i) {
    if (uuids[i] == nullptr) continue;
    if (auto uuid = parse_uuid_text(uuids[i])) wanted.push_back(*uuid);
  }
  const auto look_up = [&] {
    for (const auto& uuid : wanted) {
      const auto record = device->service_record_for_uuid(uuid);
      if (!record) continue;
      if (const auto id = record->rfcomm_channel_id()) {
        *channel_id = *id;
        return true;
      }
    }
    return false;
  };

  // refresh skips the cached look-up. If no UUID parsed, wanted is empty, so every look-up fails
  // and the call polls to the end.
  if (!refresh && look_up()) return CVB_OK;
  (void)device->perform_sdp_query();
  const auto timing = Shim::instance().timing();
  // Sleeps before each look-up on the caller's thread; the defaults give 40 tries 200 ms apart,
  // about 8 s before CVB_ERR_NO_CHANNEL.
  for (std::uint32_t attempt = 0; attempt < timing.resolve_poll_count; ++attempt) {
    std::this_thread::sleep_for(milliseconds(timing.resolve_poll_interval_ms));
    if (look_up()) return CVB_OK;
  }
  return CVB_ERR_NO_CHANNEL;
}

}  // extern "C"
