/*
 * Sends frames on the open control session and closes it. write_frame copies the writer, framing
 * flag and raw-log setting under the state lock, then encodes and writes outside it under the
 * configured timeout. close_control takes the session out of the state, closes its writer, stops
 * its reader, and then resets the device state unless another session has been stored meanwhile.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "buds_core/messages.hpp"
#include "buds_service/service.hpp"
#include "control_session.hpp"
#include "service_state.hpp"

namespace buds_service {

asio::awaitable<std::expected<void, ServiceError>> Service::write_frame(const buds_core::Frame& frame) const {
  // A shared_ptr copy keeps the writer alive after the lock is released, even if the session is
  // removed from the state during the write.
  std::shared_ptr<buds_bluetooth::transport::ChannelWriter> writer;
  bool legacy = false;
  bool log_raw = false;
  const bool open = inner_->locked([&](const ServiceState& state) {
    if (!state.session) return false;
    writer = state.session->writer;
    // The framing chosen at open, as the reader decodes with: a model report never changes it.
    legacy = state.session->legacy_framing;
    log_raw = state.settings.log_raw_traffic;
    return true;
  });
  if (!open) co_return std::unexpected(ServiceError::control_not_open());
  auto bytes = frame.encode(legacy);
  // Encoding can fail; a payload of 1021 bytes against a maximum of 1020 is refused here before
  // anything reaches the channel.
  if (!bytes) {
    co_return std::unexpected(
        ServiceError{ServiceErrorKind::Internal, "Could not encode the command.", bytes.error().message()});
  }
  // Checking the level first spares the hex formatting when debug output for this target would be
  // dropped anyway.
  if (log_raw && inner_->logger.enabled(runtime::Level::Debug, kServiceTarget)) {
    const std::string line =
        fmt::format("-> {} {}", buds_core::message_name(frame.id), control_session::hex_list(*bytes));
    inner_->logger.debug(kServiceTarget, std::string_view(line));
  }
  auto written =
      co_await runtime::with_timeout(inner_->config.write_timeout, writer->write(std::move(*bytes)));
  // An empty result means the timeout ran out first, and it is reported as a Bluetooth timeout.
  if (!written) co_return std::unexpected(ServiceError::from(buds_bluetooth::BluetoothError::timeout()));
  // The write itself finished but failed; its own error is mapped, so a closed channel surfaces as
  // a lost control.
  if (!*written) co_return std::unexpected(ServiceError::from(written->error()));
  co_return std::expected<void, ServiceError>{};
}

asio::awaitable<void> Service::close_control() const {
  // Exchanging with nullopt means a second close finds no session and publishes nothing, so two
  // closes in a row give one pair of events.
  std::optional<Session> session =
      inner_->locked([](ServiceState& state) { return std::exchange(state.session, std::nullopt); });
  if (!session) co_return;
  co_await session->writer->close();
  if (session->reader) session->reader->abort();
  inner_->locked([&](ServiceState& state) {
    // An open that ran meanwhile owns the device state now; leave it and its status alone.
    if (state.session) return;
    state.device.reset();
    state.capabilities.reset();
    state.control = ControlStatus::Closed{};
    // The closed status goes out before the emptied device state, an order the tests check.
    inner_->publish(app_event::ControlChanged{state.control});
    inner_->publish(device_state_event(state, {}));
  });
}

}  // namespace buds_service
