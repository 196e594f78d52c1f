/*
 * Sends one setting change to the earbuds and watches for its confirmation. set_setting records
 * the change as pending under the lock, writes its frame, and spawns a watchdog that calls
 * confirmation_round a fixed number of times across the confirm window. Each pending change
 * carries an id in pending_ids plus the session generation. A watchdog therefore stops once its
 * change is no longer pending, a newer change for the key has taken over, or its session has
 * ended. Intermediate rounds request status; the last round withdraws the change that is still
 * pending and reports it unconfirmed.
 */
#include <optional>
#include <utility>
#include <vector>

#include "buds_core/commands.hpp"
#include "buds_service/service.hpp"
#include "service_state.hpp"

namespace buds_service {

namespace {

// Sleeps before every round, so the first check comes one interval after the write. Only the final
// round passes last as true.
asio::awaitable<void> watch_confirmation(Service service, runtime::Clock::duration interval,
                                         std::uint32_t rounds, std::uint64_t generation,
                                         std::uint64_t pending_id, buds_core::SettingKey key) {
  for (std::uint32_t round = 1; round <= rounds; ++round) {
    co_await runtime::sleep(interval);
    if (!co_await service.confirmation_round(generation, pending_id, key, round == rounds)) co_return;
  }
}

}  // namespace

asio::awaitable<std::expected<void, ServiceError>> Service::set_setting(buds_core::Setting setting) const {
  // When the gate has no permit free this fails at once as busy instead of waiting.
  auto permit = inner_->gate.try_acquire();
  if (!permit) co_return std::unexpected(ServiceError::busy());

  const buds_core::SettingKey key = setting.key();
  buds_core::Frame command;
  std::uint64_t generation = 0;
  std::uint64_t pending_id = 0;
  auto recorded = inner_->locked([&](ServiceState& state) -> std::expected<void, ServiceError> {
    if (!state.session) return std::unexpected(ServiceError::control_not_open());
    if (state.session->provisional) {
      return std::unexpected(ServiceError{ServiceErrorKind::ControlUnavailable,
                                          "Still identifying your earbuds. Try again in a moment.",
                                          std::nullopt});
    }
    // A second change to a key that is still pending is refused rather than queued.
    if (state.device && state.device->find_pending(key)) {
      return std::unexpected(ServiceError{
          ServiceErrorKind::Busy, "Waiting for the earbuds to confirm the previous change.", std::nullopt});
    }
    if (!state.capabilities) return std::unexpected(ServiceError::control_not_open());
    buds_core::EncodeContext context;
    context.allowExperimental = state.settings.show_experimental;
    if (state.device) context.touchGestures = state.device->settings.touchGestures;
    auto encoded = buds_core::commands::encode(setting, *state.capabilities, context);
    if (!encoded) return std::unexpected(ServiceError::from(encoded.error()));
    // encode runs before the device check, so an encoding error is reported even without a device
    // record.
    if (!state.device) return std::unexpected(ServiceError::control_not_open());
    command = std::move(*encoded);
    state.device->begin(setting, command.payload);
    pending_id = ++state.next_pending_id;
    // A later change to the same key overwrites this id, which makes the older watchdog stop at
    // its next round.
    state.pending_ids[key] = pending_id;
    generation = state.session->generation;
    inner_->publish(device_state_event(state, {buds_core::StateField::Pending}));
    return {};
  });
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));

  auto written = co_await write_frame(command);
  if (!written) {
    // A failed write withdraws the pending change, so the setting is not left waiting for a
    // confirmation that cannot come.
    inner_->locked([&](ServiceState& state) {
      if (state.device) (void)state.device->withdraw(key);
      inner_->publish(device_state_event(state, {buds_core::StateField::Pending}));
    });
    co_return std::unexpected(std::move(written.error()));
  }

  // There is always at least one round. For example, a 3 s window with watchdog_passes 3 checks
  // every 1 s, while watchdog_passes 0 gives one check after the full 3 s.
  const std::uint32_t rounds = std::max<std::uint32_t>(inner_->config.tuning.watchdog_passes, 1);
  const auto interval = inner_->config.confirm_window / rounds;
  // The watchdog is spawned and not awaited; set_setting returns as soon as the frame is written.
  runtime::spawn(inner_->rt, watch_confirmation(*this, interval, rounds, generation, pending_id, key),
                 "confirmation watchdog");
  co_return std::expected<void, ServiceError>{};
}

asio::awaitable<bool> Service::confirmation_round(std::uint64_t generation, std::uint64_t pending_id,
                                                  buds_core::SettingKey key, bool last) const {
  // Any mismatch in session, generation, owning id or pending entry means the change was settled
  // or superseded, and ends the watchdog quietly.
  const bool still_pending = inner_->locked([&](ServiceState& state) {
    const auto owner = state.pending_ids.find(key);
    if (!state.session || state.session->generation != generation || owner == state.pending_ids.end() ||
        owner->second != pending_id || !state.device || !state.device->find_pending(key)) {
      return false;
    }
    if (last) {
      (void)state.device->withdraw(key);
      inner_->publish(device_state_event(state, {buds_core::StateField::Pending}));
    }
    return true;
  });
  if (!still_pending) co_return false;
  if (!last) {
    auto request = buds_core::commands::status_request();
    (void)co_await write_frame(request);
    co_return true;
  }
  report_error(ServiceError{
      ServiceErrorKind::NotConfirmed,
      "The earbuds didn't confirm the change. Their last reported setting is still shown.", std::nullopt});
  co_return false;
}

}  // namespace buds_service
