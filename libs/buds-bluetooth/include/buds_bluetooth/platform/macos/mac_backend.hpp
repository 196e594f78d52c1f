#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <runtime/blocking.hpp>
#include <runtime/broadcast.hpp>
#include <runtime/chunk_queue.hpp>
#include <runtime/log.hpp>
#include <runtime/oneshot.hpp>
#include <runtime/runtime.hpp>
#include <runtime/time.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "buds_bluetooth/backend.hpp"
#include "buds_bluetooth/platform/macos/shim_api.hpp"

namespace buds_bluetooth::platform::macos {

inline constexpr std::string_view kLogTarget = "buds_bluetooth::platform::macos";
inline constexpr std::string_view kBackendName = "macos-iobluetooth";

struct BridgeConfig {
  // Limit on each blocking shim call, counted from its hand-over to a blocking thread.
  runtime::Clock::duration worker_timeout = std::chrono::seconds(25);
  // How long an open attempt waits for the device to confirm the channel.
  runtime::Clock::duration open_confirm_wait = std::chrono::seconds(14);
};

// A channel the bridge is waiting on or reading from.
struct Slot {
  // Did the channel open; used at most once, by the opened or the closed event.
  std::optional<runtime::OneShotSender<bool>> opened;
  // The queue's only sender: removing the slot ends the queue once it is drained.
  runtime::ChunkSender data;
};

// The bridge's state shared by every back end over one shim: the event broadcast, the channel
// table and the handle counter. Shim events enter through `bridge_callback`.
class Shared {
 public:
  // The bridge over the real shim, one per process, made by its first caller (concurrent first
  // callers wait) and never released. The shim's events reach it with a null context; those
  // raised while it is still being made are dropped. Later callers' loggers are not used.
  [[nodiscard]] static std::shared_ptr<Shared> process(const runtime::Logger& logger);

  // A bridge of its own over `shim`, registered with itself as the callback's context; for a
  // scripted shim. Over the real shim it would take the events away from `process()`.
  // Destroying it unregisters the callback; the shim must not be raising events then.
  [[nodiscard]] static std::shared_ptr<Shared> create(std::shared_ptr<ShimApi> shim, runtime::Logger logger);

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared();

  // One shim event, as `bridge_callback` hands it over; runs wholly under the channel-table lock.
  void dispatch(std::int32_t kind, std::int64_t handle, const char* address, const std::uint8_t* data,
                std::size_t length, std::int32_t value);

  [[nodiscard]] const std::shared_ptr<ShimApi>& shim() const noexcept { return shim_; }
  [[nodiscard]] const runtime::Logger& logger() const noexcept { return logger_; }
  [[nodiscard]] runtime::BroadcastReceiver<BackendEvent> subscribe() const { return events_.subscribe(); }

  // A handle never used before in this bridge.
  [[nodiscard]] std::int64_t take_handle() noexcept { return next_handle_.fetch_add(1); }
  // Puts `slot` under `handle`, dropping whatever was there.
  void insert_slot(std::int64_t handle, Slot slot);
  void remove_slot(std::int64_t handle);
  [[nodiscard]] bool has_slot(std::int64_t handle) const;
  [[nodiscard]] bool published() const noexcept { return published_.load(std::memory_order_acquire); }

 private:
  Shared(std::shared_ptr<ShimApi> shim, runtime::Logger logger, bool owns_registration);
  void publish() noexcept { published_.store(true, std::memory_order_release); }

