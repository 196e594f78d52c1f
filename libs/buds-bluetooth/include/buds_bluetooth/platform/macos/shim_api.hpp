#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace buds_bluetooth::platform::macos {

// The shim's event callback: context, kind, channel handle, address text, data, length, value.
using EventCallback = void (*)(void* context, std::int32_t kind, std::int64_t handle, const char* address,
                               const std::uint8_t* data, std::size_t length, std::int32_t value);

// The flat Bluetooth shim as the bridge sees it, one method per cvb_ function, so the bridge can
// be driven by a scripted shim. Implementations must be callable from any thread.
class ShimApi {
 public:
  virtual ~ShimApi() = default;

  virtual void init(EventCallback callback, void* context) = 0;
  [[nodiscard]] virtual std::int32_t adapter_state() = 0;
  virtual std::int32_t watch_devices() = 0;
  // A new text released with `free_text`, or null.
  [[nodiscard]] virtual char* paired_devices_json() = 0;
  virtual void free_text(char* text) = 0;
  [[nodiscard]] virtual std::int32_t is_connected(const char* address) = 0;
  [[nodiscard]] virtual std::int32_t open_baseband(const char* address) = 0;
  [[nodiscard]] virtual std::int32_t close_baseband(const char* address) = 0;
  [[nodiscard]] virtual std::int32_t resolve_channel(const char* address, const char* const* uuids,
                                                     std::size_t count, bool refresh,
                                                     std::uint8_t* channel_id) = 0;
  [[nodiscard]] virtual std::int32_t open_rfcomm(const char* address, std::uint8_t channel_id,
                                                 std::int64_t handle) = 0;
  [[nodiscard]] virtual std::int32_t write(std::int64_t handle, const std::uint8_t* bytes,
                                           std::size_t count) = 0;
  virtual std::int32_t close_rfcomm(std::int64_t handle) = 0;
};

// The real shim: each method calls the cvb_ function of the same name.
[[nodiscard]] std::shared_ptr<ShimApi> cvb_shim();

}  // namespace buds_bluetooth::platform::macos
