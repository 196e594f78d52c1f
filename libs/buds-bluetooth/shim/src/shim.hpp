#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "buds_bluetooth/platform/central.hpp"
#include "buds_bluetooth/platform/device.hpp"
#include "buds_bluetooth/platform/run_loop.hpp"
#include "buds_bluetooth/platform/serial_queue.hpp"
#include "buds_bluetooth/platform/stack.hpp"
#include "cvb/cvb.h"
#include "cvb/cvb_testing.h"

namespace buds_bluetooth::shim {

class CvbChannel;
class CvbCentral;

using std::chrono::milliseconds;

inline constexpr cvb_timing default_timing = {
    .handover_wait_ms = 5000,
    .open_wait_ms = 10000,
    .resolve_poll_interval_ms = 200,
    .resolve_poll_count = 40,
    .open_poll_interval_ms = 100,
    .open_poll_limit = 100,
};

inline constexpr const char* bluetooth_thread_name = "corvane.bluetooth";
inline constexpr const char* adapter_queue_label = "corvane.corebluetooth";

// The shim's process-wide state. Made by the first use and never released: the Bluetooth thread
// never stops and may still run while the process exits.
struct Shim {
  static Shim& instance();

  // --- any thread ---
  void set_callback(cvb_event_callback callback, void* context);
  void raise(std::int32_t kind, std::int64_t handle, const char* address, const std::uint8_t* data,
             std::size_t length, std::int32_t value);
  [[nodiscard]] cvb_timing timing() const;
  void set_timing(const cvb_timing& timing);

  std::atomic<std::int32_t> adapter_state{CVB_ADAPTER_UNKNOWN};
  // Set once the Bluetooth thread is running its loop; the loop is never released.
  std::atomic<platform::RunLoop*> run_loop{nullptr};
  std::once_flag set_up;

  // --- set up once, then only read ---
  std::shared_ptr<platform::RunLoop> run_loop_owner;
  std::shared_ptr<CvbCentral> central;
  std::shared_ptr<platform::SerialQueue> adapter_queue_owner;
  // The adapter queue once it exists; read by cvb_drain from any thread.
  std::atomic<platform::SerialQueue*> adapter_queue{nullptr};

  // --- the Bluetooth thread only ---
  std::unordered_map<std::int64_t, std::shared_ptr<CvbChannel>> channels;
  std::unordered_map<std::string, std::shared_ptr<platform::UserNotification>> disconnect_notifications;
  std::shared_ptr<platform::UserNotification> connect_notification;

 private:
  mutable std::mutex mutex_;  // the callback with its context, and the timing
  cvb_event_callback callback_ = nullptr;
  void* context_ = nullptr;
  cvb_timing timing_ = default_timing;
};

// Runs `block` on the Bluetooth thread and waits at most `wait` for it. True when it ran in time.
// After a time-out the block still runs later: everything it touches must be shared with it, not
// borrowed from the caller. `late`, when given, runs on the Bluetooth thread right after a block
// whose caller had already given up.
bool perform_on_bluetooth_thread(std::function<void()> block, milliseconds wait,
                                 std::function<void()> late = {});

// Starts the Bluetooth thread and waits until its run loop is there.
void start_bluetooth_thread();
// Creates the adapter queue and the central manager.
void start_adapter_watch();

[[nodiscard]] inline bool powered_on() {
  return Shim::instance().adapter_state.load() == CVB_ADAPTER_POWERED_ON;
}

// "-" becomes ":", then upper case.
[[nodiscard]] std::string normalise_address(std::string_view address);
// The first paired device whose normalised address equals the given one; null for a null text.
[[nodiscard]] std::shared_ptr<platform::Device> find_paired_device(const char* address);

}  // namespace buds_bluetooth::shim
