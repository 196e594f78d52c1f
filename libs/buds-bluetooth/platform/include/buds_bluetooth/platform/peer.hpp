#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace buds_bluetooth::platform {

class RfcommChannel;

// The earbuds' end of one open RFCOMM channel, handed to the device's RfcommPeer.
class RemoteChannel {
 public:
  // The device's normalised address ("AA:BB:CC:DD:EE:FF").
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] std::uint8_t channel_id() const { return channel_id_; }
  [[nodiscard]] bool is_open() const;

  // Sends bytes to the computer: they arrive as one data callback on the channel's run loop,
  // before the closed callback of any later close. False when the channel is no longer open.
  bool send(std::span<const std::uint8_t> bytes);
  // The earbuds close the channel: the computer's delegate hears rfcomm_channel_closed.
  void close();

  RemoteChannel(std::weak_ptr<RfcommChannel> channel, std::string address, std::uint8_t channel_id);

 private:
  const std::weak_ptr<RfcommChannel> channel_;
  const std::string address_;
  const std::uint8_t channel_id_;
};

// What sits behind a device's RFCOMM channels (the simulated earbuds), registered per address
// with Stack::set_peer. Called without any lock of the stack held, so it may call back into the
// stack; it must not block for long, since most calls come on the opener's run loop.
class RfcommPeer {
 public:
  virtual ~RfcommPeer() = default;
  // A channel to the device has opened (on the run loop of the thread that opened it).
  virtual void channel_opened(const std::shared_ptr<RemoteChannel>& channel) { (void)channel; }
  // One piece the computer wrote (on the writer's thread, inside write_sync).
  virtual void received(const std::shared_ptr<RemoteChannel>& channel,
                        std::span<const std::uint8_t> bytes) = 0;
  // The channel ended other than by the peer's own close(): closed by the computer, the link
  // dropped, the device unpaired or the stack reset (on the thread that caused it).
  virtual void channel_closed(const std::shared_ptr<RemoteChannel>& channel) { (void)channel; }
};

}  // namespace buds_bluetooth::platform
