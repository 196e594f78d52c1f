#pragma once

#include <atomic>
#include <memory>

#include "buds_bluetooth/platform/serial_queue.hpp"

namespace buds_bluetooth::platform {

// The adapter state as the central manager reports it.
enum class ManagerState : int {
  unknown = 0,
  resetting = 1,
  unsupported = 2,
  unauthorized = 3,
  powered_off = 4,
  powered_on = 5,
};

// The application's Bluetooth permission.
enum class Authorization : int {
  not_determined = 0,
  restricted = 1,
  denied = 2,
  allowed_always = 3,
};

class CentralManager;

class CentralManagerDelegate {
 public:
  virtual ~CentralManagerDelegate() = default;
  // On the manager's queue: once soon after the manager is made, then after every change.
  virtual void central_manager_did_update_state(CentralManager& manager) = 0;
};

struct CentralManagerOptions {
  bool show_power_alert = true;
};

// A central manager, used here only for the adapter's state. Holds its delegate weakly.
class CentralManager : public std::enable_shared_from_this<CentralManager> {
 public:
  [[nodiscard]] static std::shared_ptr<CentralManager> create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                              std::shared_ptr<SerialQueue> queue,
                                                              CentralManagerOptions options);
  // The app's permission, readable before any manager reported.
  [[nodiscard]] static Authorization authorization();

  // The state last reported to the delegate (unknown before the first report).
  [[nodiscard]] ManagerState state() const { return state_.load(); }
  [[nodiscard]] const CentralManagerOptions& options() const { return options_; }
  [[nodiscard]] const SerialQueue& queue() const { return *queue_; }

 private:
  friend class Stack;
  struct Private {};

 public:
  CentralManager(Private, std::weak_ptr<CentralManagerDelegate> delegate, std::shared_ptr<SerialQueue> queue,
                 CentralManagerOptions options);

 private:
  void report(ManagerState state);

  const std::weak_ptr<CentralManagerDelegate> delegate_;
  const std::shared_ptr<SerialQueue> queue_;
  const CentralManagerOptions options_;
  std::atomic<ManagerState> state_{ManagerState::unknown};
};

}  // namespace buds_bluetooth::platform
