/*
 * Runs the macOS Bluetooth back end on top of the platform shim. Shared owns the shim, the logger,
 * the event broadcast and a map from channel handle to Slot. The shim's threads call
 * bridge_callback, whose dispatch turns each event into a broadcast or a delivery to one slot.
 * MacBackend methods require a powered-on adapter, then run each blocking shim call on a worker
 * with a timeout and map its status to a result. MacWriter writes and closes through the channel's
 * handle.
 */
#include "buds_bluetooth/platform/macos/mac_backend.hpp"

#include "buds_bluetooth/platform/macos/bridge_codes.hpp"

namespace buds_bluetooth::platform::macos {
namespace {

// The published process-wide bridge, read by the callback when it gets no context.
std::atomic<Shared*> g_process_bridge{nullptr};

constexpr std::string_view kDroppedChunk = "control channel consumer is behind; dropped a chunk";
constexpr std::string_view kNoAnswerLink =
    "the earbuds did not answer; they may be in the case, out of range, or busy with another device";
constexpr std::string_view kNoAnswerOpen =
    "the earbuds did not answer; they may be in the case or connected to another device";
constexpr std::string_view kRefused = "the earbuds refused or did not open the control channel";

// A text for the shim: none when it holds a NUL byte, which a C text cannot carry.
[[nodiscard]] std::optional<std::string> c_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

// Holds the result of the combined baseband open and channel lookup done in one worker call.
// channel_id means something only when status is kStatusOk.
struct Resolved {
  std::int32_t status = kStatusOk;
  std::uint8_t channel_id = 0;
};

}  // namespace

// ---- Shared

Shared::Shared(std::shared_ptr<ShimApi> shim, runtime::Logger logger, bool owns_registration)
    : shim_(std::move(shim)), logger_(std::move(logger)), owns_registration_(owns_registration) {}

// Only a bridge made by create registered itself as the callback context, so only such a bridge
// clears the registration.
Shared::~Shared() {
  if (owns_registration_) shim_->init(nullptr, nullptr);
}

// The first caller's logger is the one kept; later calls get the same bridge whatever logger they
// pass.
std::shared_ptr<Shared> Shared::process(const runtime::Logger& logger) {
  // Never released: the shim's threads may call back until the process ends.
  static std::shared_ptr<Shared>* const cell = [&logger] {
    // The shared_ptr is allocated on the heap and never deleted, so the Shared it holds, and that
    // Shared's shim, outlive every caller.
    auto* shared = new std::shared_ptr<Shared>(new Shared(cvb_shim(), logger, false));
    (*shared)->shim_->init(&bridge_callback, nullptr);
    (*shared)->publish();
    // The release store pairs with the acquire load in bridge_callback. The callback reaches this
    // bridge only through this pointer, because the bridge registered with a null context.
    g_process_bridge.store(shared->get(), std::memory_order_release);
    return shared;
  }();
  return *cell;
}

std::shared_ptr<Shared> Shared::create(std::shared_ptr<ShimApi> shim, runtime::Logger logger) {
  std::shared_ptr<Shared> shared(new Shared(std::move(shim), std::move(logger), true));
  // The raw pointer is the callback context, so the callback reaches this object directly. The
  // destructor clears that registration before the object goes away.
  shared->shim_->init(&bridge_callback, shared.get());
  shared->publish();
  return shared;
}

// insert_or_assign replaces any slot already stored under this handle.
void Shared::insert_slot(std::int64_t handle, Slot slot) {
  std::lock_guard lock(channels_mutex_);
  channels_.insert_or_assign(handle, std::move(slot));
}

void Shared::remove_slot(std::int64_t handle) {
  std::lock_guard lock(channels_mutex_);
  channels_.erase(handle);
}

bool Shared::has_slot(std::int64_t handle) const {
  std::lock_guard lock(channels_mutex_);
  return channels_.contains(handle);
}

// Runs on a shim thread through bridge_callback. The address is parsed before the lock is taken.
// Text that is not valid UTF-8, or not an address, leaves no id, and connect or disconnect events
// for it are then dropped.
void Shared::dispatch(std::int32_t kind, std::int64_t handle, const char* address, const std::uint8_t* data,
                      std::size_t length, std::int32_t value) {
  std::optional<discovery::DeviceId> id;
  if (address != nullptr) {
    const std::string_view text(address);
    if (is_valid_utf8(text)) id = discovery::DeviceId::parse(text);
  }

  // One lock covers every event kind, so opened, data and closed events for a handle are handled
  // one at a time alongside insert_slot and remove_slot.
  std::lock_guard lock(channels_mutex_);
  switch (kind) {
    case kEventAdapterState:
      events_.send(AdapterChanged{adapter_state_from_code(value)});
      break;
    case kEventChannelOpened: {
      const auto it = channels_.find(handle);
      if (it != channels_.end() && it->second.opened) {
        // The sender is moved out and the optional reset, so a repeated opened event for the same
        // handle sends nothing more.
        runtime::OneShotSender<bool> opened = std::move(*it->second.opened);
        it->second.opened.reset();
        opened.send(true);
      }
      break;
    }
    case kEventChannelFailed:
    case kEventChannelClosed: {
      auto node = channels_.extract(handle);
      // An opener still waiting receives false, which open_attempt reports as a refusal.
      if (node && node.mapped().opened) node.mapped().opened->send(false);
      break;  // the slot goes here, which ends its queue
    }
    case kEventChannelData: {
      // Empty deliveries are ignored, and so is data for a handle with no slot, such as one
      // already closed.
      if (data == nullptr || length == 0) break;
      const auto it = channels_.find(handle);
      if (it == channels_.end()) break;
      // try_send never blocks the shim thread. When the channel's queue is full the chunk is lost,
      // and only a warning records it.
      if (it->second.data.try_send(runtime::Chunk(data, data + length)) != runtime::TrySend::Ok) {
        logger_.warn(kLogTarget, kDroppedChunk);
      }
      break;
    }
    case kEventDeviceConnected:
      if (id) events_.send(DeviceConnected{*id});
      break;
    case kEventDeviceDisconnected:
      if (id) events_.send(DeviceDisconnected{*id});
      break;
    default:
      break;
  }
}

// A non-null context is used directly as the Shared; a null one falls back to the process bridge.
// Events are dropped while no bridge is found or the bridge is not yet published.
void bridge_callback(void* context, std::int32_t kind, std::int64_t handle, const char* address,
                     const std::uint8_t* data, std::size_t length, std::int32_t value) {
  Shared* shared =
      context != nullptr ? static_cast<Shared*>(context) : g_process_bridge.load(std::memory_order_acquire);
  if (shared == nullptr || !shared->published()) return;
  // Nothing may unwind into the shim's thread.
  try {
    shared->dispatch(kind, handle, address, data, length, value);
  } catch (...) {
  }
}

// Any adapter state other than powered-on becomes the matching error; for example, powered off
// gives powered_off. On success, watch_devices is called and its status is ignored.
std::expected<void, BluetoothError> check_adapter(ShimApi& shim) {
  const std::int32_t code = shim.adapter_state();
  if (code != kAdapterPoweredOn) return std::unexpected(adapter_code_error(code));
  static_cast<void>(shim.watch_devices());
  return {};
}

// ---- MacWriter

MacWriter::MacWriter(runtime::Runtime& rt, std::shared_ptr<Shared> shared, BridgeConfig config,
                     std::int64_t handle)
    : rt_(&rt), shared_(std::move(shared)), config_(config), handle_(handle) {}

asio::awaitable<std::expected<void, BluetoothError>> MacWriter::write(std::vector<std::uint8_t> bytes) {
  // The lambda holds its own shim shared_ptr and the moved bytes, so everything the call needs
  // lives inside it on the worker thread.
  auto call = [shim = shared_->shim(), handle = handle_, bytes = std::move(bytes)] {
    return shim->write(handle, bytes.data(), bytes.size());
  };
  const auto status = co_await worker(*rt_, config_.worker_timeout, std::move(call));
  if (!status) co_return std::unexpected(status.error());
  // A worker failure is passed through unchanged. Any status other than kStatusOk goes through
  // bridge_error.
  if (*status != kStatusOk) co_return std::unexpected(bridge_error(*status));
  co_return std::expected<void, BluetoothError>{};
}

asio::awaitable<void> MacWriter::close() {
  // Whatever the close gives, the closed event is what ends the channel.
  auto call = [shim = shared_->shim(), handle = handle_] { return shim->close_rfcomm(handle); };
  static_cast<void>(co_await worker(*rt_, config_.worker_timeout, std::move(call)));
}

// ---- MacBackend

MacBackend::MacBackend(runtime::Runtime& rt, const runtime::Logger& logger, BridgeConfig config)
    : MacBackend(rt, Shared::process(logger), config) {}

MacBackend::MacBackend(runtime::Runtime& rt, std::shared_ptr<Shared> shared, BridgeConfig config)
    : rt_(&rt), shared_(std::move(shared)), config_(config) {}

// link_status_reliable is false, which the second note explains to the user.
BluetoothCapabilities MacBackend::capabilities() const {
  return BluetoothCapabilities{
      .can_connect_link = true,
      .can_disconnect_link = true,
      .can_open_control = true,
      .link_status_reliable = false,
      .notes =
          {
              "Release to Phone closes the whole Bluetooth link to this Mac (audio and control). macOS "
              "offers no "
              "public API to drop only the audio profile.",
              "IOBluetooth can under-report the link state; audio devices are used to confirm it.",
          },
  };
}

asio::awaitable<AdapterState> MacBackend::adapter_state() {
  // This call runs directly on the calling thread, not on a worker.
  co_return adapter_state_from_code(shared_->shim()->adapter_state());
}

asio::awaitable<std::expected<std::vector<PairedDevice>, BluetoothError>> MacBackend::paired_devices() {
  // Each operation below checks the adapter first, so a powered-off adapter fails before any
  // worker is used.
  if (auto ready = check_adapter(*shared_->shim()); !ready) co_return std::unexpected(ready.error());
  // The shim's text is copied through decode_utf8_lossy before free_text releases it. So the JSON
  // parser always gets valid UTF-8, and the buffer is freed on the worker.
  auto call = [shim = shared_->shim()]() -> std::optional<std::string> {
    char* json = shim->paired_devices_json();
    if (json == nullptr) return std::nullopt;
    std::string decoded = decode_utf8_lossy(json);
    shim->free_text(json);
    return decoded;
  };
  auto text = co_await worker(*rt_, config_.worker_timeout, std::move(call));
  if (!text) co_return std::unexpected(text.error());
  // A null list from the shim is treated as the adapter not being ready.
  if (!*text) co_return std::unexpected(BluetoothError::adapter_unavailable(std::string(kNotReadyText)));
  co_return parse_paired_devices(**text);
}

asio::awaitable<std::expected<LinkStatus, BluetoothError>> MacBackend::link_status(discovery::DeviceId id) {
  if (auto ready = check_adapter(*shared_->shim()); !ready) co_return std::unexpected(ready.error());
  // An id text holding a NUL cannot be passed as a C string, so it is reported as device not
  // found.
  auto address = c_text(id.text());
  if (!address) co_return std::unexpected(BluetoothError::device_not_found());
  auto call = [shim = shared_->shim(), address = std::move(*address)] {
    return shim->is_connected(address.c_str());
  };
  const auto code = co_await worker(*rt_, config_.worker_timeout, std::move(call));
  if (!code) co_return std::unexpected(code.error());
  // The shim answers 1 or 0 for the link; any other value is a status code.
  if (*code == 1) co_return LinkStatus::Connected;
  if (*code == 0) co_return LinkStatus::Disconnected;
  co_return std::unexpected(bridge_error(*code));
}

asio::awaitable<std::expected<void, BluetoothError>> MacBackend::connect_link(discovery::DeviceId id) {
  if (auto ready = check_adapter(*shared_->shim()); !ready) co_return std::unexpected(ready.error());
  auto address = c_text(id.text());
  if (!address) co_return std::unexpected(BluetoothError::device_not_found());
  auto call = [shim = shared_->shim(), address = std::move(*address)] {
    return shim->open_baseband(address.c_str());
  };
  const auto status = co_await worker(*rt_, config_.worker_timeout, std::move(call));
  if (!status) co_return std::unexpected(status.error());
  if (*status == kStatusOk) co_return std::expected<void, BluetoothError>{};
  // A timeout on the baseband open becomes device_busy, with a hint about where the earbuds may
  // be, rather than a bare timeout.
  if (*status == kStatusTimeout)
    co_return std::unexpected(BluetoothError::device_busy(std::string(kNoAnswerLink)));
  co_return std::unexpected(bridge_error(*status));
}

asio::awaitable<std::expected<void, BluetoothError>> MacBackend::disconnect_link(discovery::DeviceId id) {
  if (auto ready = check_adapter(*shared_->shim()); !ready) co_return std::unexpected(ready.error());
  auto address = c_text(id.text());
  if (!address) co_return std::unexpected(BluetoothError::device_not_found());
  auto call = [shim = shared_->shim(), address = std::move(*address)] {
    return shim->close_baseband(address.c_str());
  };
  const auto status = co_await worker(*rt_, config_.worker_timeout, std::move(call));
  if (!status) co_return std::unexpected(status.error());
  if (*status == kStatusOk) co_return std::expected<void, BluetoothError>{};
  co_return std::unexpected(bridge_error(*status));
}

asio::awaitable<std::expected<transport::ControlChannel, BluetoothError>> MacBackend::open_control(
    discovery::DeviceId id, std::vector<std::string> uuids) {
  if (auto ready = check_adapter(*shared_->shim()); !ready) co_return std::unexpected(ready.error());
  std::vector<std::string> usable;
  usable.reserve(uuids.size());
  for (const std::string& uuid : uuids) {
    // UUIDs that hold a NUL are dropped quietly. The call fails with service_not_found only when
    // none remain.
    if (auto text = c_text(uuid)) usable.push_back(std::move(*text));
  }
  if (usable.empty()) co_return std::unexpected(BluetoothError::service_not_found());

  BluetoothError last = BluetoothError::service_not_found();
  // The second attempt asks the device for fresh service records first.
  for (const bool refresh : {false, true}) {
    auto attempt = co_await open_attempt(id, usable, refresh);
    if (attempt) co_return std::move(*attempt);
    // A fatal attempt (a worker failure) ends the loop at once. Other failures go on to the
    // refreshed attempt, and the error from the last attempt made is returned. For example, a
    // missing channel on the first try and a timeout on the second give device_busy.
    if (attempt.error().fatal) co_return std::unexpected(std::move(attempt.error().error));
    last = std::move(attempt.error().error);
  }
  co_return std::unexpected(std::move(last));
}

asio::awaitable<std::expected<transport::ControlChannel, MacBackend::AttemptError>> MacBackend::open_attempt(
    const discovery::DeviceId& id, const std::vector<std::string>& uuids, bool refresh) {
  // fatal errors stop open_control's retry loop; failed ones let it try again with refresh.
  const auto fatal = [](BluetoothError e) { return std::unexpected(AttemptError{std::move(e), true}); };
  const auto failed = [](BluetoothError e) { return std::unexpected(AttemptError{std::move(e), false}); };
  const std::shared_ptr<ShimApi>& shim = shared_->shim();

  auto address = c_text(id.text());
  if (!address) co_return failed(BluetoothError::device_not_found());
  // Opening the baseband and resolving the channel share one worker call, so one timeout covers
  // both. The C pointers in texts point into the lambda's own uuids copy and are used only during
  // the resolve call.
  auto resolve = [shim, address = std::move(*address), uuids, refresh]() -> Resolved {
    Resolved out;
    out.status = shim->open_baseband(address.c_str());
    if (out.status != kStatusOk) return out;
    std::vector<const char*> texts;
    texts.reserve(uuids.size());
    for (const std::string& uuid : uuids) texts.push_back(uuid.c_str());
    out.status = shim->resolve_channel(address.c_str(), texts.data(), texts.size(), refresh, &out.channel_id);
    return out;
  };
  const auto resolved = co_await worker(*rt_, config_.worker_timeout, std::move(resolve));
  if (!resolved) co_return fatal(resolved.error());
  if (resolved->status == kStatusTimeout)
    co_return failed(BluetoothError::device_busy(std::string(kNoAnswerOpen)));
  if (resolved->status != kStatusOk) co_return failed(bridge_error(resolved->status));

  // The slot is registered before open_rfcomm, so opened, data or failure events the shim sends
  // during the open already find it.
  const std::int64_t handle = shared_->take_handle();
  auto [opened_tx, opened_rx] = runtime::make_oneshot<bool>();
  auto [data_tx, data_rx] = runtime::make_chunk_queue(transport::kIncomingCapacity);
  shared_->insert_slot(handle, Slot{std::move(opened_tx), std::move(data_tx)});

  // The first address was moved into the resolve lambda. Rebuilding it from the same text cannot
  // fail, since that text already passed c_text.
  address = c_text(id.text());
  auto open = [shim, address = std::move(*address), channel = resolved->channel_id, handle] {
    return shim->open_rfcomm(address.c_str(), channel, handle);
  };
  const auto status = co_await worker(*rt_, config_.worker_timeout, std::move(open));
  // The slot stays after a worker failure: the shim may still open the channel, and only its
  // closed event can tell when the handle is done.
  if (!status) co_return fatal(status.error());
  // An immediate failure status removes the slot here and leaves any retry to open_control.
  if (*status != kStatusOk) {
    shared_->remove_slot(handle);
    co_return failed(bridge_error(*status));
  }

  // Waits up to open_confirm_wait for the opened or failed event that dispatch delivers through
  // the slot's one-shot sender.
  const auto opened = co_await runtime::with_timeout(config_.open_confirm_wait, opened_rx.recv());
  // On a timeout the receiver is destroyed first, so a late opened event sends into nothing. The
  // channel is then closed, and the attempt counts as a retryable timeout.
  if (!opened) {
    { auto dropped = std::move(opened_rx); }
    // The shim's closed event then removes the slot.
    auto close = [shim, handle] { return shim->close_rfcomm(handle); };
    static_cast<void>(co_await worker(*rt_, config_.worker_timeout, std::move(close)));
    co_return failed(BluetoothError::timeout());
  }
  // false from a failed or closed event, or no value at all, means the earbuds refused.
  if (!opened->value_or(false)) co_return failed(BluetoothError::control_unavailable(std::string(kRefused)));

  // The device appears in the log only in redacted form.
  shared_->logger().info(kLogTarget, "RFCOMM control channel open",
                         runtime::field("device", discovery::redacted(id)),
                         runtime::field("channel_id", static_cast<unsigned>(resolved->channel_id)));
  // The writer keeps shared_, so the bridge and its shim stay alive while the channel is in use.
  co_return transport::ControlChannel{
      .incoming = std::move(data_rx),
      .writer = std::make_shared<MacWriter>(*rt_, shared_, config_, handle),
  };
}

// Backends built on the same Shared receive the same event stream.
runtime::BroadcastReceiver<BackendEvent> MacBackend::subscribe() { return shared_->subscribe(); }

}  // namespace buds_bluetooth::platform::macos
