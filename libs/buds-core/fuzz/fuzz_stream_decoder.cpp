// Input: byte 0 picks the framing (bit 0) and how the rest is cut into chunks (bits 1-7);
// byte 1 picks the session's model (modulo 13) and, from 128 on, keeps a pending change of
// every kind the model accepts so that acknowledgements and reports have something to settle.
// The rest is the received byte stream. Each decoded frame is parsed, applied to the device
// state and written as JSON, as the control-session reader does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "buds_core/capabilities.hpp"
#include "buds_core/commands.hpp"
#include "buds_core/json.hpp"
#include "buds_core/messages.hpp"
#include "buds_core/protocol.hpp"
#include "buds_core/state.hpp"

namespace {

using namespace buds_core;

void check(bool condition) {
  if (!condition) std::abort();
}

const std::vector<Setting>& sample_settings() {
  static const std::vector<Setting> settings{
      Setting::listening_mode(ListeningMode::Anc),
      Setting::anc_level(2),
      Setting::ambient_volume(1),
      Setting::equalizer(EqualizerPreset::Soft),
      Setting::touch_lock(true),
      Setting::touch_hold({TouchAction::Volume, TouchAction::Spotify}),
      Setting::detect_conversations(true),
      Setting::detect_conversations_duration(2),
      Setting::noise_control_one_earbud(true),
      Setting::ambient_custom({.enabled = true, .left = 1, .right = 2, .tone = 0}),
      Setting::sidetone(true),
      Setting::ambient_during_calls(false),
      Setting::seamless_connection(false),
  };
  return settings;
}

// Re-sends every sample setting whose kind has no pending change.
void refill_pending(DeviceState& state, const Capabilities& caps) {
  const EncodeContext context{.allowExperimental = true, .touchGestures = state.settings.touchGestures};
  for (const auto& setting : sample_settings()) {
    if (state.find_pending(setting.key()) != nullptr) continue;
    if (auto frame = commands::encode(setting, caps, context))
      state.begin(setting, std::move(frame->payload));
  }
}

void check_state(const DeviceState& state, const ApplyResult& applied, bool was_synchronized,
                 const Message& message) {
  for (std::size_t i = 0; i < applied.changed.size(); ++i) {
    check(std::count(applied.changed.begin(), applied.changed.end(), applied.changed[i]) == 1);
  }
  check(!was_synchronized || state.synchronized);
  if (std::holds_alternative<messages::ExtendedStatus>(message)) check(state.synchronized);
  for (const auto& resolution : applied.resolutions)
    check(state.find_pending(resolution.setting.key()) == nullptr);
  for (const auto& pending : state.pending) {
    check(std::count_if(state.pending.begin(), state.pending.end(), [&](const PendingSetting& other) {
            return other.setting.key() == pending.setting.key();
          }) == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool legacy = (data[0] & 1) != 0;
  const unsigned chunk_seed = data[0] >> 1;
  const auto model = static_cast<BudsModel>(data[1] % enum_count<BudsModel>);
  const bool keep_pending = data[1] >= 128;
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  const Capabilities caps = Capabilities::for_model(model);
  DeviceState state(model);
  StreamDecoder decoder(legacy);
  std::size_t offset = 0;
  unsigned step = 0;
  while (offset < stream.size()) {
    if (keep_pending) refill_pending(state, caps);

    // Seed 0 pushes everything at once; otherwise chunk lengths vary from 1 to 64.
    const std::size_t want = chunk_seed == 0 ? stream.size() : (chunk_seed * 31 + step * 17) % 64 + 1;
    const std::size_t n = std::min(want, stream.size() - offset);
    const std::size_t buffered_before = decoder.buffered().size();
    const auto result = decoder.push(stream.subspan(offset, n));
    offset += n;
    ++step;

    // Every byte pushed becomes part of a frame, is counted as discarded, or stays buffered.
    std::size_t frame_bytes = 0;
    for (const auto& frame : result.frames) {
      const auto bytes = frame.encode(legacy);
      check(bytes.has_value());
      frame_bytes += bytes->size();
      const auto back = Frame::decode(*bytes, legacy);
      check(back.has_value() && *back == frame);

      check(!message_name(frame.id).empty());
      const Message message = messages::parse(frame, model);
      const bool was_synchronized = state.synchronized;
      const ApplyResult applied = state.apply(message, caps);
      check_state(state, applied, was_synchronized, message);
    }
    check(buffered_before + n == result.discarded + frame_bytes + decoder.buffered().size());
    check(decoder.buffered().size() <= StreamDecoder::kBufferLimit);
    for (const auto& error : result.errors) check(!error.message().empty());
  }

  // The front end's form of the state must always be writable (valid UTF-8 included).
  Json snapshot = Json::object();
  serialize_device_field(snapshot, &state);
  serialize_capabilities_field(snapshot, &caps);
  check(!snapshot.dump().empty());
  return 0;
}
