#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "buds_bluetooth/backend.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/chunk_queue.hpp"
#include "runtime/time.hpp"

namespace buds_bluetooth::testing {

// The test's end of one control channel the fake opened: what the service wrote, and a way to
// send it bytes or close the channel as the earbuds would.
class FakeChannel {
 public:
  explicit FakeChannel(runtime::ChunkSender sender) : sender_(std::move(sender)) {}

  // Queues bytes for the service's reader; false once the channel is closed or the queue full.
  bool send(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (!sender_) return false;
    return sender_->try_send(std::move(bytes)) == runtime::TrySend::Ok;
  }

  // Ends the incoming queue, as when the earbuds close the channel.
  void close_remote() {
    std::lock_guard lock(mutex_);
    sender_.reset();
  }

  [[nodiscard]] std::vector<std::vector<std::uint8_t>> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  [[nodiscard]] bool closed_by_service() const {
    std::lock_guard lock(mutex_);
    return closed_by_service_;
  }

  // The writer's side.
  std::expected<void, BluetoothError> record_write(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (write_error_) return std::unexpected(*write_error_);
    if (!sender_ || closed_by_service_) return std::unexpected(BluetoothError::control_closed());
    writes_.push_back(std::move(bytes));
    if (on_write_) on_write_(writes_.back());
    return {};
  }
  void start_close() {
    std::lock_guard lock(mutex_);
    close_started_ = true;
  }
  [[nodiscard]] bool close_held() const {
    std::lock_guard lock(mutex_);
    return close_held_;
  }
  void record_close() {
    std::lock_guard lock(mutex_);
    closed_by_service_ = true;
    sender_.reset();
  }

  // While held, a close by the service waits before it closes, as a slow platform close does.
  void hold_close(bool held) {
    std::lock_guard lock(mutex_);
    close_held_ = held;
  }
  // The service has begun to close the channel (a held close waits).
  [[nodiscard]] bool close_started() const {
    std::lock_guard lock(mutex_);
    return close_started_;
  }

  // Every later write fails with `error` (none: writes succeed again).
  void fail_writes(std::optional<BluetoothError> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
  }
  // Called (under the channel's lock) with each written frame; it may answer with `answer`.
  void on_write(std::function<void(const std::vector<std::uint8_t>&)> hook) {
    std::lock_guard lock(mutex_);
    on_write_ = std::move(hook);
  }
  // For an on_write hook: queues bytes without taking the lock again.
  bool answer(std::vector<std::uint8_t> bytes) {
    if (!sender_) return false;
    return sender_->try_send(std::move(bytes)) == runtime::TrySend::Ok;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<runtime::ChunkSender> sender_;
  std::vector<std::vector<std::uint8_t>> writes_;
  bool closed_by_service_ = false;
  bool close_started_ = false;
  bool close_held_ = false;
  std::optional<BluetoothError> write_error_;
  std::function<void(const std::vector<std::uint8_t>&)> on_write_;
};

// A Bluetooth back end whose answers a test scripts and which counts what it was asked. Every
// answer is ready at once unless a delay is set; events are sent with `send_event`.
class FakeBackend final : public BluetoothBackend {
 public:
  struct State {
    BluetoothCapabilities capabilities{true, true, true, false, {}};
    AdapterState adapter = AdapterState::powered_on();
    std::vector<PairedDevice> paired;
    std::optional<BluetoothError> paired_error;
    // Per device id text; a missing entry answers unknown.
    std::map<std::string, std::expected<LinkStatus, BluetoothError>> links;
    std::map<std::string, std::expected<void, BluetoothError>> connect_results;
    std::map<std::string, std::expected<void, BluetoothError>> disconnect_results;
    // A missing entry opens a channel.
    std::map<std::string, BluetoothError> open_errors;
    // How long each call waits before it answers.
    std::chrono::milliseconds adapter_delay{0};
    std::chrono::milliseconds paired_delay{0};
    std::chrono::milliseconds link_delay{0};
    std::chrono::milliseconds open_delay{0};
    // Runs before each paired-device listing (numbered from 1): lets the list change.
    std::function<void(State&, int listing)> before_listing;
    // Listings and link queries, numbered from 1, that wait after they are made until the test
    // takes their number out again. A held listing answers the list as it was when asked; a
    // held link query answers the link as it is when let go.
    std::set<int> held_listings;
    std::set<int> held_link_queries;
    // The held calls waiting now, by number.
    std::set<int> listings_waiting;
    std::set<int> link_queries_waiting;

    int adapter_queries = 0;
    int listings = 0;
    std::vector<std::string> link_queries;
    std::vector<std::string> connects;
    std::vector<std::string> disconnects;
    std::vector<std::pair<std::string, std::vector<std::string>>> opens;
    // The channels opened, oldest first.
    std::vector<std::shared_ptr<FakeChannel>> channels;
  };

  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

  void send_event(BackendEvent event) { events_.send(std::move(event)); }

  // The newest channel opened, or null.
  std::shared_ptr<FakeChannel> last_channel() {
    std::lock_guard lock(mutex_);
    return state_.channels.empty() ? nullptr : state_.channels.back();
  }

