/*
 * Receives the control channel's bytes for one session, decodes them into frames and applies each
 * frame to the shared state. read_session runs as a spawned task tied to one session generation.
 * Every frame goes through handle_frame, and the end of the stream goes through session_ended;
 * both act only while that generation is still the current session. handle_frame updates the
 * model, capabilities and device state and publishes events in one lock hold, then logs and writes
 * any status request after the hold. session_ended clears the session and, if the same earbuds are
 * still selected with their link up, reports the loss and schedules recovery.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "buds_core/commands.hpp"
#include "buds_core/messages.hpp"
#include "buds_core/models.hpp"
#include "buds_service/service.hpp"
#include "control_session.hpp"
#include "service_state.hpp"

namespace buds_service {

namespace {

using buds_core::Feature;
using buds_core::ListeningMode;
using buds_core::StateField;

// A single decoder lives across all chunks, so a frame split over two chunks is still decoded. The
// loop ends when recv yields no chunk.
asio::awaitable<void> read_session(Service service, std::uint64_t generation, runtime::ChunkReceiver incoming,
                                   bool legacy) {
  buds_core::StreamDecoder decoder(legacy);
  while (auto chunk = co_await incoming.recv()) {
    auto pushed = decoder.push(*chunk);
    // Malformed bytes are dropped and logged at debug level only; the frames decoded from the same
    // push are still handled.
    if (!pushed.errors.empty()) {
      service.inner().logger.debug(kServiceTarget, "discarded malformed bytes from the earbuds",
                                   runtime::field("errors", pushed.errors.size()),
                                   runtime::field("discarded", pushed.discarded));
    }
    for (const auto& frame : pushed.frames) co_await service.handle_frame(generation, frame);
  }
  // Runs on every end of the stream; for a session that was already replaced or closed it does
  // nothing.
  co_await service.session_ended(generation);
}

// The listening mode a report carries, for the modes the service learns from.
std::optional<ListeningMode> reported_mode(const buds_core::Message& message) {
  if (const auto* ext = std::get_if<buds_core::messages::ExtendedStatus>(&message)) return ext->listeningMode;
  if (const auto* nc = std::get_if<buds_core::messages::NoiseControls>(&message)) return nc->listeningMode;
  return std::nullopt;
}

// Adaptive mode proves itself by being reported: the capabilities gain it, before anc.
void learn_adaptive(buds_core::Capabilities& caps) {
  auto entry =
      std::find_if(caps.features.begin(), caps.features.end(),
                   [](const buds_core::FeatureSupport& f) { return f.feature == Feature::AdaptiveMode; });
  if (entry != caps.features.end()) {
    entry->confidence = buds_core::Confidence::Confirmed;
  } else {
    caps.features.push_back({Feature::AdaptiveMode, buds_core::Confidence::Confirmed});
  }
  auto& modes = caps.listeningModes;
  if (std::find(modes.begin(), modes.end(), ListeningMode::Adaptive) == modes.end()) {
    // Adaptive is placed before the last entry, e.g. [Off, Ambient, Anc] becomes [Off, Ambient,
    // Adaptive, Anc]. An empty list just receives it.
    modes.insert(modes.empty() ? modes.end() : modes.end() - 1, ListeningMode::Adaptive);
  }
}

}  // namespace

// The reader runs on the service's runtime; the returned handle is what open_session_locked stores
// on the session so the reader can be aborted.
runtime::TaskHandle control_session::start_reader(const Service& service, std::uint64_t generation,
                                                  runtime::ChunkReceiver incoming, bool legacy) {
  return runtime::spawn(service.inner().rt, read_session(service, generation, std::move(incoming), legacy),
                        "control session reader");
}

asio::awaitable<void> Service::handle_frame(std::uint64_t generation, const buds_core::Frame& frame) const {
  // Everything the frame stores is stored and published in the one hold that finds its session
  // current; its log lines follow after the hold.
  std::vector<ServiceError> rejections;
  bool request_status = false;
  std::optional<std::string> raw_line;
  std::optional<buds_core::BudsModel> reported_model;
  const bool ours = inner_->locked([&](ServiceState& state) {
    if (!state.session || state.session->generation != generation) return false;
    Session& session = *state.session;
    // Both the setting and the logger level are checked, so the hex dump is formatted only when it
    // will be written.
    if (state.settings.log_raw_traffic && inner_->logger.enabled(runtime::Level::Debug, kServiceTarget)) {
      raw_line = fmt::format("<- {} {}", buds_core::message_name(frame.id),
                             control_session::hex_list(frame.payload));
    }
    // Frames are parsed against the session's current model, which the block below may change for
    // later frames.
    const buds_core::Message message = buds_core::messages::parse(frame, session.model);

    if (const auto* ext = std::get_if<buds_core::messages::ExtendedStatus>(&message)) {
      // A device code that maps to a model settles the session: a different model, or any
      // provisional one, takes that model's full capabilities. Without a recognised code, a
      // provisional session keeps its guessed model but stops being provisional, and its
      // provisional capabilities are rebuilt.
      const auto model = ext->deviceCode ? buds_core::model_from_device_code(*ext->deviceCode) : std::nullopt;
      if (model) {
        if (*model != session.model || session.provisional) {
          reported_model = *model;
          session.model = *model;
          session.provisional = false;
          state.capabilities = buds_core::Capabilities::for_model(*model);
          if (state.device) {
            state.device->model = *model;
            state.device->reportedModel.reset();
          }
        }
      } else if (session.provisional) {
        session.provisional = false;
        state.capabilities = control_session::provisional_capabilities(session.model);
      }
    }

    // Before a device record and capabilities exist, messages are parsed but not applied.
    if (state.device && state.capabilities) {
      const bool was_synchronized = state.device->synchronized;
      auto applied = state.device->apply(message, *state.capabilities);
      const bool became_synchronized = !was_synchronized && state.device->synchronized;

      // Any reported mode except Anc becomes the fallback for the anc toggle. For example, a
      // report of Ambient stores Ambient, while a report of Anc leaves the stored fallback as it
      // was.
      if (const auto mode = reported_mode(message); mode && *mode != ListeningMode::Anc) {
        if (*mode == ListeningMode::Adaptive) learn_adaptive(*state.capabilities);
        state.settings.anc_toggle_fallback = *mode;
      }
      for (const auto& resolution : applied.resolutions) {
        // Each resolution that did not end Confirmed becomes one CommandRejected error.
        if (resolution.outcome == buds_core::ResolutionOutcome::Confirmed) continue;
        rejections.push_back(ServiceError{ServiceErrorKind::CommandRejected,
                                          "The earbuds didn't apply that change.",
                                          "requested " + buds_core::debug_string(resolution.setting)});
      }
      if (applied.unexpectedAck) {
        const auto now = runtime::Clock::now();
        // An acknowledgement that matches no pending change asks for fresh status, at most once
        // per status_request_spacing. The time is stamped under the lock, so two frames in quick
        // succession request only once.
        if (!session.last_status_request ||
            now - *session.last_status_request > inner_->config.tuning.status_request_spacing) {
          session.last_status_request = now;
          request_status = true;
        }
      }
      std::vector<Notice> notices;
      if (applied.changed.contains(StateField::Battery))
        notices = low_battery_notices(state, inner_->config.tuning.low_battery_rearm);
      // Controls become Open only on the frame that first synchronizes the device.
      if (became_synchronized) {
        state.control = ControlStatus::Open{};
        inner_->publish(app_event::ControlChanged{state.control});
      }
      if (!applied.changed.empty()) inner_->publish(device_state_event(state, applied.changed.to_vector()));
      // The last rejection in this frame becomes the stored last error.
      if (!rejections.empty()) state.last_error = rejections.back();
      for (const auto& error : rejections) inner_->publish(app_event::Error{error});
      for (auto& notice : notices) inner_->publish(app_event::Notice{std::move(notice)});
    }
    return true;
  });
  if (!ours) co_return;

  // Logging and the status write happen after the hold, so no I/O waits while the state is locked.
  if (raw_line) inner_->logger.debug(kServiceTarget, std::string_view(*raw_line));
  if (reported_model) {
    inner_->logger.info(kServiceTarget, "earbuds reported their model",
                        runtime::field("model", *reported_model));
  }
  for (const auto& error : rejections) log_error(inner_->logger, error);
  if (request_status) {
    auto request = buds_core::commands::status_request();
    (void)co_await write_frame(request);
  }
}

// Clears the session only if this generation still owns it. A session that was closed or replaced
// in the meantime produces no second Closed event.
asio::awaitable<void> Service::session_ended(std::uint64_t generation) const {
  const std::optional<std::string> device_id =
      inner_->locked([&](ServiceState& state) -> std::optional<std::string> {
        if (!state.session || state.session->generation != generation) return std::nullopt;
        // The id is moved out because the session is reset on the next line.
        std::string id = std::move(state.session->device_id);
        state.session.reset();
        state.device.reset();
        state.capabilities.reset();
        state.control = ControlStatus::Closed{};
        inner_->publish(app_event::ControlChanged{state.control});
        inner_->publish(device_state_event(state, {}));
        return id;
      });
  if (!device_id) co_return;
  inner_->logger.info(kServiceTarget, "control channel closed by the earbuds or the system");

  // The loss is judged by the session's own earbuds. Once the selection has left them (a refresh
  // or a selection that raced this end), their link says nothing about the selected earbuds, and
  // recovery would open a channel to earbuds that never lost one.
  const auto still_selected = [&] {
    return inner_->locked([&](const ServiceState& state) { return state.selected == device_id; });
  };
  if (!still_selected()) co_return;
  // The live link query suspends, so the selection is checked again after it returns.
  const LinkState link = co_await live_link_state();
  if (!still_selected()) co_return;
  set_link(link);
  // Only a link that is still Connected makes a lost channel worth recovering; a link that is down
  // is just recorded.
  if (link != LinkState::Connected) co_return;
  report_error(ServiceError{ServiceErrorKind::ControlLost,
                            "The connection to the earbuds' controls was lost. Reconnecting controls\u2026",
                            std::nullopt});
  schedule_recovery();
}

}  // namespace buds_service
