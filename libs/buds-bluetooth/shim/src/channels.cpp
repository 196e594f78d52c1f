/*
 * Opens, writes and closes RFCOMM channels under a caller-chosen handle, with all channel work
 * done on the Bluetooth thread. cvb_open_rfcomm hands that thread a block that starts an
 * asynchronous open, files the CvbChannel in Shim::channels and starts a repeating timer. The
 * channel is reported open by the open callback, by its first data or by a timer poll, and
 * reported failed when the poll limit runs out. Writes and closes find the channel in the same
 * table. finish_closed raises CHANNEL_CLOSED or CHANNEL_FAILED and removes the entry.
 */
#include <algorithm>
#include <optional>
#include <vector>

#include "shim.hpp"

namespace buds_bluetooth::shim {

// One RFCOMM channel and its delegate. Lives on the Bluetooth thread: every member is touched
// only there (by the hand-over blocks, the open timer and the delegate callbacks).
class CvbChannel final : public platform::RfcommChannelDelegate,
                         public std::enable_shared_from_this<CvbChannel> {
 public:
  // The poll limit is copied from the timing at open, so a later cvb_set_timing does not change a
  // channel already opening.
  CvbChannel(std::int64_t handle, std::uint32_t poll_limit) : handle_(handle), poll_limit_(poll_limit) {}

  const std::int64_t handle_;
  const std::uint32_t poll_limit_;
  std::shared_ptr<platform::RfcommChannel> channel;
  std::shared_ptr<platform::Timer> open_timer;
  std::int32_t poll_ticks = 0;
  bool reported_open = false;
  bool finished = false;
  // Whoever opened the channel stopped waiting before the open was made: nobody will ever use
  // or close it, so it is closed as soon as it opens instead of being reported.
  bool abandoned = false;

  // Raises CHANNEL_OPENED with the MTU at most once and never after finishing; an abandoned
  // channel is closed and reported failed instead.
  void mark_open() {
    if (reported_open || finished) return;
    if (abandoned) {
      give_up();
      return;
    }
    reported_open = true;
    stop_timer();
    Shim::instance().raise(CVB_EVENT_CHANNEL_OPENED, handle_, nullptr, nullptr, 0, channel->mtu());
  }

  void poll_open() {
    if (reported_open || finished) return;
    if (channel->is_open()) {
      mark_open();
      return;
    }
    const auto before = poll_ticks++;
    // The signed cast makes a limit of 0 give -1 instead of wrapping. With the default limit 100,
    // unopened polls see before = 0 to 99, and the one seeing 99 gives up: the 100th poll, about
    // 10 s at the 100 ms interval. A limit of 0 or 1 gives up on the first poll.
    if (before >= static_cast<std::int64_t>(poll_limit_) - 1) give_up();
  }

  // never_open picks CHANNEL_FAILED over CHANNEL_CLOSED; the finished flag turns a second call,
  // such as a closed callback after a close, into nothing.
  void finish_closed(bool never_open) {
    if (finished) return;
    const auto self = shared_from_this();  // the table may hold the last reference
    finished = true;
    stop_timer();
    Shim::instance().raise(never_open ? CVB_EVENT_CHANNEL_FAILED : CVB_EVENT_CHANNEL_CLOSED, handle_, nullptr,
                           nullptr, 0, 0);
    auto& channels = Shim::instance().channels;
    // A newer channel under the same handle is not this one's to remove.
    if (auto found = channels.find(handle_); found != channels.end() && found->second == self)
      channels.erase(found);
  }

  // Closes a channel that was never reported open.
  void give_up() {
    // The delegate is cleared before closing, and the failure is reported here without waiting for
    // a closed callback.
    channel->set_delegate({});
    (void)channel->close_channel();
    finish_closed(true);
  }

  void rfcomm_channel_open_complete(platform::RfcommChannel& opened, platform::IOReturn status) override {
    // A non-success status still counts when the channel itself reports open.
    if (status == platform::io_return::success || opened.is_open()) mark_open();
  }

  void rfcomm_channel_data(platform::RfcommChannel& /*channel*/, const void* data,
                           std::size_t length) override {
    // Data that comes before the open callback counts as the open, so CHANNEL_OPENED is raised
    // before this data.
    if (!reported_open) mark_open();
    if (finished) return;  // an abandoned channel closed instead of opening
    Shim::instance().raise(CVB_EVENT_CHANNEL_DATA, handle_, nullptr, static_cast<const std::uint8_t*>(data),
                           length, 0);
  }

  // A close before the open was reported is raised as CHANNEL_FAILED.
  void rfcomm_channel_closed(platform::RfcommChannel& /*channel*/) override { finish_closed(!reported_open); }

 private:
  void stop_timer() {
    if (open_timer) open_timer->invalidate();
    open_timer = nullptr;
  }
};

namespace {

[[nodiscard]] std::shared_ptr<CvbChannel> find_channel(std::int64_t handle) {
  auto& channels = Shim::instance().channels;
  const auto found = channels.find(handle);
  return found == channels.end() ? nullptr : found->second;
}

// What an open hands back; shared with its block, which may finish after the caller gave up.
struct OpenRequest {
  std::int32_t result = CVB_ERR_NOT_CREATED;
  // Weak, so a caller that gave up does not keep the channel alive through the request.
  std::weak_ptr<CvbChannel> created;
};

}  // namespace

}  // namespace buds_bluetooth::shim

