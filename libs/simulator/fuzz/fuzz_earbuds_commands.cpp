// Input: byte 0 picks the earbuds' model (modulo 13); the rest is what the computer writes to
// them. Every setting command is acknowledged first, and whatever the earbuds send frames and
// reads back for their model.
#include <buds_core/commands.hpp>
#include <buds_core/enum_names.hpp>
#include <buds_core/messages.hpp>
#include <buds_core/models.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "simulator/earbuds_protocol.hpp"

namespace {

// Aborts so the fuzzer records a crash; unlike assert, it is not compiled out under NDEBUG.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no model byte.
  if (size == 0) return 0;
  // The first byte picks the model by remainder; with 13 models, byte 200 picks model 200 % 13 =
  // 5.
  const auto model = static_cast<buds_core::BudsModel>(data[0] % buds_core::enum_count<buds_core::BudsModel>);
  const bool legacy = buds_core::uses_legacy_framing(model);
  // The earbuds start from a default state and announce their status.
  simulator::EarbudsProtocol earbuds(model, {}, true);
  buds_core::StreamDecoder decoder(legacy);
  // Everything after the model byte is decoded with the framing the model uses.
  const auto pushed = decoder.push(std::span(data + 1, size - 1));
  for (const auto& frame : pushed.frames) {
    const auto answer = earbuds.handle(frame);
    const auto command = simulator::read_command(frame);
    if (std::holds_alternative<simulator::SettingCommand>(command)) {
      check(!answer.empty() && answer[0].id == buds_core::message_id::kAck);
      // An acknowledgement echoes the command's id in its first payload byte.
      check(!answer[0].payload.empty() && answer[0].payload[0] == frame.id);
    } else if (std::holds_alternative<simulator::StatusRequest>(command)) {
      // A status request gets exactly one answer, the full status.
      check(answer.size() == 1 && answer[0].id == buds_core::message_id::kExtendedStatus);
    } else {
      // The earbuds answer other frames with nothing.
      check(answer.empty());
    }
    for (const auto& out : answer) {
      // Each answer must encode and decode back to an equal frame.
      const auto bytes = out.encode(legacy);
      check(bytes.has_value());
      const auto back = buds_core::Frame::decode(*bytes, legacy);
      check(back.has_value() && *back == out);
      const auto message = buds_core::messages::parse(out, model);
      // For models without legacy framing, the full status must carry a device code that maps back
      // to the chosen model.
      if (!legacy && out.id == buds_core::message_id::kExtendedStatus) {
        const auto* status = std::get_if<buds_core::messages::ExtendedStatus>(&message);
        check(status && status->deviceCode &&
              buds_core::model_from_device_code(*status->deviceCode) == model);
      }
    }
  }
  return 0;
}
