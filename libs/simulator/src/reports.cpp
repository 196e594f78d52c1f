/*
 * Builds the byte frames the simulated earbuds send: status, extended status, noise controls, acks
 * and version info, plus device codes and vendor uuids. Each report starts as a zero-filled
 * payload, and its fields are written at the offsets in report_layout.hpp, with values encoded by
 * wire_values.hpp. The model decides what an extended status carries: noise details for models at
 * or after Buds2Pro in enum order, and charging for the four models in
 * reports_charging_in_extended. The payload length follows the same choice.
 */
#include "simulator/reports.hpp"

#include <fmt/format.h>

#include <array>
#include <buds_core/enum_names.hpp>
#include <buds_core/messages.hpp>
#include <utility>
#include <vector>

#include "report_layout.hpp"
#include "wire_values.hpp"

namespace simulator {

using buds_core::BudsModel;
using buds_core::Frame;

namespace {

// Left placement goes in the high nibble and right in the low; enum indexes 2 and 1 give 0x21.
std::uint8_t placement_byte(const Placements& placement) {
  return static_cast<std::uint8_t>(buds_core::enum_index(placement.left) << 4 |
                                   buds_core::enum_index(placement.right));
}

// Each true flag sets its own bit; all false gives 0.
std::uint8_t charging_byte(const buds_core::Charging& charging) {
  std::uint8_t byte = 0;
  if (charging.left) byte |= layout::charging_bits::kLeft;
  if (charging.right) byte |= layout::charging_bits::kRight;
  if (charging.case_) byte |= layout::charging_bits::kCase;
  return byte;
}

// kUnlocked is set when touch is not locked, so a locked device with no gestures reports 0.
std::uint8_t touch_byte(const EarbudsSettings& settings) {
  using namespace layout::touch_bits;
  const auto& g = settings.touchGestures;
  std::uint8_t byte = 0;
  if (g.tap) byte |= kTap;
  if (g.doubleTap) byte |= kDoubleTap;
  if (g.tripleTap) byte |= kTripleTap;
  if (g.touchAndHold) byte |= kTouchAndHold;
  if (g.doubleTapCall) byte |= kDoubleTapCall;
  if (g.touchAndHoldCall) byte |= kTouchAndHoldCall;
  if (!settings.touchLocked) byte |= kUnlocked;
  return byte;
}

// Models from buds2Pro on report the noise-control details after the seamless-connection byte.
bool reports_noise_details(BudsModel model) {
  return buds_core::enum_index(model) >= buds_core::enum_index(BudsModel::Buds2Pro);
}

bool reports_charging_in_extended(BudsModel model) {
  return model == BudsModel::Buds3 || model == BudsModel::Buds3Pro || model == BudsModel::Buds4 ||
         model == BudsModel::Buds4Pro;
}

// The charging check wins over the noise-details check, so a model that passes both gets kLongSize
// (43), one with only noise details gets kMediumSize (35), and any other model gets kShortSize
// (20).
std::size_t extended_size(BudsModel model) {
  if (reports_charging_in_extended(model)) return layout::extended::kLongSize;
  if (reports_noise_details(model)) return layout::extended::kMediumSize;
  return layout::extended::kShortSize;
}

// First code of each model's range, by model index.
constexpr std::array<std::uint16_t, 13> kDeviceCodes{0x0101, 0x0102, 0x0116, 0x012A, 0x0139, 0x0145, 0x014A,
                                                     0x0142, 0x014D, 0x0154, 0x015B, 0x0163, 0x0167};

}  // namespace

// A model whose index is past the table gets 0 rather than a read beyond it.
std::uint16_t device_code(BudsModel model) {
  const auto i = buds_core::enum_index(model);
  return i < kDeviceCodes.size() ? kDeviceCodes[i] : 0;
}

std::string vendor_uuid(BudsModel model) { return vendor_uuid_for_code(device_code(model)); }

// Appends the code as four lowercase hex digits, zero-padded: code 0x012A gives the prefix
// followed by "012a".
std::string vendor_uuid_for_code(std::uint16_t code) {
  return fmt::format("{}{:04x}", kVendorUuidPrefix, code);
}

// Accepts exactly kTextSize characters: 'R', three digits, two uppercase letters, then digits or
// uppercase letters to the end. The default world's "R630XXU0AYE1" fits this pattern; lowercase
// letters or a wrong length fail.
bool is_firmware_version(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (text.size() != layout::version::kTextSize || text[0] != 'R') return false;
  for (std::size_t i = 1; i < 4; ++i) {
    if (!digit(text[i])) return false;
  }
  if (!upper(text[4]) || !upper(text[5])) return false;
  for (std::size_t i = 6; i < text.size(); ++i) {
    if (!digit(text[i]) && !upper(text[i])) return false;
  }
  return true;
}

namespace reports {

// The model is unused: every model gets the same kSize bytes, and the bytes not named stay 0.
Frame status(BudsModel /*model*/, const EarbudsState& state) {
  namespace at = layout::status;
  std::vector<std::uint8_t> p(at::kSize, 0);
  p[at::kRevision] = layout::kRevision;
  p[at::kLeft] = state.battery.left;
  p[at::kRight] = state.battery.right;
  p[at::kPlacement] = placement_byte(state.placement);
  p[at::kCase] = state.battery.case_;
  p[at::kCharging] = charging_byte(state.charging);
  return Frame{.payload = std::move(p), .id = buds_core::message_id::kStatus};
}

Frame extended_status(BudsModel model, const EarbudsState& state) {
  return extended_status(model, state, device_code(model));
}

// Fields the model does not report are skipped, so the payload holds only the bytes its size
// allows.
Frame extended_status(BudsModel model, const EarbudsState& state, std::uint16_t code) {
  namespace at = layout::extended;
  const auto& s = state.settings;
  std::vector<std::uint8_t> p(extended_size(model), 0);
  p[at::kRevision] = layout::kRevision;
  p[at::kLeft] = state.battery.left;
  p[at::kRight] = state.battery.right;
  p[at::kPlacement] = placement_byte(state.placement);
  p[at::kCase] = state.battery.case_;
  p[at::kEqualizer] = wire::equalizer_byte(s.equalizer);
  p[at::kTouchGestures] = touch_byte(s);
  // The left action code goes in the high nibble and the right in the low.
  p[at::kTouchHold] = static_cast<std::uint8_t>(wire::touch_action_code(s.touchHold.left) << 4 |
                                                wire::touch_action_code(s.touchHold.right));
  p[at::kListeningMode] = wire::listening_mode_byte(s.listeningMode);
  // The device code takes two bytes, low byte first: 0x0167 writes 0x67, then 0x01.
  p[at::kDeviceCode] = static_cast<std::uint8_t>(code & 0xFF);
  p[at::kDeviceCode + 1] = static_cast<std::uint8_t>(code >> 8);
  p[at::kSeamlessConnection] = wire::inverted_flag_byte(s.seamlessConnection);
  if (reports_noise_details(model)) {
    p[at::kAmbientVolume] = s.ambientVolume;
    p[at::kAncLevel] = s.ancLevel;
    p[at::kDetectConversations] = wire::flag_byte(s.detectConversations);
    p[at::kDetectConversationsDuration] = s.detectConversationsDuration;
    p[at::kNoiseControlOneEarbud] = wire::flag_byte(s.noiseControlOneEarbud);
    p[at::kAmbientCustomEnabled] = wire::flag_byte(s.ambientCustom.enabled);
    // Each custom ambient level is masked to four bits before packing, left high and right low;
    // left 3 and right 5 give 0x35.
    p[at::kAmbientCustomLevels] =
        static_cast<std::uint8_t>((s.ambientCustom.left & 0x0F) << 4 | (s.ambientCustom.right & 0x0F));
    p[at::kAmbientCustomTone] = s.ambientCustom.tone;
    p[at::kSidetone] = wire::flag_byte(s.sidetone);
    p[at::kAmbientDuringCalls] = wire::inverted_flag_byte(s.ambientDuringCalls);
  }
  if (reports_charging_in_extended(model)) p[at::kCharging] = charging_byte(state.charging);
  return Frame{.payload = std::move(p), .id = buds_core::message_id::kExtendedStatus};
}

Frame noise_controls(buds_core::ListeningMode mode) {
  return Frame{.payload = {wire::listening_mode_byte(mode)}, .id = buds_core::message_id::kNoiseControls};
}

// The acknowledged id comes first, then the data unchanged; id 0x10 with data {0x01} gives {0x10,
// 0x01}.
Frame ack(std::uint8_t id, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> p;
  p.reserve(data.size() + 1);
  p.push_back(id);
  p.insert(p.end(), data.begin(), data.end());
  return Frame{.payload = std::move(p), .id = buds_core::message_id::kAck};
}

// The header comes first, then the left text, then the right, with no separators or lengths. A
// side with no version is left out, so a lone text does not say which side it belongs to.
Frame version_info(const Firmware& firmware) {
  std::vector<std::uint8_t> p(std::begin(layout::version::kHeader), std::end(layout::version::kHeader));
  for (const auto* text : {&firmware.left, &firmware.right}) {
    if (*text) p.insert(p.end(), (*text)->begin(), (*text)->end());
  }
  return Frame{.payload = std::move(p), .id = buds_core::message_id::kVersionInfo};
}

}  // namespace reports
}  // namespace simulator
