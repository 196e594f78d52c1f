/*
 * Runs the handoff that connects the selected earbuds to this computer. connect_steps takes the
 * service gate and either clears the release to the phone (user request) or refuses while it
 * stands (automatic attempt). It then starts a ConnectToComputer HandoffProgress and hands control
 * to connect_run. connect_run walks the steps in a fixed order: refresh and check the device,
 * connect the link if needed, verify a live link within a window, open the controls, wait for
 * status, then move the audio defaults. Each step is reported through service.step, and any
 * failure before routing returns ConnectFailed. Afterwards the operation is cleared, the audio
 * status is re-read, and a notice may go out.
 */
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "buds_audio/audio_router.hpp"
#include "buds_automation/handoff.hpp"
#include "buds_bluetooth/discovery.hpp"
#include "buds_service/service.hpp"
#include "flows.hpp"
#include "runtime/time.hpp"
#include "service_state.hpp"

namespace buds_service {

namespace {

using buds_automation::HandoffKind;
using buds_automation::HandoffOutcome;
using buds_automation::HandoffProgress;
using buds_automation::StepId;
using buds_automation::StepState;

// Serves both as the VerifyLink step's failure text and as the ConnectFailed reason, so the step
// list and the outcome read the same.
constexpr std::string_view kNoLiveLink =
    "The earbuds did not connect to this computer. They may be in the case, out of range, or connected "
    "to two other devices.";

// The steps from the device refresh to the routing; the caller finishes the progress with the
// outcome returned.
asio::awaitable<HandoffOutcome> connect_run(const Service& service) {
  Inner& inner = service.inner();

  service.step(StepId::CheckPaired, StepState::Running{});
  auto refreshed = co_await service.refresh_devices();
  if (!refreshed) {
    ServiceError error = std::move(refreshed.error());
    service.step(StepId::CheckPaired, StepState::Failed{error.message});
    // The reason is taken before the error is moved into report_error, since the moved-from
    // message can no longer be relied on.
    std::string reason = error.message;
    service.report_error(std::move(error));
    co_return HandoffOutcome::ConnectFailed{std::move(reason)};
  }
  const std::optional<SelectedDevice> selected = service.selected_device();
  // A missing selection and an id text that does not parse both end in the no_device failure
  // below.
  const auto id = selected ? buds_bluetooth::discovery::DeviceId::parse(selected->id) : std::nullopt;
  if (!id) {
    // Unlike a failed refresh, this case is not passed to report_error; it only fails the step and
    // the outcome.
    const std::string reason = ServiceError::no_device().message;
    service.step(StepId::CheckPaired, StepState::Failed{reason});
    co_return HandoffOutcome::ConnectFailed{reason};
  }
  service.step(StepId::CheckPaired, StepState::Done{});

  service.step(StepId::ConnectLink, StepState::Running{});
  // Read first so that earbuds already linked skip the connect call and go straight to
  // verification.
  const LinkState before = co_await service.live_link_state();
  if (before == LinkState::Connected) {
    service.step(StepId::ConnectLink, StepState::Skipped{"already connected"});
  } else {
    service.set_link(LinkState::Connecting);
    // within_link_time bounds how long the back end's connect may take.
    const auto connected = co_await within_link_time(service, inner.bluetooth->connect_link(*id));
    if (!connected) {
      ServiceError error = ServiceError::from(connected.error());
      service.step(StepId::ConnectLink, StepState::Failed{error.message});
      // After a failed connect the shown link goes back to what a live read reports, so it does
      // not stay at Connecting.
      service.set_link(co_await service.live_link_state());
      std::string reason = error.message;
      service.report_error(std::move(error));
      co_return HandoffOutcome::ConnectFailed{std::move(reason)};
    }
    service.step(StepId::ConnectLink, StepState::Done{});
  }

  // A back end that under-reports the link may only show it once the controls are open, so the
  // controls are opened before the link is looked for.
  std::optional<std::expected<void, ServiceError>> early_open;
  // The controls are opened early only when the back end's link status is unreliable and no
  // connection shows yet. The result is kept and reused at OpenControl.
  if (!inner.bluetooth->capabilities().link_status_reliable) {
    const LinkState now = co_await service.live_link_state();
    if (now != LinkState::Connected) {
      service.step(StepId::OpenControl, StepState::Running{});
      early_open = co_await service.open_session_locked();
    }
  }

  service.step(StepId::VerifyLink, StepState::Running{});
  // For example, a 5 s window with a 1 s poll reads once at the start and then up to five more
  // times. The last read can land just after the deadline, because the sleep is not shortened to
  // fit it.
  const runtime::Deadline deadline = runtime::Clock::now() + inner.config.link_verify_window;
  LinkState link = co_await service.live_link_state();
  while (link != LinkState::Connected && runtime::Clock::now() < deadline) {
    co_await runtime::sleep(inner.config.tuning.link_poll);
    link = co_await service.live_link_state();
  }
  // Whatever the loop ended on is stored, so a failed verification also shows the last link seen.
  service.set_link(link);
  if (link != LinkState::Connected) {
    service.step(StepId::VerifyLink, StepState::Failed{std::string(kNoLiveLink)});
    // Controls opened early are closed again, because the flow reports a failed connection.
    if (early_open) {
      co_await service.close_control();
    }
    // The device id is logged only in its redacted form.
    inner.logger.warn(kFlowsTarget, "connection verification failed; no live link evidence",
                      runtime::field("device", runtime::display(buds_bluetooth::discovery::redacted(*id))),
                      runtime::field("link", link));
    co_return HandoffOutcome::ConnectFailed{std::string(kNoLiveLink)};
  }
  service.step(StepId::VerifyLink, StepState::Done{});

  service.step(StepId::OpenControl, StepState::Running{});
  std::expected<void, ServiceError> opened;
  // Reusing the early result keeps the session from being opened twice.
  if (early_open) {
    opened = std::move(*early_open);
  } else {
    opened = co_await service.open_session_locked();
  }
  if (opened) {
    service.step(StepId::OpenControl, StepState::Done{});
    service.step(StepId::ReadStatus, StepState::Running{});
    // Status that does not arrive in time only warns; the connection still counts.
    const bool reported = co_await service.wait_for_status(inner.config.tuning.connect_status_wait);
    if (reported) {
      service.step(StepId::ReadStatus, StepState::Done{});
    } else {
      service.step(StepId::ReadStatus, StepState::Warning{"the earbuds have not reported their status yet"});
    }
  } else if (opened.error().kind == ServiceErrorKind::UnsupportedDevice) {
    service.step(StepId::OpenControl, StepState::Skipped{opened.error().message});
    service.step(StepId::ReadStatus, StepState::Skipped{"controls not connected"});
  } else {
    service.step(StepId::OpenControl, StepState::Warning{opened.error().message});
    service.step(StepId::ReadStatus, StepState::Skipped{"controls not connected"});
  }

  // Routing runs whether or not the controls opened, since the audio link was verified above.
  const MovedDefaults routed = co_await move_defaults(service, *selected, MoveDefaults::ToEarbuds);
  service.step(StepId::RouteOutput, route_state(routed.output));
  service.step(StepId::RouteInput, route_state(routed.input));

  if (!opened) {
    if (opened.error().kind != ServiceErrorKind::UnsupportedDevice) {
      // Only a control failure other than UnsupportedDevice schedules recovery. Either way the
      // outcome is Connected with control false and the error text.
      service.schedule_recovery();
    }
    co_return HandoffOutcome::Connected{false, opened.error().message};
  }
  co_return HandoffOutcome::Connected{true, std::nullopt};
}

}  // namespace

asio::awaitable<std::expected<HandoffOutcome, ServiceError>> Service::connect_steps(
    bool user_initiated) const {
  // The permit is held for the whole flow, so a second connect or control open meanwhile gets
  // busy.
  auto permit = inner_->gate.try_acquire();
  if (!permit) {
    co_return std::unexpected(ServiceError::busy());
  }
  if (user_initiated) {
    // A user's request lifts the release to the phone and resets the recovery suppression and
    // attempt count. The settings are persisted outside the hold.
    inner_->locked([&](ServiceState& state) {
      state.released_to_phone = false;
      state.settings.released_to_phone = false;
      state.recovery.suppressed_until.reset();
      state.recovery.attempts = 0;
      inner_->publish_release(state);
    });
    persist_settings();
  } else {
    // Automatic attempts read the flag without changing it and give up while the earbuds stay
    // released.
    const bool paused = inner_->locked([](const ServiceState& state) { return state.released_to_phone; });
    if (paused) {
      co_return std::unexpected(ServiceError{
          ServiceErrorKind::Busy,
          "Automatic connection is paused because the earbuds were released to your phone.", std::nullopt});
    }
  }
  inner_->locked(
      [](ServiceState& state) { state.handoff = HandoffProgress(HandoffKind::ConnectToComputer); });
  set_operation(Operation::ConnectingToComputer);

  HandoffOutcome outcome = finish(co_await connect_run(*this));

  set_operation(std::nullopt);
  // Re-read after routing so the audio status reflects the moved defaults.
  co_await refresh_audio_status();
  if (const auto* connected = std::get_if<HandoffOutcome::Connected>(&outcome.value);
      connected != nullptr && settings().notifications.handoff_results) {
    std::optional<SelectedDevice> selected = selected_device();
    emit(app_event::Notice{
        Notice{Notice::Connected{selected ? std::move(selected->name) : std::string(), connected->control}}});
  }
  co_return outcome;
}

}  // namespace buds_service