  std::shared_ptr<ShimApi> shim_;
  runtime::Logger logger_;
  bool owns_registration_;
  std::atomic<bool> published_{false};
  runtime::Broadcast<BackendEvent> events_{kBackendEventCapacity};
  mutable std::mutex channels_mutex_;
  std::unordered_map<std::int64_t, Slot> channels_;
  std::atomic<std::int64_t> next_handle_{1};
};

// The callback registered with the shim. With a null context it serves the process-wide bridge;
// an event that arrives before that bridge is published is dropped.
void bridge_callback(void* context, std::int32_t kind, std::int64_t handle, const char* address,
                     const std::uint8_t* data, std::size_t length, std::int32_t value);

// Runs `fn` on the run time's blocking threads, waiting at most `timeout` from the hand-over.
// Running out gives `Timeout` (the call runs on, its result discarded); a call that failed gives
// `Platform` "worker failed: " and the failure.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::expected<R, BluetoothError>> worker(runtime::Runtime& rt,
                                                         runtime::Clock::duration timeout, F fn) {
  auto result = co_await runtime::spawn_blocking(rt, std::move(fn), timeout);
  if (result) co_return std::move(*result);
  if (result.error().kind == runtime::BlockingError::Kind::TimedOut) {
    co_return std::unexpected(BluetoothError::timeout());
  }
  co_return std::unexpected(BluetoothError::platform(result.error().message()));
}

// The adapter pre-check of the operations that need the adapter: powered on registers for
// connect notifications and passes; every other state is the matching error.
[[nodiscard]] std::expected<void, BluetoothError> check_adapter(ShimApi& shim);

// The writing half of one channel of the bridge.
class MacWriter final : public transport::ChannelWriter {
 public:
  MacWriter(runtime::Runtime& rt, std::shared_ptr<Shared> shared, BridgeConfig config, std::int64_t handle);

  [[nodiscard]] asio::awaitable<std::expected<void, BluetoothError>> write(
      std::vector<std::uint8_t> bytes) override;
  asio::awaitable<void> close() override;

  [[nodiscard]] std::int64_t handle() const noexcept { return handle_; }

 private:
  runtime::Runtime* rt_;
  std::shared_ptr<Shared> shared_;
  BridgeConfig config_;
  std::int64_t handle_;
};

// The Bluetooth back end over the flat shim. It must not outlive the run time it was given.
class MacBackend final : public BluetoothBackend {
 public:
  // Over the real shim, through the process-wide bridge.
  MacBackend(runtime::Runtime& rt, const runtime::Logger& logger, BridgeConfig config = {});
  // Over a bridge made by `Shared::create`.
  MacBackend(runtime::Runtime& rt, std::shared_ptr<Shared> shared, BridgeConfig config = {});

  [[nodiscard]] std::string_view name() const override { return kBackendName; }
  [[nodiscard]] BluetoothCapabilities capabilities() const override;
  [[nodiscard]] asio::awaitable<AdapterState> adapter_state() override;
  [[nodiscard]] asio::awaitable<std::expected<std::vector<PairedDevice>, BluetoothError>> paired_devices()
      override;
  [[nodiscard]] asio::awaitable<std::expected<LinkStatus, BluetoothError>> link_status(
      discovery::DeviceId id) override;
  [[nodiscard]] asio::awaitable<std::expected<void, BluetoothError>> connect_link(
      discovery::DeviceId id) override;
  [[nodiscard]] asio::awaitable<std::expected<void, BluetoothError>> disconnect_link(
      discovery::DeviceId id) override;
  [[nodiscard]] asio::awaitable<std::expected<transport::ControlChannel, BluetoothError>> open_control(
      discovery::DeviceId id, std::vector<std::string> uuids) override;
  [[nodiscard]] runtime::BroadcastReceiver<BackendEvent> subscribe() override;

  [[nodiscard]] const std::shared_ptr<Shared>& shared() const noexcept { return shared_; }

 private:
  // One open attempt; a value ends `open_control`, an error is kept as the last one. A worker's
  // time-out or failure ends `open_control` at once (`fatal`).
  struct AttemptError {
    BluetoothError error;
    bool fatal;
  };
  asio::awaitable<std::expected<transport::ControlChannel, AttemptError>> open_attempt(
      const discovery::DeviceId& id, const std::vector<std::string>& uuids, bool refresh);

  runtime::Runtime* rt_;
  std::shared_ptr<Shared> shared_;
  BridgeConfig config_;
};

}  // namespace buds_bluetooth::platform::macos
