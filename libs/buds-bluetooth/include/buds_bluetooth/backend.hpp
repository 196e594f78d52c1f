#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <runtime/broadcast.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "buds_bluetooth/discovery.hpp"
#include "buds_bluetooth/error.hpp"
#include "buds_bluetooth/transport.hpp"
#include "buds_bluetooth/types.hpp"

namespace buds_bluetooth {

// Events kept by the back end's broadcast; a receiver further behind is told how many it missed.
inline constexpr std::size_t kBackendEventCapacity = 64;

// How the service reaches Bluetooth. Implementations are shared and used from any task at once;
// no operation blocks the thread that awaits it. The asynchronous operations start when awaited
// and take their arguments by value, so nothing they use can dangle while they wait.
class BluetoothBackend {
 public:
  virtual ~BluetoothBackend() = default;

  [[nodiscard]] virtual std::string_view name() const = 0;
  [[nodiscard]] virtual BluetoothCapabilities capabilities() const = 0;

  // Never fails.
  [[nodiscard]] virtual asio::awaitable<AdapterState> adapter_state() = 0;
  [[nodiscard]] virtual asio::awaitable<std::expected<std::vector<PairedDevice>, BluetoothError>>
  paired_devices() = 0;
  [[nodiscard]] virtual asio::awaitable<std::expected<LinkStatus, BluetoothError>> link_status(
      discovery::DeviceId id) = 0;
  // Succeeds at once when the link is already up. The caller limits it with its own time-out.
  [[nodiscard]] virtual asio::awaitable<std::expected<void, BluetoothError>> connect_link(
      discovery::DeviceId id) = 0;
  // Succeeds when the system accepted the request. The caller limits it with its own time-out.
  [[nodiscard]] virtual asio::awaitable<std::expected<void, BluetoothError>> disconnect_link(
      discovery::DeviceId id) = 0;
  // Opens the RFCOMM channel of the first of `uuids` (in list order) that the device offers;
  // UUIDs may be written with or without hyphens, in either case.
  [[nodiscard]] virtual asio::awaitable<std::expected<transport::ControlChannel, BluetoothError>>
  open_control(discovery::DeviceId id, std::vector<std::string> uuids) = 0;

  // A receiver of every event sent after this call.
  [[nodiscard]] virtual runtime::BroadcastReceiver<BackendEvent> subscribe() = 0;
};

}  // namespace buds_bluetooth
