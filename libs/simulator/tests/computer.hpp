#pragma once

#include <gtest/gtest.h>

#include <buds_bluetooth/platform/device.hpp>
#include <buds_bluetooth/platform/run_loop.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <buds_core/protocol.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace simulator::testing {

namespace bt = buds_bluetooth::platform;

// Long enough for a loaded CI machine; a test that passes never waits this long.
inline constexpr auto kWait = std::chrono::seconds(5);

// A thread running its run loop, as the shim's Bluetooth thread does.
class LoopThread {
 public:
  LoopThread() {
    std::promise<std::shared_ptr<bt::RunLoop>> made;
    auto future = made.get_future();
    thread_ = std::jthread([&made] {
      auto loop = bt::RunLoop::current();
      made.set_value(loop);
      loop->run();
    });
    loop_ = future.get();
  }
  ~LoopThread() { loop_->stop(); }

  template <typename F>
  auto run(F&& f) {
    std::packaged_task<decltype(f())()> task(std::forward<F>(f));
    auto result = task.get_future();
    loop_->perform([&task] { task(); });
    return result.get();
  }

 private:
  std::shared_ptr<bt::RunLoop> loop_;
  std::jthread thread_;
};

// The computer's end of one RFCOMM channel: opens it from a run loop, writes frames and collects
// the frames the earbuds send. The loop outlives it, since its last owner may be a callback.
class Computer : public bt::RfcommChannelDelegate, public std::enable_shared_from_this<Computer> {
 public:
  Computer(LoopThread& loop, bool legacy) : loop_(loop), decoder_(legacy), legacy_(legacy) {}

  bool open(const std::string& address, std::uint8_t channel_id) {
    const auto device = bt::stack().device(address);
    if (!device) return false;
    auto opened = loop_.run([&] { return device->open_rfcomm_channel_async(channel_id, weak_from_this()); });
    {
      std::lock_guard lock(mutex_);
      channel_ = opened.channel;
    }
    if (!opened.channel) return false;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return open_status_.has_value(); }) && *open_status_ == 0;
  }

  bool write(const buds_core::Frame& frame) {
    const auto bytes = frame.encode(legacy_);
    return bytes && write_raw(*bytes);
  }

  bool write_raw(const std::vector<std::uint8_t>& bytes) {
    std::shared_ptr<bt::RfcommChannel> channel;
    {
      std::lock_guard lock(mutex_);
      channel = channel_;
    }
    return channel && channel->write_sync(bytes.data(), bytes.size()) == bt::io_return::success;
  }

  void close() {
    std::shared_ptr<bt::RfcommChannel> channel;
    {
      std::lock_guard lock(mutex_);
      channel = channel_;
    }
    if (channel) (void)channel->close_channel();
  }

  // The next frame the earbuds sent, waiting for it; none when nothing came in time.
  std::optional<buds_core::Frame> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWait, [&] { return read_ < frames_.size(); })) return std::nullopt;
    return frames_[read_++];
  }

  // The frames received so far and not yet taken.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return frames_.size() - read_;
  }

  std::vector<std::uint8_t> raw() {
    std::lock_guard lock(mutex_);
    return raw_;
  }

  bool wait_closed() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return closed_; });
  }

  void rfcomm_channel_open_complete(bt::RfcommChannel&, bt::IOReturn status) override {
    std::lock_guard lock(mutex_);
    open_status_ = status;
    changed_.notify_all();
  }
  void rfcomm_channel_data(bt::RfcommChannel&, const void* data, std::size_t length) override {
    std::lock_guard lock(mutex_);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    raw_.insert(raw_.end(), bytes, bytes + length);
    auto pushed = decoder_.push({bytes, length});
    EXPECT_TRUE(pushed.errors.empty());
    for (auto& frame : pushed.frames) frames_.push_back(std::move(frame));
    changed_.notify_all();
  }
  void rfcomm_channel_closed(bt::RfcommChannel&) override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  LoopThread& loop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<bt::RfcommChannel> channel_;
  std::optional<bt::IOReturn> open_status_;
  buds_core::StreamDecoder decoder_;
  const bool legacy_;
  std::vector<buds_core::Frame> frames_;
  std::vector<std::uint8_t> raw_;
  std::size_t read_ = 0;
  bool closed_ = false;
};

// The stand-in stack's own delays, short for tests.
inline bt::Timing short_timing() {
  bt::Timing t;
  t.page = std::chrono::milliseconds(1);
  t.page_timeout = std::chrono::milliseconds(20);
  t.sdp_query = std::chrono::milliseconds(1);
  t.rfcomm_open = std::chrono::milliseconds(1);
  return t;
}

}  // namespace simulator::testing
