#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "buds_core/capabilities.hpp"
#include "buds_core/types.hpp"
#include "runtime/chunk_queue.hpp"
#include "runtime/runtime.hpp"

namespace buds_service {
class Service;
}

namespace buds_service::control_session {

// The earbuds' own control service, then the Serial Port Profile: the channels tried, in order.
inline constexpr std::string_view kVendorControlUuid = "2e73a4ad-332d-41fc-90e2-16bef06523f2";
inline constexpr std::array<std::string_view, 2> kControlUuids{kVendorControlUuid,
                                                               "00001101-0000-1000-8000-00805f9b34fb"};

// What a session may assume while its model is only a guess: nothing but the case battery, so
// every setting change is refused until the earbuds say what they are.
[[nodiscard]] buds_core::Capabilities provisional_capabilities(buds_core::BudsModel model);

// Starts the session's reader: it decodes in the framing given here for its whole life.
runtime::TaskHandle start_reader(const Service& service, std::uint64_t generation,
                                 runtime::ChunkReceiver incoming, bool legacy);

// Bytes as the raw-traffic log writes them: "[FD, 03, 00]".
[[nodiscard]] std::string hex_list(std::span<const std::uint8_t> bytes);

}  // namespace buds_service::control_session
