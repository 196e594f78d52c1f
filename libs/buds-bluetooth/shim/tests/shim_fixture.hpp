/*
 * Shared test scaffolding. Before each test, ShimTest resets the simulated stack, shortens both
 * the platform's and the shim's timings, and registers an EventLog as the shim's callback; after
 * each test it undoes this. EventLog copies each event under a mutex and lets tests block until a
 * matching one appears. RecordingPeer does the same for what reaches the earbuds' end of a
 * channel. RecordingPeer's hooks run outside its lock, so a hook may block or call back into the
 * peer.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "buds_bluetooth/platform/stack.hpp"
#include "cvb/cvb.h"
#include "cvb/cvb_testing.h"

namespace cvb_test {

namespace platform = buds_bluetooth::platform;
using namespace std::chrono_literals;

// One callback call, copied; address is empty when the shim passed null, and data is empty when it
// passed no bytes.
struct Event {
  std::int32_t kind = 0;
  std::int64_t handle = 0;
  std::optional<std::string> address;
  std::vector<std::uint8_t> data;
  std::int32_t value = 0;
};

// Every event the shim raised, copied, with waits for the ones a test expects.
class EventLog {
 public:
  // context is the EventLog given to cvb_init. The bytes are copied into the event so it outlives
  // the call, and waiters are notified after the lock is released.
  static void callback(void* context, int32_t kind, int64_t handle, const char* address, const uint8_t* data,
                       size_t length, int32_t value) {
    auto* log = static_cast<EventLog*>(context);
    Event event{kind, handle, address ? std::optional<std::string>(address) : std::nullopt, {}, value};
    if (data != nullptr) event.data.assign(data, data + length);
    {
      std::lock_guard lock(log->mutex_);
      log->events_.push_back(std::move(event));
    }
    log->changed_.notify_all();
  }

  // The first event (from the start of the log) that matches, waiting up to `wait` for it.
  std::optional<Event> wait_for(const std::function<bool(const Event&)>& match,
                                std::chrono::milliseconds wait = 3000ms) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    // Each wake rescans the whole log, so an event logged before the wait began also matches.
    changed_.wait_for(lock, wait, [&] {
      for (const auto& e : events_) {
        if (match(e)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::optional<Event> wait_for_kind(std::int32_t kind, std::int64_t handle = 0,
                                     std::chrono::milliseconds wait = 3000ms) {
    // handle defaults to 0, which is what the device-event waits in the tests match on.
    return wait_for([&](const Event& e) { return e.kind == kind && e.handle == handle; }, wait);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<std::int32_t> kinds_for(std::int64_t handle) const {
    std::vector<std::int32_t> kinds;
    for (const auto& e : events()) {
      // Only kinds from CHANNEL_OPENED to CHANNEL_CLOSED inclusive are kept, so channel histories
      // can be compared without device events mixed in.
      if (e.handle == handle && e.kind >= CVB_EVENT_CHANNEL_OPENED && e.kind <= CVB_EVENT_CHANNEL_CLOSED) {
        kinds.push_back(e.kind);
      }
    }
    return kinds;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// The earbuds' end in tests: records every piece written and every open and close.
class RecordingPeer : public platform::RfcommPeer {
 public:
  // The hook is copied under the lock and called after it, so a hook that sends on the channel
  // does not deadlock on mutex_.
  void channel_opened(const std::shared_ptr<platform::RemoteChannel>& channel) override {
    std::function<void(const std::shared_ptr<platform::RemoteChannel>&)> hook;
    {
      std::lock_guard lock(mutex_);
      ++opened_;
      last_ = channel;
      hook = on_open_;
    }
    changed_.notify_all();
    if (hook) hook(channel);
  }

  void received(const std::shared_ptr<platform::RemoteChannel>& /*channel*/,
                std::span<const std::uint8_t> bytes) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      pieces_.emplace_back(bytes.begin(), bytes.end());
      hook = on_receive_;
    }
    changed_.notify_all();
    // Runs after unlocking; LateHandOverTest's hook blocks here, holding the Bluetooth thread but
    // not this mutex.
    if (hook) hook();
  }

  void channel_closed(const std::shared_ptr<platform::RemoteChannel>& /*channel*/) override {
    {
      std::lock_guard lock(mutex_);
      ++closed_;
    }
    changed_.notify_all();
  }

  void on_open(std::function<void(const std::shared_ptr<platform::RemoteChannel>&)> hook) {
    std::lock_guard lock(mutex_);
    on_open_ = std::move(hook);
  }
  void on_receive(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_receive_ = std::move(hook);
  }

  std::vector<std::vector<std::uint8_t>> pieces() const {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  std::shared_ptr<platform::RemoteChannel> last_channel() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  // done sees the current counts under the lock; the call returns false if done never held within
  // wait.
  bool wait_until(const std::function<bool(int opened, int closed, std::size_t pieces)>& done,
                  std::chrono::milliseconds wait = 3000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return done(opened_, closed_, pieces_.size()); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int opened_ = 0;
  int closed_ = 0;
  std::vector<std::vector<std::uint8_t>> pieces_;
  std::shared_ptr<platform::RemoteChannel> last_;
  std::function<void(const std::shared_ptr<platform::RemoteChannel>&)> on_open_;
  std::function<void()> on_receive_;
};

inline constexpr const char* earbuds = "AA:BB:CC:DD:EE:01";
inline constexpr const char* spp_uuid = "00001101-0000-1000-8000-00805f9b34fb";
inline constexpr const char* vendor_uuid = "12345678-9abc-def0-1234-56789abcdef0";
inline constexpr std::uint8_t vendor_channel = 27;

// The parse result is dereferenced without a check, so only valid UUID texts may be passed.
inline platform::SdpUuid uuid(const char* text) { return *platform::SdpUuid::parse(text); }

// Short waits everywhere, so that time-outs and give-ups take milliseconds.
inline cvb_timing fast_timing() {
  // The hand-over and open waits stay at 3000 ms so ordinary calls do not time out;
  // LateHandOverTest lowers them to 30.
  return {.handover_wait_ms = 3000,
          .open_wait_ms = 3000,
          .resolve_poll_interval_ms = 5,
          .resolve_poll_count = 10,
          .open_poll_interval_ms = 5,
          .open_poll_limit = 10};
}

inline platform::Timing fast_platform_timing() {
  // ResolveTest sleeps for multiples of the 15 ms sdp_query.
  return {.page = 5ms, .page_timeout = 40ms, .sdp_query = 15ms, .rfcomm_open = 5ms};
}

// A clean stand-in and a registered event log for every test.
class ShimTest : public ::testing::Test {
 protected:
  // Timing is set before cvb_init. The drain lets init's work finish so the adapter reads powered
  // on, and clearing the log drops whatever init raised.
  void SetUp() override {
    platform::stack().reset();
    platform::stack().set_timing(fast_platform_timing());
    const auto timing = fast_timing();
    cvb_set_timing(&timing);
    cvb_init(&EventLog::callback, &log_);
    ASSERT_EQ(cvb_drain(3000), 1);
    ASSERT_EQ(cvb_adapter_state(), CVB_ADAPTER_POWERED_ON);
    log_.clear();
  }

  // The log is dropped as the callback through cvb_init(nullptr, nullptr) before the fixture is
  // destroyed, with a drain after it so queued work finishes first.
  void TearDown() override {
    platform::stack().reset();
    // The closes the reset queued on the Bluetooth thread, then what they raised.
    cvb_drain(3000);
    cvb_drain(3000);
    cvb_init(nullptr, nullptr);
    cvb_drain(3000);
    cvb_set_timing(nullptr);
  }

  // Paired earbuds offering the vendor service on `vendor_channel`, their link up unless asked.
  std::shared_ptr<platform::Device> pair_earbuds(platform::DeviceBehaviour behaviour = {},
                                                 bool connected = true) {
    platform::DeviceSpec spec;
    spec.address = earbuds;
    spec.name = "Galaxy Buds3 Pro";
    spec.connected = connected;
    spec.services = {platform::ServiceRecord::rfcomm({uuid(vendor_uuid)}, vendor_channel)};
    spec.behaviour = behaviour;
    // Pairing the same address again is how tests change behaviour or link state between cases.
    return platform::stack().pair(std::move(spec));
  }

  // Opens a channel under `handle` and waits until the shim reports it open.
  void open_channel(std::int64_t handle) {
    ASSERT_EQ(cvb_open_rfcomm(earbuds, vendor_channel, handle), CVB_OK);
    ASSERT_TRUE(log_.wait_for_kind(CVB_EVENT_CHANNEL_OPENED, handle));
  }

  // Given to cvb_init as context, so it must outlive the registration that TearDown ends.
  EventLog log_;
};

}  // namespace cvb_test
