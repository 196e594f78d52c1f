/*
 * Moves the system default input or output to a pair of earbuds and later back, through an
 * AudioBackend. route_to_earbuds polls the device list until the earbuds appear or the configured
 * deadline passes, then records the old default in the caller's RoutingMemory before switching.
 * restore_previous reads that slot and switches back only while the earbuds still hold the
 * default. Either direction is refused up front, with the back end's first capability note, when
 * that default cannot be set.
 */
#include "buds_audio/audio_router.hpp"

#include <algorithm>
#include <optional>

#include "buds_audio/matching.hpp"
#include "runtime/time.hpp"

namespace buds_audio::audio_routing {
namespace {

bool serves(const AudioDevice& device, bool input) { return input ? device.has_input : device.has_output; }

std::optional<std::string>& remembered(RoutingMemory& memory, bool input) {
  return input ? memory.previous_input : memory.previous_output;
}

// A refusal from the back end keeps its own text; any other error its display text.
RouteResult from_set_error(const AudioError& error) {
  if (error.kind == AudioErrorKind::Unsupported) return RouteResult::unsupported(error.detail);
  return RouteResult::failed(error.message());
}

}  // namespace

AudioRouter::AudioRouter(std::shared_ptr<AudioBackend> backend, RouterConfig config)
    : backend_(std::move(backend)), config_(config) {}

// Success when the back end can set this default; otherwise the refusal text is its first note, or
// "not supported" when it gives none.
std::expected<void, std::string> AudioRouter::can_set(bool input) const {
  const AudioCapabilities capabilities = backend_->capabilities();
  if (input ? capabilities.can_set_default_input : capabilities.can_set_default_output) return {};
  if (!capabilities.notes.empty()) return std::unexpected(capabilities.notes.front());
  return std::unexpected(std::string("not supported"));
}

asio::awaitable<std::expected<bool, AudioError>> AudioRouter::earbuds_present(std::string address,
                                                                              std::string name) const {
  auto devices = co_await backend_->devices();
  if (!devices) co_return std::unexpected(std::move(devices.error()));
  co_return std::ranges::any_of(
      *devices, [&](const AudioDevice& device) { return matches_earbuds(device, address, name); });
}

asio::awaitable<std::expected<bool, AudioError>> AudioRouter::earbuds_is_default(std::string address,
                                                                                 std::string name,
                                                                                 bool input) const {
  auto current = co_await backend_->default_device(input);
  if (!current) co_return std::unexpected(std::move(current.error()));
  // No default device at all counts as not the earbuds rather than as an error.
  if (!*current) co_return false;
  auto devices = co_await backend_->devices();
  if (!devices) co_return std::unexpected(std::move(devices.error()));
  co_return std::ranges::any_of(*devices, [&](const AudioDevice& device) {
    return device.uid == **current && matches_earbuds(device, address, name);
  });
}

asio::awaitable<RouteResult> AudioRouter::route_to_earbuds(std::string address, std::string name, bool input,
                                                           RoutingMemory& memory) const {
  if (auto allowed = can_set(input); !allowed) co_return RouteResult::unsupported(std::move(allowed.error()));

  // The deadline is checked only after a look, so at least one listing happens even with a zero
  // deadline.
  const runtime::Deadline deadline = runtime::Clock::now() + config_.routing_deadline;
  std::optional<std::string> earbuds_uid;
  for (;;) {
    // A failed listing is just another look that found nothing.
    if (auto devices = co_await backend_->devices()) {
      auto it = std::ranges::find_if(*devices, [&](const AudioDevice& device) {
        return serves(device, input) && matches_earbuds(device, address, name);
      });
      // Only a device serving the requested direction counts, so earbuds without input channels
      // are not found when routing input.
      if (it != devices->end()) earbuds_uid = it->uid;
    }
    if (earbuds_uid) break;
    if (runtime::Clock::now() >= deadline) co_return RouteResult::not_found();
    co_await runtime::sleep(config_.poll_interval);
  }

  auto current = co_await backend_->default_device(input);
  if (!current) co_return RouteResult::failed(current.error().message());
  // Already on the earbuds: memory is left as it was, so an earlier remembered device is kept.
  if (*current == earbuds_uid) co_return RouteResult::already_set();
  // With no default at all, nothing is remembered and the slot keeps its old value.
  if (*current) remembered(memory, input) = **current;

  auto set = co_await backend_->set_default_device(input, *earbuds_uid);
  if (!set) co_return from_set_error(set.error());
  co_return RouteResult::done();
}

asio::awaitable<RouteResult> AudioRouter::restore_previous(std::string address, std::string name, bool input,
                                                           RoutingMemory& memory) const {
  std::optional<std::string>& previous = remembered(memory, input);
  // Nothing remembered means nothing to restore. A refusal, a failed read or a failed switch below
  // leaves the slot set so a later call can retry; every other outcome clears it.
  if (!previous) co_return RouteResult::not_found();
  if (auto allowed = can_set(input); !allowed) co_return RouteResult::unsupported(std::move(allowed.error()));

  auto current = co_await backend_->default_device(input);
  if (!current) co_return RouteResult::failed(current.error().message());
  if (*current == previous) {
    previous.reset();
    co_return RouteResult::already_set();
  }

  auto devices = co_await backend_->devices();
  if (!devices) co_return RouteResult::failed(devices.error().message());
  const bool earbuds_hold_it = *current && std::ranges::any_of(*devices, [&](const AudioDevice& device) {
    return device.uid == **current && matches_earbuds(device, address, name);
  });
  if (!earbuds_hold_it) {
    // The user moved the default away from the earbuds; that choice stands.
    previous.reset();
    co_return RouteResult::left_user_choice();
  }
  // The remembered device must still be listed and serve this direction; otherwise it is forgotten
  // and the result is not_found.
  const bool still_there = std::ranges::any_of(
      *devices, [&](const AudioDevice& device) { return device.uid == *previous && serves(device, input); });
  if (!still_there) {
    previous.reset();
    co_return RouteResult::not_found();
  }

  auto set = co_await backend_->set_default_device(input, *previous);
  if (!set) co_return from_set_error(set.error());
  previous.reset();
  co_return RouteResult::done();
}

}  // namespace buds_audio::audio_routing
