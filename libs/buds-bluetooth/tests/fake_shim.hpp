#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <runtime/log.hpp>
#include <string>
#include <vector>

#include "buds_bluetooth/platform/macos/bridge_codes.hpp"
#include "buds_bluetooth/platform/macos/shim_api.hpp"

namespace buds_bluetooth::platform::macos::testing {

// A shim whose answers the test scripts. Each hook may be replaced before the call it scripts;
// every call is recorded. Events go to whatever `init` registered, from the thread that raises them.
class FakeShim final : public ShimApi {
 public:
  std::atomic<std::int32_t> adapter{kAdapterPoweredOn};
  // Called from inside `init`, before it returns: for events raised while the bridge is being made.
  std::function<void(FakeShim&)> on_init;
  std::function<char*()> paired_json = [] { return static_cast<char*>(nullptr); };
  std::function<std::int32_t(const std::string&)> is_connected_fn = [](const std::string&) { return 1; };
  std::function<std::int32_t(const std::string&)> open_baseband_fn = [](const std::string&) { return 0; };
  std::function<std::int32_t(const std::string&)> close_baseband_fn = [](const std::string&) { return 0; };
  // Address, UUIDs, refresh flag, channel id out.
  std::function<std::int32_t(const std::string&, const std::vector<std::string>&, bool, std::uint8_t*)>
      resolve_fn = [](const std::string&, const std::vector<std::string>&, bool, std::uint8_t* channel) {
        *channel = 3;
        return 0;
      };
  // By default the device confirms the open at once.
  std::function<std::int32_t(const std::string&, std::uint8_t, std::int64_t)> open_rfcomm_fn =
      [this](const std::string&, std::uint8_t, std::int64_t handle) {
        raise(kEventChannelOpened, handle, nullptr, nullptr, 0, 672);
        return 0;
      };
  std::function<std::int32_t(std::int64_t, const std::vector<std::uint8_t>&)> write_fn =
      [](std::int64_t, const std::vector<std::uint8_t>&) { return 0; };
  // By default the channel reports its end, as the shim does after a close.
  std::function<std::int32_t(std::int64_t)> close_rfcomm_fn = [this](std::int64_t handle) {
    raise(kEventChannelClosed, handle, nullptr, nullptr, 0, 0);
    return 1;
  };

  void init(EventCallback callback, void* context) override {
    {
      std::lock_guard lock(callback_mutex_);
      callback_ = callback;
      context_ = context;
    }
    record("init");
    if (on_init && callback != nullptr) on_init(*this);
  }
  std::int32_t adapter_state() override {
    record("adapter_state");
    return adapter.load();
  }
  std::int32_t watch_devices() override {
    record("watch_devices");
    return 0;
  }
  char* paired_devices_json() override {
    record("paired_devices_json");
    return paired_json();
  }
  void free_text(char* text) override {
    record("free");
    std::free(text);
  }
  std::int32_t is_connected(const char* address) override {
    record("is_connected " + std::string(address));
    return is_connected_fn(address);
  }
  std::int32_t open_baseband(const char* address) override {
    record("open_baseband " + std::string(address));
    return open_baseband_fn(address);
  }
  std::int32_t close_baseband(const char* address) override {
    record("close_baseband " + std::string(address));
    return close_baseband_fn(address);
  }
  std::int32_t resolve_channel(const char* address, const char* const* uuids, std::size_t count, bool refresh,
                               std::uint8_t* channel_id) override {
    std::vector<std::string> texts(uuids, uuids + count);
    std::string line = "resolve " + std::string(address) + (refresh ? " refresh" : " cached");
    for (const auto& t : texts) line += " " + t;
    record(line);
    return resolve_fn(address, texts, refresh, channel_id);
  }
  std::int32_t open_rfcomm(const char* address, std::uint8_t channel_id, std::int64_t handle) override {
    record("open_rfcomm " + std::string(address) + " " + std::to_string(channel_id) + " " +
           std::to_string(handle));
    return open_rfcomm_fn(address, channel_id, handle);
  }
  std::int32_t write(std::int64_t handle, const std::uint8_t* bytes, std::size_t count) override {
    record("write " + std::to_string(handle) + " " + std::to_string(count));
    // The real shim refuses an empty write whatever the channel.
    if (bytes == nullptr || count == 0) return kStatusBadArguments;
    return write_fn(handle, std::vector<std::uint8_t>(bytes, bytes + count));
  }
  std::int32_t close_rfcomm(std::int64_t handle) override {
    record("close_rfcomm " + std::to_string(handle));
    return close_rfcomm_fn(handle);
  }

  // Raises one event as the shim's own threads would.
  void raise(std::int32_t kind, std::int64_t handle, const char* address, const std::uint8_t* data,
             std::size_t length, std::int32_t value) {
    std::lock_guard lock(callback_mutex_);
    if (callback_ != nullptr) callback_(context_, kind, handle, address, data, length, value);
  }
  void raise_data(std::int64_t handle, std::string_view bytes) {
    raise(kEventChannelData, handle, nullptr, reinterpret_cast<const std::uint8_t*>(bytes.data()),
          bytes.size(), 0);
  }

  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(calls_mutex_);
    return calls_;
  }
  // The calls past the adapter pre-check.
  [[nodiscard]] std::vector<std::string> device_calls() const {
    std::vector<std::string> out;
    for (auto& c : calls()) {
      if (c != "adapter_state" && c != "watch_devices" && c != "init") out.push_back(c);
    }
    return out;
  }
  void clear_calls() {
    std::lock_guard lock(calls_mutex_);
    calls_.clear();
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(calls_mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex callback_mutex_;
  EventCallback callback_ = nullptr;
  void* context_ = nullptr;
  mutable std::mutex calls_mutex_;
  std::vector<std::string> calls_;
};

// A copy of `text` as the shim hands it out.
inline char* shim_text(std::string_view text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// Holds a scripted call until the test lets it go (or a safety limit passes). Copies share
// the hold; scripted calls take a copy, since they may outlive the test's frame.
class Hold {
 public:
  void wait() const { released_.wait_for(std::chrono::seconds(10)); }
  void release() const { promise_->set_value(); }

 private:
  std::shared_ptr<std::promise<void>> promise_ = std::make_shared<std::promise<void>>();
  std::shared_future<void> released_ = promise_->get_future().share();
};

struct CapturedRecord {
  runtime::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

class Capture final : public runtime::Subscriber {
 public:
  void on_record(const runtime::Record& record) noexcept override {
    CapturedRecord r{record.level, std::string(record.target), std::string(record.message.value_or("")), {}};
    for (const auto& f : record.fields) r.fields.emplace_back(std::string(f.name), f.value);
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(r));
  }
  [[nodiscard]] std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  [[nodiscard]] std::optional<CapturedRecord> first(std::string_view message) const {
    for (auto& r : records()) {
      if (r.message == message) return r;
    }
    return std::nullopt;
  }
  [[nodiscard]] std::size_t count(std::string_view message) const {
    std::size_t n = 0;
    for (const auto& r : records()) n += r.message == message ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

}  // namespace buds_bluetooth::platform::macos::testing
