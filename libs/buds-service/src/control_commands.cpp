#include "buds_service/service.hpp"
#include "service_state.hpp"

namespace buds_service {

asio::awaitable<void> Service::close_session_off_selection() const {
  const bool off_selection = inner_->locked(
      [](const ServiceState& state) { return state.session && state.selected != state.session->device_id; });
  if (off_selection) co_await close_control();
}

namespace {

// The release state once the deadline of the user's close has passed, unless the release state
// changed otherwise meanwhile.
asio::awaitable<void> publish_at_deadline(Service service, runtime::Deadline deadline) {
  co_await runtime::sleep_until(deadline);
  Inner& in = service.inner();
  in.locked([&](ServiceState& state) { in.publish_release_if_changed(state); });
}

// Hands the timer of `deadline` to the state; the timer of an older deadline is aborted, and so is
// this one when a newer deadline has been set meanwhile.
void watch_deadline(const Service& service, runtime::Deadline deadline) {
  Inner& in = service.inner();
  runtime::TaskHandle timer =
      runtime::spawn(in.rt, publish_at_deadline(service, deadline), "suppression deadline");
  const runtime::TaskHandle ended = in.locked([&](ServiceState& state) {
    if (state.recovery.suppressed_until != deadline) return timer;
    return std::exchange(state.deadline_timer, timer);
  });
  ended.abort();
}

}  // namespace

asio::awaitable<std::expected<void, ServiceError>> Service::open_control() const {
  auto permit = inner_->gate.try_acquire();
  if (!permit) co_return std::unexpected(ServiceError::busy());
  inner_->locked([&](ServiceState& state) { reset_recovery_attempts(*inner_, state); });
  co_return co_await open_session_locked();
}

asio::awaitable<void> Service::close_control_by_user() const {
  const runtime::Deadline deadline = inner_->locked([&](ServiceState& state) {
    state.recovery.suppressed_until = runtime::Clock::now() + state.recovery.suppression_window;
    inner_->publish_release(state);
    return *state.recovery.suppressed_until;
  });
  watch_deadline(*this, deadline);
  co_await close_control();
}

}  // namespace buds_service
