/*
 * Binds the ShimApi interface to the cvb C library. Each CvbShim method forwards its arguments
 * unchanged to the matching cvb_ function and returns its result, and cvb_shim hands out instances
 * behind a shared_ptr. The static assertions tie the library's callback type and its status,
 * adapter and event constants to the ones the rest of this code switches on, so the build fails if
 * they ever differ.
 */
#include <cvb/cvb.h>

#include <type_traits>

#include "buds_bluetooth/platform/macos/bridge_codes.hpp"
#include "buds_bluetooth/platform/macos/shim_api.hpp"

namespace buds_bluetooth::platform::macos {

static_assert(std::is_same_v<EventCallback, cvb_event_callback>);
// bridge_error and dispatch compare raw cvb codes against these constants. A mismatch would
// silently map codes to the wrong errors or events.
static_assert(kStatusNotPoweredOn == CVB_ERR_NOT_POWERED && kStatusNotPaired == CVB_ERR_NOT_PAIRED &&
              kStatusTimeout == CVB_ERR_TIMEOUT && kStatusNoChannel == CVB_ERR_NO_CHANNEL &&
              kStatusChannelNotCreated == CVB_ERR_NOT_CREATED && kStatusWriteFailed == CVB_ERR_WRITE_FAILED &&
              kStatusChannelUnknown == CVB_ERR_NO_SUCH_CHANNEL &&
              kStatusBadArguments == CVB_ERR_BAD_ARGUMENTS);
static_assert(kAdapterNotKnown == CVB_ADAPTER_UNKNOWN && kAdapterResetting == CVB_ADAPTER_RESETTING &&
              kAdapterUnsupported == CVB_ADAPTER_UNSUPPORTED &&
              kAdapterUnauthorized == CVB_ADAPTER_UNAUTHORIZED &&
              kAdapterPoweredOff == CVB_ADAPTER_POWERED_OFF && kAdapterPoweredOn == CVB_ADAPTER_POWERED_ON);
static_assert(kEventAdapterState == CVB_EVENT_ADAPTER_STATE &&
              kEventChannelOpened == CVB_EVENT_CHANNEL_OPENED &&
              kEventChannelFailed == CVB_EVENT_CHANNEL_FAILED &&
              kEventChannelData == CVB_EVENT_CHANNEL_DATA &&
              kEventChannelClosed == CVB_EVENT_CHANNEL_CLOSED &&
              kEventDeviceConnected == CVB_EVENT_DEVICE_CONNECTED &&
              kEventDeviceDisconnected == CVB_EVENT_DEVICE_DISCONNECTED);

namespace {

class CvbShim final : public ShimApi {
 public:
  // Shared's destructor calls this with a null callback and context when it owns the registration.
  void init(EventCallback callback, void* context) override { cvb_init(callback, context); }
  std::int32_t adapter_state() override { return cvb_adapter_state(); }
  std::int32_t watch_devices() override { return cvb_watch_devices(); }
  // Callers copy the returned text and then hand it back through free_text.
  char* paired_devices_json() override { return cvb_paired_devices_json(); }
  void free_text(char* text) override { cvb_free(text); }
  std::int32_t is_connected(const char* address) override { return cvb_is_connected(address); }
  std::int32_t open_baseband(const char* address) override { return cvb_open_baseband(address); }
  std::int32_t close_baseband(const char* address) override { return cvb_close_baseband(address); }
  std::int32_t resolve_channel(const char* address, const char* const* uuids, std::size_t count, bool refresh,
                               std::uint8_t* channel_id) override {
    return cvb_resolve_channel(address, uuids, count, refresh, channel_id);
  }
  std::int32_t open_rfcomm(const char* address, std::uint8_t channel_id, std::int64_t handle) override {
    return cvb_open_rfcomm(address, channel_id, handle);
  }
  std::int32_t write(std::int64_t handle, const std::uint8_t* bytes, std::size_t count) override {
    return cvb_write(handle, bytes, count);
  }
  std::int32_t close_rfcomm(std::int64_t handle) override { return cvb_close_rfcomm(handle); }
};

}  // namespace

// Each call returns a new, separately owned object.
std::shared_ptr<ShimApi> cvb_shim() { return std::make_shared<CvbShim>(); }

}  // namespace buds_bluetooth::platform::macos