  std::string_view name() const override { return "fake-bluetooth"; }
  BluetoothCapabilities capabilities() const override {
    std::lock_guard lock(mutex_);
    return state_.capabilities;
  }

  asio::awaitable<AdapterState> adapter_state() override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      ++state_.adapter_queries;
      delay = state_.adapter_delay;
    }
    if (delay.count() > 0) co_await runtime::sleep(delay);
    std::lock_guard lock(mutex_);
    co_return state_.adapter;
  }

  asio::awaitable<std::expected<std::vector<PairedDevice>, BluetoothError>> paired_devices() override {
    std::chrono::milliseconds delay;
    std::expected<std::vector<PairedDevice>, BluetoothError> answer;
    int listing = 0;
    {
      std::lock_guard lock(mutex_);
      listing = ++state_.listings;
      if (state_.before_listing) state_.before_listing(state_, state_.listings);
      delay = state_.paired_delay;
      if (state_.paired_error) {
        answer = std::unexpected(*state_.paired_error);
      } else {
        answer = state_.paired;
      }
    }
    co_await held(&State::held_listings, &State::listings_waiting, listing);
    if (delay.count() > 0) co_await runtime::sleep(delay);
    co_return answer;
  }

  asio::awaitable<std::expected<LinkStatus, BluetoothError>> link_status(discovery::DeviceId id) override {
    std::chrono::milliseconds delay;
    std::expected<LinkStatus, BluetoothError> answer = LinkStatus::Unknown;
    int query = 0;
    {
      std::lock_guard lock(mutex_);
      state_.link_queries.push_back(id.text());
      query = static_cast<int>(state_.link_queries.size());
    }
    co_await held(&State::held_link_queries, &State::link_queries_waiting, query);
    {
      std::lock_guard lock(mutex_);
      delay = state_.link_delay;
      if (auto it = state_.links.find(id.text()); it != state_.links.end()) answer = it->second;
    }
    if (delay.count() > 0) co_await runtime::sleep(delay);
    co_return answer;
  }

  asio::awaitable<std::expected<void, BluetoothError>> connect_link(discovery::DeviceId id) override {
    std::lock_guard lock(mutex_);
    state_.connects.push_back(id.text());
    if (auto it = state_.connect_results.find(id.text()); it != state_.connect_results.end()) {
      co_return it->second;
    }
    co_return std::expected<void, BluetoothError>{};
  }

  asio::awaitable<std::expected<void, BluetoothError>> disconnect_link(discovery::DeviceId id) override {
    std::lock_guard lock(mutex_);
    state_.disconnects.push_back(id.text());
    if (auto it = state_.disconnect_results.find(id.text()); it != state_.disconnect_results.end()) {
      co_return it->second;
    }
    co_return std::expected<void, BluetoothError>{};
  }

  asio::awaitable<std::expected<transport::ControlChannel, BluetoothError>> open_control(
      discovery::DeviceId id, std::vector<std::string> uuids) override {
    std::chrono::milliseconds delay;
    std::optional<BluetoothError> error;
    {
      std::lock_guard lock(mutex_);
      state_.opens.emplace_back(id.text(), uuids);
      delay = state_.open_delay;
      if (auto it = state_.open_errors.find(id.text()); it != state_.open_errors.end()) error = it->second;
    }
    if (delay.count() > 0) co_await runtime::sleep(delay);
    if (error) co_return std::unexpected(*error);
    auto [sender, receiver] = runtime::make_chunk_queue(transport::kIncomingCapacity);
    auto channel = std::make_shared<FakeChannel>(std::move(sender));
    {
      std::lock_guard lock(mutex_);
      state_.channels.push_back(channel);
    }
    co_return transport::ControlChannel{std::move(receiver), std::make_shared<Writer>(channel)};
  }

  runtime::BroadcastReceiver<BackendEvent> subscribe() override { return events_.subscribe(); }

 private:
  // Waits while call `number` is among the held ones, listed as waiting meanwhile.
  asio::awaitable<void> held(std::set<int> State::*holds, std::set<int> State::*waiting, int number) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!(state_.*holds).contains(number)) {
          (state_.*waiting).erase(number);
          co_return;
        }
        (state_.*waiting).insert(number);
      }
      co_await runtime::sleep(std::chrono::milliseconds(1));
    }
  }

  class Writer final : public transport::ChannelWriter {
   public:
    explicit Writer(std::shared_ptr<FakeChannel> channel) : channel_(std::move(channel)) {}
    asio::awaitable<std::expected<void, BluetoothError>> write(std::vector<std::uint8_t> bytes) override {
      if (bytes.empty()) co_return std::unexpected(BluetoothError::platform("empty write"));
      co_return channel_->record_write(std::move(bytes));
    }
    asio::awaitable<void> close() override {
      channel_->start_close();
      while (channel_->close_held()) co_await runtime::sleep(std::chrono::milliseconds(1));
      channel_->record_close();
    }

   private:
    std::shared_ptr<FakeChannel> channel_;
  };

  mutable std::mutex mutex_;
  State state_;
  runtime::Broadcast<BackendEvent> events_{kBackendEventCapacity};
};

}  // namespace buds_bluetooth::testing
