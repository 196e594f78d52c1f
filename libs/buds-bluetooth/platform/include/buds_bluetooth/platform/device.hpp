#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "buds_bluetooth/platform/io_return.hpp"
#include "buds_bluetooth/platform/run_loop.hpp"
#include "buds_bluetooth/platform/sdp.hpp"

namespace buds_bluetooth::platform {

class Device;
class RfcommChannel;
class RfcommPeer;
class RemoteChannel;
class Stack;

// A registration for connect or disconnect notifications. Notifications are delivered on the run
// loop of the thread that registered, until unregister() is called.
class UserNotification : public std::enable_shared_from_this<UserNotification> {
 public:
  using Handler = std::function<void(UserNotification&, const std::shared_ptr<Device>&)>;

  void unregister();
  [[nodiscard]] bool is_registered() const;

 private:
  friend class Stack;
  friend class Device;
  struct Private {};

 public:
  UserNotification(Private, std::shared_ptr<RunLoop> loop, Handler handler);

 private:
  void deliver(const std::shared_ptr<Device>& device);

  const std::shared_ptr<RunLoop> loop_;
  Handler handler_;  // called only on loop_'s thread
  mutable std::mutex mutex_;
  bool registered_ = true;
};

// The delegate of an RFCOMM channel. Every callback arrives on the run loop of the thread that
// opened the channel. The channel holds its delegate weakly.
class RfcommChannelDelegate {
 public:
  virtual ~RfcommChannelDelegate() = default;
  virtual void rfcomm_channel_open_complete(RfcommChannel& channel, IOReturn status) = 0;
  virtual void rfcomm_channel_data(RfcommChannel& channel, const void* data, std::size_t length) = 0;
  virtual void rfcomm_channel_closed(RfcommChannel& channel) = 0;
};

// One RFCOMM channel to a paired device. Opening is asynchronous: the delegate hears of the open
// (or its failure), of received data and of the close. Safe to use from any thread.
class RfcommChannel : public std::enable_shared_from_this<RfcommChannel> {
 public:
  [[nodiscard]] bool is_open() const;
  // The largest piece write_sync() accepts (the stand-in also accepts 1 byte when this is 0).
  [[nodiscard]] std::uint16_t mtu() const;
  // Sends one piece to the earbuds; fails with io_return::not_open when the channel is not open
  // and io_return::bad_argument for a piece longer than the MTU.
  [[nodiscard]] IOReturn write_sync(const void* data, std::size_t length);
  // Closes the channel; the delegate, when still set, hears rfcomm_channel_closed.
  IOReturn close_channel();
  void set_delegate(std::weak_ptr<RfcommChannelDelegate> delegate);
  [[nodiscard]] std::uint8_t channel_id() const { return channel_id_; }
  [[nodiscard]] std::shared_ptr<Device> device() const { return device_; }

 private:
  friend class Stack;
  friend class RemoteChannel;
  struct Private {};

 public:
  RfcommChannel(Private, Stack& stack, std::shared_ptr<Device> device, std::uint8_t channel_id,
                std::shared_ptr<RunLoop> loop, std::weak_ptr<RfcommChannelDelegate> delegate);

 private:
  enum class State { opening, open, closed };

