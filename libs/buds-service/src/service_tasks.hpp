#pragma once

#include <asio/awaitable.hpp>

#include "buds_audio/audio_backend.hpp"
#include "buds_bluetooth/types.hpp"
#include "buds_service/service.hpp"
#include "runtime/broadcast.hpp"

namespace buds_service {

// Follows the Bluetooth back end's events until its broadcast closes.
asio::awaitable<void> pump_backend_events(Service service,
                                          runtime::BroadcastReceiver<buds_bluetooth::BackendEvent> events);

// Turns each burst of audio-device changes into one audio refresh, until the broadcast closes.
asio::awaitable<void> watch_audio_changes(Service service,
                                          runtime::BroadcastReceiver<buds_audio::AudioChange> changes);

}  // namespace buds_service
