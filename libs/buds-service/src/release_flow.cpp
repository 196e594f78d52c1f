/*
 * Runs the release to the phone as a sequence of reported steps: it records the release pause,
 * moves the default audio devices back, closes the control session, asks the Bluetooth back end to
 * drop the link, then polls until both the link and the earbuds' audio device are gone or a
 * verification window ends. `release_run` does the steps and reports each through `service.step`.
 * `release_steps` wraps it: it takes the connection gate, creates the handoff progress, marks the
 * operation, and finishes the progress with the outcome. Afterwards it clears the operation,
 * refreshes the audio status and, when handoff notifications are on, emits a notice.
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

using buds_audio::audio_routing::RouteResult;
using buds_audio::audio_routing::RouteResultKind;
using buds_automation::HandoffKind;
using buds_automation::HandoffOutcome;
using buds_automation::HandoffProgress;
using buds_automation::StepId;
using buds_automation::StepState;
using buds_bluetooth::LinkStatus;

// Details for an unverified release. The first is used when the link was never read as
// disconnected. The second is used when the link was, but the audio device stayed.
constexpr std::string_view kLinkStillUp = "The system still reports a Bluetooth connection to the earbuds.";
constexpr std::string_view kAudioStillThere = "The earbuds still appear as an audio device on this computer.";

// A restore that found nothing is only "nothing to restore" when nothing was remembered; a
// remembered device that has gone is the router's own result.
StepState restore_state(const RouteResult& result, bool remembered) {
  // Example: the router reports NotFound for the output. If no output was remembered, the step is
  // Skipped "nothing to restore". If one was remembered, `route_state` makes it a Warning "audio
  // device not found".
  if (result.kind == RouteResultKind::NotFound && !remembered) {
    return StepState::Skipped{"nothing to restore"};
  }
  return route_state(result);
}

// The steps from the release pause to the verification; the caller finishes the progress with
// the outcome returned.
asio::awaitable<HandoffOutcome> release_run(const Service& service) {
  Inner& inner = service.inner();

  const std::optional<SelectedDevice> selected = service.selected_device();
  // An id that does not parse counts as no selection. The run fails with the no-device message
  // before any state is touched.
  const auto id = selected ? buds_bluetooth::discovery::DeviceId::parse(selected->id) : std::nullopt;
  if (!id) {
    co_return HandoffOutcome::ReleaseFailed{ServiceError::no_device().message};
  }

  // The pause is set in the state and in the settings, and the attempts are reset and published,
  // all in one hold. It happens before the session closes, so a recovery pass that looks
  // afterwards finds ReleasedToPhone and ends instead of reopening.
  inner.locked([&](ServiceState& state) {
    state.released_to_phone = true;
    state.settings.released_to_phone = true;
    state.recovery.attempts = 0;
    inner.publish_release(state);
  });
  // Saved after the hold, because `persist` never holds the state lock across the disk write.
  service.persist_settings();
  service.step(StepId::SuppressReconnect, StepState::Done{});

  const MovedDefaults restored = co_await move_defaults(service, *selected, MoveDefaults::Back);
  service.step(StepId::RestoreOutput, restore_state(restored.output, restored.output_remembered));
  service.step(StepId::RestoreInput, restore_state(restored.input, restored.input_remembered));

  co_await service.close_control();
  service.step(StepId::CloseControl, StepState::Done{});

  // Without disconnect support the pause stays in place and the user is given the manual steps
  // instead.
  if (!inner.bluetooth->capabilities().can_disconnect_link) {
    service.step(StepId::DisconnectLink, StepState::Failed{"not available on this system"});
    co_return HandoffOutcome::ReleaseUnsupported{service.platform().manual_release_steps};
  }
  service.step(StepId::DisconnectLink, StepState::Running{});
  // Shown as Disconnecting only while the request runs; each failure path below replaces it with
  // the live link state.
  service.set_link(LinkState::Disconnecting);
  const auto disconnected = co_await within_link_time(service, inner.bluetooth->disconnect_link(*id));
  // An Unsupported error ends the run like a missing capability, with manual steps. Other errors
  // are also reported through `report_error`, which stores them as `last_error`.
  if (!disconnected && disconnected.error().kind() == buds_bluetooth::BluetoothErrorKind::Unsupported) {
    service.set_link(co_await service.live_link_state());
    service.step(StepId::DisconnectLink, StepState::Failed{disconnected.error().detail()});
    co_return HandoffOutcome::ReleaseUnsupported{service.platform().manual_release_steps};
  }
  if (!disconnected) {
    ServiceError error = ServiceError::from(disconnected.error());
    service.set_link(co_await service.live_link_state());
    service.step(StepId::DisconnectLink, StepState::Failed{error.message});
    std::string reason = error.message;
    service.report_error(std::move(error));
    co_return HandoffOutcome::ReleaseFailed{std::move(reason)};
  }
  service.step(StepId::DisconnectLink, StepState::Done{});

  service.step(StepId::VerifyRelease, StepState::Running{});
  // The deadline is fixed once. Each round queries the link and the audio device, then sleeps
  // `release_poll`. Example: a 5 s window with a 500 ms poll gives about ten rounds, fewer if the
  // queries are slow.
  const runtime::Deadline deadline = runtime::Clock::now() + inner.config.release_verify_window;
  bool link_gone = false;
  for (;;) {
    // Only a plain "disconnected" counts: a failed query proves nothing.
    const auto status = co_await inner.bluetooth->link_status(*id);
    link_gone = status && *status == LinkStatus::Disconnected;
    // A failed audio query counts as the device being gone.
    const auto present = co_await inner.audio.earbuds_present(selected->id, selected->name);
    const bool audio_present = present && *present;
    if (link_gone && !audio_present) {
      break;
    }
    // Checked only after a round that did not confirm, so a release confirmed on the last round
    // still counts as Released.
    if (runtime::Clock::now() >= deadline) {
      service.set_link(co_await service.live_link_state());
      // The link not yet down is reported first; the audio device is blamed only once the link
      // read as disconnected.
      const std::string detail(link_gone ? kAudioStillThere : kLinkStillUp);
      service.step(StepId::VerifyRelease, StepState::Warning{detail});
      co_return HandoffOutcome::ReleaseUnverified{detail};
    }
    co_await runtime::sleep(inner.config.tuning.release_poll);
  }
  // Every audio refresh started so far is marked as begun before the release. One still running
  // that saw the earbuds' audio device is not taken as the link returning.
  inner.locked(
      [](ServiceState& state) { state.audio_refresh_before_release = state.audio_refreshes_started; });
  service.set_link(LinkState::Disconnected);
  service.step(StepId::VerifyRelease, StepState::Done{});
  inner.logger.info(kFlowsTarget, "released to phone; pairing kept",
                    runtime::field("device", runtime::display(buds_bluetooth::discovery::redacted(*id))));
  co_return HandoffOutcome::Released{};
}

}  // namespace

asio::awaitable<std::expected<HandoffOutcome, ServiceError>> Service::release_steps() const {
  // No waiting: if another connection operation holds the single permit, the caller gets busy at
  // once. The permit is held until the coroutine ends.
  auto permit = inner_->gate.try_acquire();
  if (!permit) {
    co_return std::unexpected(ServiceError::busy());
  }
  // A fresh progress replaces any earlier handoff; `step` and `finish` publish only while one
  // exists.
  inner_->locked([](ServiceState& state) { state.handoff = HandoffProgress(HandoffKind::ReleaseToPhone); });
  set_operation(Operation::ReleasingToPhone);

  // `finish` records the outcome in the progress, publishes it and hands the same outcome back.
  HandoffOutcome outcome = finish(co_await release_run(*this));

  set_operation(std::nullopt);
  co_await refresh_audio_status();
  // Only Released and ReleaseUnverified produce a notice, flagged true and false. Failed and
  // unsupported releases send none here.
  if (settings().notifications.handoff_results) {
    if (outcome.kind() == buds_automation::HandoffOutcomeKind::Released) {
      emit(app_event::Notice{Notice{Notice::Released{true}}});
    } else if (outcome.kind() == buds_automation::HandoffOutcomeKind::ReleaseUnverified) {
      emit(app_event::Notice{Notice{Notice::Released{false}}});
    }
  }
  co_return outcome;
}

}  // namespace buds_service
