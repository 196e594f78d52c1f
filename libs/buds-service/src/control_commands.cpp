#include "buds_service/service.hpp"
#include "service_state.hpp"

namespace buds_service {

asio::awaitable<void> Service::close_session_off_selection() const {
  const bool off_selection = inner_->locked(
      [](const ServiceState& state) { return state.session && state.selected != state.session->device_id; });
  if (off_selection) co_await close_control();
}

asio::awaitable<std::expected<void, ServiceError>> Service::open_control() const {
  auto permit = inner_->gate.try_acquire();
  if (!permit) co_return std::unexpected(ServiceError::busy());
  inner_->locked([](ServiceState& state) { state.recovery.attempts = 0; });
  co_return co_await open_session_locked();
}

asio::awaitable<void> Service::close_control_by_user() const {
  inner_->locked([](ServiceState& state) {
    state.recovery.suppressed_until = runtime::Clock::now() + state.recovery.suppression_window;
  });
  co_await close_control();
  emit_release_state();
}

}  // namespace buds_service
