#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "buds_service/service.hpp"
#include "service_state.hpp"

namespace buds_service {

Duration recovery_delay(const Recovery& recovery) {
  using Duration = runtime::Clock::duration;
  const Duration ceiling = recovery.max_delay;
  Duration delay = recovery.base_delay;
  if (delay <= Duration::zero()) return std::min(delay, ceiling);
  // Doubling stops at the ceiling, so neither the power nor the product can overflow.
  for (std::uint32_t i = 0; i < recovery.attempts && delay < ceiling; ++i) {
    delay = delay > Duration::max() / 2 ? Duration::max() : delay * 2;
  }
  return std::min(delay, ceiling);
}

namespace {

enum class After { Go, End, Held };

// Whether an attempt may still open: not when the controls came back some other way, and not
// while the user's close holds reopening off (the next pass then ends with the release state).
After before_opening(const ServiceState& state) {
  if (state.session) return After::End;
  const auto& until = state.recovery.suppressed_until;
  const bool held = !state.released_to_phone && until && runtime::Clock::now() < *until;
  return held ? After::Held : After::Go;
}

// One run of attempts, until one of them ends recovery.
asio::awaitable<void> recovery_pass(const Service& service) {
  Inner& in = service.inner();
  for (;;) {
    const std::optional<runtime::Clock::duration> delay =
        in.locked([](ServiceState& state) -> std::optional<runtime::Clock::duration> {
          state.recovery_requested = false;
          if (suppression_at(state, runtime::Clock::now())) return std::nullopt;
          const auto next = recovery_delay(state.recovery);
          if (state.recovery.attempts < std::numeric_limits<std::uint32_t>::max()) ++state.recovery.attempts;
          return next;
        });
    if (!delay) {
      service.emit_release_state();
      co_return;
    }
    co_await runtime::sleep(*delay);
    // A release during the delay is left to the link and pause checks below, which end the task
    // silently.
    const After after = in.locked(before_opening);
    if (after == After::Held) continue;
    if (after == After::End) co_return;
    if (co_await service.live_link_state() != LinkState::Connected) co_return;
    auto permit = in.gate.try_acquire();
    if (!permit) continue;
    // The user may have closed the controls while the link was looked at: asked again with the
    // gate held, right before the open starts.
    const After ready = in.locked([](const ServiceState& state) {
      return state.released_to_phone ? After::End : before_opening(state);
    });
    if (ready == After::Held) continue;
    if (ready == After::End) co_return;
    auto opened = co_await service.open_session_locked();
    permit.reset();
    if (opened) co_return;
    if (opened.error().kind == ServiceErrorKind::UnsupportedDevice) co_return;
    in.logger.info(kServiceTarget,
                   runtime::msg("control recovery attempt failed: {}", opened.error().message));
  }
}

asio::awaitable<void> recover_control(Service service) {
  Inner& in = service.inner();
  for (;;) {
    co_await recovery_pass(service);
    // Ending and clearing the flag in one hold: a request that came while this pass ran is
    // served by another pass instead of being lost.
    const bool again = in.locked([&](ServiceState& state) {
      if (state.recovery_requested && !state.session) {
        state.recovery_requested = false;
        return true;
      }
      state.recovery_scheduled = false;
      // The pass counted its attempts as it went; one that ended without publishing (the link
      // gone, unsupported earbuds) leaves the windows a release state to catch up with.
      in.publish_release_if_changed(state);
      return false;
    });
    if (!again) co_return;
  }
}

}  // namespace

void Service::schedule_recovery() const {
  const bool start = inner_->locked([](ServiceState& state) {
    if (state.recovery_scheduled) {
      // The running task may be deciding to end right now; it looks at this before it does.
      state.recovery_requested = true;
      return false;
    }
    state.recovery_scheduled = true;
    state.recovery_requested = false;
    return true;
  });
  if (!start) return;
  runtime::spawn(inner_->rt, recover_control(*this), "control recovery");
}

}  // namespace buds_service