using namespace buds_bluetooth::shim;
namespace platform = buds_bluetooth::platform;

extern "C" {

int32_t cvb_open_rfcomm(const char* address, uint8_t channel_id, int64_t handle) {
  if (!powered_on()) return CVB_ERR_NOT_POWERED;
  const auto timing = Shim::instance().timing();
  auto request = std::make_shared<OpenRequest>();
  std::optional<std::string> text;
  // The address is copied because the block may run after this call returned. A null address stays
  // empty and ends as CVB_ERR_NOT_PAIRED.
  if (address != nullptr) text = address;
  const bool in_time = perform_on_bluetooth_thread(
      [request, text, channel_id, handle, timing] {
        const auto device = find_paired_device(text ? text->c_str() : nullptr);
        if (!device) {
          request->result = CVB_ERR_NOT_PAIRED;
          return;
        }
        auto cvb = std::make_shared<CvbChannel>(handle, timing.open_poll_limit);
        auto opened = device->open_rfcomm_channel_async(channel_id, cvb);
        if (!opened.channel) {
          request->result = CVB_ERR_NOT_CREATED;
          return;
        }
        cvb->channel = std::move(opened.channel);
        // This replaces any older channel under the same handle; that channel's finish_closed then
        // leaves this entry in place.
        Shim::instance().channels.insert_or_assign(handle, cvb);
        // The timer runs on the Bluetooth thread's loop, because the block runs there, and repeats
        // every open_poll_interval_ms. It holds the channel weakly and invalidates itself once the
        // channel is gone.
        cvb->open_timer = platform::Timer::schedule(platform::RunLoop::current(),
                                                    milliseconds(timing.open_poll_interval_ms), true,
                                                    [weak = std::weak_ptr(cvb)](platform::Timer& timer) {
                                                      if (auto channel = weak.lock()) {
                                                        channel->poll_open();
                                                      } else {
                                                        timer.invalidate();
                                                      }
                                                    });
        request->created = cvb;
        request->result = CVB_OK;
      },
      milliseconds(timing.open_wait_ms),
      [request] {
        // Runs only when the block finished after the caller timed out. A channel made by then is
        // marked abandoned, so it closes on opening instead of being reported.
        if (auto channel = request->created.lock()) channel->abandoned = true;
      });
  return in_time ? request->result : CVB_ERR_TIMEOUT;
}

int32_t cvb_write(int64_t handle, const uint8_t* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return CVB_ERR_BAD_ARGUMENTS;
  struct Write {
    std::vector<std::uint8_t> bytes;
    std::int32_t result = CVB_ERR_NO_SUCH_CHANNEL;
  };
  // The bytes are copied into shared storage because the block may outlive a caller that timed
  // out.
  auto write = std::make_shared<Write>(Write{std::vector<std::uint8_t>(bytes, bytes + count)});
  const bool in_time = perform_on_bluetooth_thread(
      [write, handle] {
        const auto entry = find_channel(handle);
        if (!entry || entry->finished || !entry->channel->is_open()) return;
        const std::size_t mtu = entry->channel->mtu();
        // Writes in MTU-sized pieces: an MTU of 100 with 250 bytes gives 100, 100 and 50. An MTU
        // of 0 or 1 sends one byte at a time.
        const std::size_t piece = mtu > 1 ? mtu : 1;
        const auto& data = write->bytes;
        for (std::size_t offset = 0; offset < data.size(); offset += piece) {
          const auto length = std::min(piece, data.size() - offset);
          // The first failed piece ends the write with CVB_ERR_WRITE_FAILED; pieces already
          // written stay sent.
          if (entry->channel->write_sync(data.data() + offset, length) != platform::io_return::success) {
            write->result = CVB_ERR_WRITE_FAILED;
            return;
          }
        }
        write->result = CVB_OK;
      },
      milliseconds(Shim::instance().timing().handover_wait_ms));
  return in_time ? write->result : CVB_ERR_TIMEOUT;
}

// Returns 1 whenever the block ran in time, known handle or not; an unknown handle changes
// nothing.
int32_t cvb_close_rfcomm(int64_t handle) {
  const bool in_time = perform_on_bluetooth_thread(
      [handle] {
        if (const auto entry = find_channel(handle)) {
          entry->channel->set_delegate({});
          (void)entry->channel->close_channel();
          entry->finish_closed(!entry->reported_open);
        }
      },
      milliseconds(Shim::instance().timing().handover_wait_ms));
  return in_time ? 1 : 0;
}

}  // extern "C"
