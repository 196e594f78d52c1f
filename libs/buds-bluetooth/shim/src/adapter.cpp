/*
 * Keeps the adapter state that other calls check. The central manager's state reports arrive
 * through CvbCentral, which stores them as a CVB code and raises the adapter-state event.
 * start_adapter_watch creates the adapter queue and the manager once per process.
 * cvb_adapter_state reads the stored code and falls back to the permission only when that code is
 * unknown.
 */
#include "shim.hpp"

namespace buds_bluetooth::shim {

// The central manager's delegate; the manager is kept only for the adapter's state.
class CvbCentral final : public platform::CentralManagerDelegate {
 public:
  void central_manager_did_update_state(platform::CentralManager& manager) override {
    const int state = static_cast<int>(manager.state());
    // The manager's state number is used as the CVB code directly; any number outside
    // CVB_ADAPTER_RESETTING to CVB_ADAPTER_POWERED_ON is stored and raised as 0.
    const std::int32_t code = state >= CVB_ADAPTER_RESETTING && state <= CVB_ADAPTER_POWERED_ON ? state : 0;
    auto& shim = Shim::instance();
    shim.adapter_state.store(code);
    shim.raise(CVB_EVENT_ADAPTER_STATE, 0, nullptr, nullptr, 0, code);
  }

  std::shared_ptr<platform::CentralManager> manager;
};

void start_adapter_watch() {
  auto& shim = Shim::instance();
  shim.central = std::make_shared<CvbCentral>();
  shim.adapter_queue_owner = std::make_shared<platform::SerialQueue>(adapter_queue_label);
  // The queue pointer is published only after its owner is set, so cvb_drain on another thread
  // sees either null or a live queue.
  shim.adapter_queue.store(shim.adapter_queue_owner.get());
  // The system's own "turn Bluetooth on" alert stays off: the application explains it itself.
  shim.central->manager =
      platform::CentralManager::create(shim.central, shim.adapter_queue_owner, {.show_power_alert = false});
}

}  // namespace buds_bluetooth::shim

extern "C" int32_t cvb_adapter_state(void) {
  using buds_bluetooth::platform::Authorization;
  const std::int32_t code = buds_bluetooth::shim::Shim::instance().adapter_state.load();
  // A known state wins; the permission is asked only while the state is unknown.
  if (code != CVB_ADAPTER_UNKNOWN) return code;
  const auto authorization = buds_bluetooth::platform::CentralManager::authorization();
  if (authorization == Authorization::restricted || authorization == Authorization::denied) {
    return CVB_ADAPTER_UNAUTHORIZED;
  }
  return CVB_ADAPTER_UNKNOWN;
}
