#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "buds_automation/rules.hpp"
#include "buds_service/service.hpp"
#include "flows.hpp"
#include "runtime/time.hpp"
#include "service_state.hpp"

namespace buds_service {

namespace {

using buds_automation::Action;
using buds_automation::Trigger;

// Opening the controls because the link is up: never reported to the user. The release pause,
// the user's own close and used-up recovery attempts keep it off, and a busy gate skips it.
asio::awaitable<void> open_control_automatically(const Service& service) {
  Inner& inner = service.inner();
  const bool held_off = inner.locked([](const ServiceState& state) {
    const auto& recovery = state.recovery;
    return state.released_to_phone ||
           (recovery.suppressed_until && runtime::Clock::now() < *recovery.suppressed_until) ||
           recovery.attempts >= recovery.max_attempts;
  });
  if (held_off) co_return;
  auto permit = inner.gate.try_acquire();
  if (!permit) {
    co_return;
  }
  const std::expected<void, ServiceError> opened = co_await service.open_session_locked();
  if (!opened && opened.error().kind != ServiceErrorKind::UnsupportedDevice) {
    inner.logger.info(kServiceTarget,
                      runtime::msg("automatic control open failed: {}", opened.error().message));
    service.schedule_recovery();
  }
}

}  // namespace

asio::awaitable<void> Service::on_trigger(Trigger trigger) const {
  if (std::holds_alternative<Trigger::SystemWoke>(trigger.value)) {
    inner_->locked([&](ServiceState& state) { reset_recovery_attempts(*inner_, state); });
    set_link(co_await live_link_state());
  }
  const buds_automation::AutomationSettings automation = settings().automation;
  const buds_automation::RuleContext context = rule_context();
  const Action action = buds_automation::decide(trigger, automation, context);
  inner_->logger.debug(kServiceTarget, "automation decision",
                       runtime::field("trigger", runtime::display(buds_automation::debug_text(trigger))),
                       runtime::field("action", runtime::display(buds_automation::debug_text(action))));

  if (std::holds_alternative<Action::ConnectToComputer>(action.value)) {
    // The flow publishes its own progress, outcome and errors; busy and the pause end it silently.
    (void)co_await connect_steps(false);
  } else if (std::holds_alternative<Action::ReleaseToPhone>(action.value)) {
    (void)co_await release_steps();
  } else if (const auto* suggest = std::get_if<Action::SuggestConnect>(&action.value)) {
    emit(app_event::Notice{Notice{Notice::SuggestConnect{suggest->app}}});
  } else if (std::holds_alternative<Action::OpenControl>(action.value)) {
    co_await open_control_automatically(*this);
  }
}

}  // namespace buds_service
