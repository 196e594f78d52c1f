#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buds_bluetooth/platform/central.hpp"
#include "buds_bluetooth/platform/device.hpp"
#include "buds_bluetooth/platform/peer.hpp"
#include "buds_bluetooth/platform/run_loop.hpp"
#include "buds_bluetooth/platform/sdp.hpp"
#include "buds_bluetooth/platform/serial_queue.hpp"

namespace buds_bluetooth::platform {

// How long the stand-in's own operations take. Tests shorten them.
struct Timing {
  Clock::duration page = std::chrono::milliseconds(300);           // a baseband open that is answered
  Clock::duration page_timeout = std::chrono::milliseconds(5120);  // a page nobody answers
  Clock::duration sdp_query = std::chrono::milliseconds(500);      // an SDP query
  Clock::duration rfcomm_open = std::chrono::milliseconds(100);    // an RFCOMM open
};

// Told when a device's baseband link comes up or goes down (address normalised), on the thread
// that made the change, without any lock of the stack held.
using LinkObserver = std::function<void(const std::string& address, bool up)>;

// The process-wide stand-in Bluetooth stack. The system-facing half (paired devices, connect
// notifications, central managers) is what the shim uses; the control half sets up the world
// for tests and the simulator. Every member is safe to call from any thread.
class Stack {
 public:
  // --- the system's side ---

  // Paired devices in pairing order. A query held by set_paired_queries_answered waits first.
  [[nodiscard]] std::vector<std::shared_ptr<Device>> paired_devices() const;
  // Notifies, on the calling thread's run loop, of every device whose link comes up; devices
  // already connected are reported right after registering.
  [[nodiscard]] std::shared_ptr<UserNotification> register_for_connect_notifications(
      UserNotification::Handler handler);

  // --- control: adapter ---

  // Reported to every central manager on its queue; any state but powered_on drops every link.
  void set_manager_state(ManagerState state);
  void set_powered(bool on) { set_manager_state(on ? ManagerState::powered_on : ManagerState::powered_off); }
  [[nodiscard]] ManagerState manager_state() const;
  void set_authorization(Authorization authorization);
  [[nodiscard]] Authorization authorization() const;
  // Central managers made in this process (they outlive reset()).
  [[nodiscard]] std::size_t central_manager_count() const;
  [[nodiscard]] std::vector<std::shared_ptr<CentralManager>> central_managers() const;

  // --- control: devices ---

  // Pairs a device (an already paired address is replaced unless its DeviceSpec is listed_twice). With
  // `connected` its link comes up at once, notified like any link coming up, when the adapter is
  // powered on; otherwise it stays down, also once the adapter is powered on.
  std::shared_ptr<Device> pair(DeviceSpec spec);
  // Unpairs: the link drops (with notifications) and the device is gone.
  void unpair(std::string_view address);
  // The paired device with this address (any separator, any case); nothing when there is none.
  [[nodiscard]] std::shared_ptr<Device> device(std::string_view address) const;
  void set_behaviour(std::string_view address, const DeviceBehaviour& behaviour);
  [[nodiscard]] std::optional<DeviceBehaviour> behaviour(std::string_view address) const;
  // Replaces the records the earbuds offer; with `known` the computer knows them at once,
  // otherwise only after its next SDP query.
  void set_services(std::string_view address, std::vector<ServiceRecord> services, bool known);
  // The earbuds bring their link up or drop it themselves (connect and disconnect notifications;
  // a dropped link closes its channels).
  void set_link(std::string_view address, bool up);
  // The earbuds close every open or opening channel.
  void close_channels(std::string_view address);
  // Channels to the device that have not closed yet.
  [[nodiscard]] std::size_t live_channel_count(std::string_view address) const;

  // --- control: a slow system ---

  // The paired-device queries answered at once: with a number, the queries made after that many
  // (counted since the last reset) wait until it is raised past them, or set to none (every
  // query answered). A waiting query on a thread that runs its run loop keeps running it, as a
  // slow system call does; a query that thread makes meanwhile is answered at once, uncounted.
  void set_paired_queries_answered(std::optional<std::uint64_t> answered);

  // --- control: what sits behind the channels ---

  void set_peer(std::string_view address, std::shared_ptr<RfcommPeer> peer);
  std::uint64_t add_link_observer(LinkObserver observer);
  void remove_link_observer(std::uint64_t id);

  void set_timing(const Timing& timing);
  [[nodiscard]] Timing timing() const;

  // A clean stack for the next test: every link drops (with notifications to whoever registered),
  // every channel closes (delegates hear it), devices, peers and link observers go, the adapter is
  // powered on and authorised, the timing is the default. Registrations for notifications and the
  // central managers stay, as the system keeps them for its clients.
  void reset();

  // The address in the form used for comparison: "-" becomes ":", upper case.
  [[nodiscard]] static std::string normalise(std::string_view address);

  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

 private:
  friend Stack& stack();
  friend class CentralManager;
  friend class Device;
  friend class RfcommChannel;
  friend class RemoteChannel;
  Stack();
  ~Stack() = default;

  struct Work;  // callbacks gathered under the lock, run after it is released

  [[nodiscard]] std::shared_ptr<Device> find_locked(std::string_view address) const;
  // Waits while a paired-device query is held (set_paired_queries_answered).
  void wait_for_query_turn() const;
  void link_down_locked(Device& device, Work& work);
  void link_up_locked(Device& device, Work& work);
  void close_channel_locked(RfcommChannel& channel, bool by_peer, Work& work);
  void run(Work& work);

  // Device and channel operations, under the lock.
  IOReturn open_connection(Device& device);
  IOReturn close_connection(Device& device);
  IOReturn perform_sdp_query(Device& device);
  RfcommOpen open_rfcomm(Device& device, std::uint8_t channel_id,
                         std::weak_ptr<RfcommChannelDelegate> delegate);
  IOReturn write(RfcommChannel& channel, const void* data, std::size_t length);
  IOReturn close_channel(RfcommChannel& channel);
  bool remote_send(const std::shared_ptr<RfcommChannel>& channel, std::span<const std::uint8_t> bytes);
  void remote_close(RfcommChannel& channel);
  void add_central(const std::shared_ptr<CentralManager>& manager);

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // wakes pages waiting for an answer when the world changes
  std::uint64_t generation_ = 0;     // bumped by reset(): delayed work of an older world is dropped
  ManagerState manager_state_ = ManagerState::powered_on;
  Authorization authorization_ = Authorization::allowed_always;
  Timing timing_;
  std::vector<std::shared_ptr<Device>> devices_;
  std::map<std::string, std::shared_ptr<RfcommPeer>> peers_;
  std::map<std::uint64_t, LinkObserver> link_observers_;
  std::uint64_t next_observer_ = 1;
  std::vector<std::weak_ptr<UserNotification>> connect_watchers_;
  std::vector<std::weak_ptr<CentralManager>> centrals_;
  std::size_t centrals_made_ = 0;
  std::shared_ptr<SerialQueue> background_;        // delayed work such as SDP queries
  std::optional<std::uint64_t> queries_answered_;  // none: every paired-device query answered
  mutable std::uint64_t queries_made_ = 0;         // paired-device queries counted since reset
  mutable std::condition_variable query_turns_;    // wakes held queries off a run loop
};

// The one stack of this process.
Stack& stack();

}  // namespace buds_bluetooth::platform
