#pragma once

#include <buds_bluetooth/platform/device.hpp>
#include <buds_bluetooth/platform/peer.hpp>
#include <buds_bluetooth/platform/sdp.hpp>
#include <buds_core/protocol.hpp>
#include <buds_core/setting.hpp>
#include <buds_core/types.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "simulator/earbuds_protocol.hpp"
#include "simulator/earbuds_state.hpp"

namespace simulator {

struct EarbudsConfig {
  buds_core::BudsModel model = buds_core::BudsModel::Buds3Pro;
  std::string name;
  // "AA:BB:CC:DD:EE:FF".
  std::string address;
  // The RFCOMM channel of the control service.
  std::uint8_t channel = 2;
  // False: in the closed case or out of range, so the baseband page times out.
  bool answers = true;
  // Send the full status as soon as the control channel opens, unasked.
  bool announces_status = true;
  EarbudsState state{};
  // The control channel opens, but the earbuds never answer: no status, no acknowledgement.
  bool silent = false;
  // Only the control service's UUID is published (no vendor UUID with the device code, no audio
  // sink), so the computer can tell the model from the name alone.
  bool control_uuid_only = false;
  // The device code the earbuds name themselves by, in their vendor UUID and their full status;
  // none: their model's own. Earbuds can so claim another model than their name suggests.
  std::optional<std::uint16_t> device_code{};
  // Settings applied in place of whatever value of the same kind a command asks for (each only
  // where the model takes it); the acknowledgement carries the value applied.
  std::vector<buds_core::Setting> applies_instead{};

  friend bool operator==(const EarbudsConfig&, const EarbudsConfig&) = default;
};

// A pair of earbuds behind the stand-in Bluetooth stack: registered as the peer of their
// address, they speak the control protocol on their control channel (any other channel gets no
// answer). Safe to use from any thread.
class SimulatedEarbuds final : public buds_bluetooth::platform::RfcommPeer {
 public:
  [[nodiscard]] static std::shared_ptr<SimulatedEarbuds> create(EarbudsConfig config);

  [[nodiscard]] buds_core::BudsModel model() const { return config_.model; }
  [[nodiscard]] const std::string& name() const { return config_.name; }
  [[nodiscard]] const std::string& address() const { return config_.address; }
  [[nodiscard]] std::uint8_t channel() const { return config_.channel; }
  [[nodiscard]] bool answers() const;
  [[nodiscard]] bool silent() const;
  [[nodiscard]] bool control_uuid_only() const;
  [[nodiscard]] std::optional<std::uint16_t> device_code() const;
  [[nodiscard]] std::vector<buds_core::Setting> applies_instead() const;

  // The service-class UUIDs the earbuds publish: the control service and the vendor UUID with
  // the model's device code.
  [[nodiscard]] std::vector<std::string> service_uuids() const;
  [[nodiscard]] std::vector<buds_bluetooth::platform::ServiceRecord> service_records() const;
  // How to pair them with the stand-in stack.
  [[nodiscard]] buds_bluetooth::platform::DeviceSpec device_spec(bool connected) const;

  // Test knobs, each as its EarbudsConfig field. Those that change what the earbuds publish or
  // how they answer a page also update their device in the stand-in stack, where the computer
  // sees the change at once.
  void set_answers(bool answers);
  void set_silent(bool silent);
  void set_control_uuid_only(bool only);
  void set_device_code(std::optional<std::uint16_t> code);
  void set_applies_instead(std::vector<buds_core::Setting> settings);

  [[nodiscard]] EarbudsState state() const;
  // The world changes the earbuds; open control channels hear the reports of what changed.
  void set_state(const EarbudsState& state);
  void set_battery(const Battery& battery);
  void set_placement(const Placements& placement);
  void set_charging(const buds_core::Charging& charging);
  // Edits the state in one step, so that values the computer set meanwhile are kept.
  void update_state(const std::function<void(EarbudsState&)>& edit);

  // Control channels open right now.
  [[nodiscard]] std::size_t open_channels() const;
  // The last frames received on control channels (at most kFramesKept), oldest first.
  [[nodiscard]] std::vector<buds_core::Frame> received_frames() const;
  static constexpr std::size_t kFramesKept = 256;

  // RfcommPeer
  void channel_opened(const std::shared_ptr<buds_bluetooth::platform::RemoteChannel>& channel) override;
  void received(const std::shared_ptr<buds_bluetooth::platform::RemoteChannel>& channel,
                std::span<const std::uint8_t> bytes) override;
  void channel_closed(const std::shared_ptr<buds_bluetooth::platform::RemoteChannel>& channel) override;

  explicit SimulatedEarbuds(EarbudsConfig config);

 private:
  struct Link {
    std::shared_ptr<buds_bluetooth::platform::RemoteChannel> channel;
    buds_core::StreamDecoder decoder;
  };
  using Outgoing = std::vector<
      std::pair<std::shared_ptr<buds_bluetooth::platform::RemoteChannel>, std::vector<std::uint8_t>>>;

  template <typename Change>
  void change(Change&& change);
  void prune_locked();
  void queue_locked(const std::vector<buds_core::Frame>& frames,
                    const std::shared_ptr<buds_bluetooth::platform::RemoteChannel>& channel,
                    Outgoing& out) const;
  static void send(const Outgoing& out);
  void publish_services() const;

  // The name, address, model and channel never change; the knobs do, under the lock.
  EarbudsConfig config_;
  const bool legacy_;
  mutable std::mutex mutex_;
  EarbudsProtocol protocol_;
  std::vector<Link> links_;
  std::deque<buds_core::Frame> received_;
};

}  // namespace simulator