  Stack& stack_;
  const std::shared_ptr<Device> device_;
  const std::uint8_t channel_id_;
  const std::shared_ptr<RunLoop> loop_;
  // Guarded by the stack's lock.
  std::weak_ptr<RfcommChannelDelegate> delegate_;
  State state_ = State::opening;
  std::uint16_t mtu_ = 0;
  std::size_t pieces_written_ = 0;
  std::shared_ptr<RfcommPeer> peer_;
  std::shared_ptr<RemoteChannel> remote_;
};

// Result of Device::open_rfcomm_channel_async: the system's status and the channel object, when
// one was made (it may still fail to open later).
struct RfcommOpen {
  IOReturn status = io_return::error;
  std::shared_ptr<RfcommChannel> channel;
};

// How a device answers a page (the baseband open).
enum class PageResponse {
  answers,             // the link comes up after Timing::page
  no_answer,           // in the case or out of range: the page times out after Timing::page_timeout
  fails,               // the open fails at once with DeviceBehaviour::page_failure
  fails_but_connects,  // the open reports page_failure, yet the link is up afterwards
};

// How a device answers an RFCOMM open, after Timing::rfcomm_open.
enum class ChannelResponse {
  opens,              // open-complete with success
  opens_unannounced,  // the channel is open but no open-complete arrives
  refuses,            // open-complete with DeviceBehaviour::channel_refusal; never opens
  never_opens,        // no callback at all; never opens
  not_created,        // the open makes no channel object
};

struct DeviceBehaviour {
  PageResponse page = PageResponse::answers;
  IOReturn page_failure = io_return::error;
  IOReturn close_status = io_return::success;
  ChannelResponse channel = ChannelResponse::opens;
  IOReturn channel_refusal = io_return::error;
  std::uint16_t mtu = 1011;
  // write_sync fails with write_failure once this many pieces were written on a channel.
  std::optional<std::size_t> pieces_before_write_failure{};
  IOReturn write_failure = io_return::error;
  // An SDP query reports failure and leaves the known records as they are.
  bool sdp_query_fails = false;
  // is_connected() answers false while the link is up, as the system sometimes does.
  bool under_reports_link = false;
};

// A device to pair with the stand-in.
struct DeviceSpec {
  std::optional<std::string> address;  // as the system writes it; "-" or ":" and either case
  std::optional<std::string> name;
  bool has_name_or_address = true;  // false: name_or_address() gives nothing either
  bool connected = false;
  std::vector<ServiceRecord> services;  // the records the earbuds offer
  bool services_known = true;           // false: only an SDP query makes them known to the computer
  DeviceBehaviour behaviour;
  // Listed beside an already paired device with the same address instead of replacing it, as
  // the system sometimes lists one device twice.
  bool listed_twice = false;
};

// A paired device. Objects stay valid after the device is unpaired or the stack is reset; they
// then behave as a device that is gone (not connected, every operation fails).
class Device : public std::enable_shared_from_this<Device> {
 public:
  // The address as the system writes it; nothing for a device without one.
  [[nodiscard]] std::optional<std::string> address_string() const;
  [[nodiscard]] std::optional<std::string> name() const;
  // The name, else the address; nothing when a device has neither.
  [[nodiscard]] std::optional<std::string> name_or_address() const;
  [[nodiscard]] bool is_connected() const;

  // Brings the baseband link up; blocks until the earbuds answer, refuse or the page times out
  // (io_return::timeout).
  [[nodiscard]] IOReturn open_connection();
  // Drops the baseband link; every channel on it closes.
  [[nodiscard]] IOReturn close_connection();

  // The service records the computer knows for the device (as last read by SDP).
  [[nodiscard]] std::vector<ServiceRecord> services() const;
  [[nodiscard]] std::optional<ServiceRecord> service_record_for_uuid(const SdpUuid& uuid) const;
  // Starts reading the device's records again; they are replaced once the query ends.
  IOReturn perform_sdp_query();

  // Opens an RFCOMM channel; callbacks go to `delegate` on the calling thread's run loop.
  [[nodiscard]] RfcommOpen open_rfcomm_channel_async(std::uint8_t channel_id,
                                                     std::weak_ptr<RfcommChannelDelegate> delegate);

  // Notifies, on the calling thread's run loop, when this device's link goes down; a device
  // whose link is already down (or that is gone) is reported right after registering.
  [[nodiscard]] std::shared_ptr<UserNotification> register_for_disconnect_notification(
      UserNotification::Handler handler);

 private:
  friend class Stack;
  friend class RfcommChannel;
  struct Private {};

 public:
  Device(Private, Stack& stack);

 private:
  Stack& stack_;
  // Guarded by the stack's lock.
  bool present_ = true;
  std::optional<std::string> address_;
  std::string normalised_;
  std::optional<std::string> name_;
  bool has_name_or_address_ = true;
  bool connected_ = false;
  DeviceBehaviour behaviour_;
  std::vector<ServiceRecord> remote_services_;
  std::vector<ServiceRecord> known_services_;
  std::vector<std::weak_ptr<UserNotification>> disconnect_watchers_;
  std::vector<std::shared_ptr<RfcommChannel>> channels_;  // until each one closes
};

}  // namespace buds_bluetooth::platform
