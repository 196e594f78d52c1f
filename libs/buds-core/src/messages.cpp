/*
 * Decodes frame payloads into typed messages for a given earbud model. messages::parse chooses a
 * parser by frame id and returns Unhandled when the model or the payload length rules the message
 * out. Every read goes through PayloadView, which yields nothing past the end, so a payload
 * shorter than expected leaves later fields empty rather than failing. Both status messages share
 * read_battery, which applies the placement, charging, level and case rules in a fixed order.
 * Which other fields are read depends on the model's position in the BudsModel enumeration.
 * message_name maps raw ids to display names and does not depend on parsing.
 */
#include "buds_core/messages.hpp"

#include <array>
#include <span>
#include <utility>

#include "buds_core/message_layout.hpp"
#include "buds_core/models.hpp"

namespace buds_core {
namespace {

using namespace message_layout;

// Reads by offset; a byte past the payload's end is absent, so no read can overrun.
class PayloadView {
 public:
  // The view does not own the bytes; the frame's payload must outlive it.
  explicit PayloadView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool has(std::size_t offset) const { return offset < bytes_.size(); }
  [[nodiscard]] std::optional<std::uint8_t> at(std::size_t offset) const {
    if (!has(offset)) return std::nullopt;
    return bytes_[offset];
  }
  // Little-endian, and both bytes must be present: 0x34 then 0x12 gives 0x1234, and a payload
  // ending at offset leaves the value empty.
  [[nodiscard]] std::optional<std::uint16_t> u16_le(std::size_t offset) const {
    if (!has(offset + 1)) return std::nullopt;
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Bit n counts from the least significant bit, so bit(0x04, 2) is true.
[[nodiscard]] constexpr bool bit(std::uint8_t byte, unsigned n) { return ((byte >> n) & 1U) != 0; }

[[nodiscard]] std::size_t model_index(BudsModel model) { return enum_index(model); }
// Buds2 and every later model.
[[nodiscard]] bool from_buds2(BudsModel model) { return model_index(model) >= enum_index(BudsModel::Buds2); }
// Buds2 Pro and every later model.
[[nodiscard]] bool from_buds2_pro(BudsModel model) {
  // Both checks compare enumerator positions, so they depend on later models being declared after
  // Buds2 and Buds2Pro in BudsModel.
  return model_index(model) >= enum_index(BudsModel::Buds2Pro);
}
// The models whose extended status carries the charging byte.
[[nodiscard]] bool has_extended_charging(BudsModel model) {
  // This is an explicit list, not a position test, so a new model that sends the charging byte
  // must be added here.
  return model == BudsModel::Buds3 || model == BudsModel::Buds3Pro || model == BudsModel::Buds4 ||
         model == BudsModel::Buds4Pro;
}

[[nodiscard]] Placement placement_from_code(unsigned code) {
  // Any code past Unknown's position maps to Unknown, so every nibble value 0 to 15 yields a valid
  // Placement.
  return code <= enum_index(Placement::Unknown) ? static_cast<Placement>(code) : Placement::Unknown;
}

[[nodiscard]] std::optional<ListeningMode> listening_mode_from_byte(std::uint8_t byte) {
  // A byte past Adaptive's position gives no mode, rather than an out-of-range enumerator.
  if (byte > enum_index(ListeningMode::Adaptive)) return std::nullopt;
  return static_cast<ListeningMode>(byte);
}

[[nodiscard]] std::optional<EqualizerPreset> equalizer_from_byte(std::uint8_t byte) {
  // 6 and 7 are both the custom preset.
  if (byte <= enum_index(EqualizerPreset::Custom)) return static_cast<EqualizerPreset>(byte);
  // Byte 7 is folded into Custom; any byte above 7 gives no preset.
  if (byte == 7) return EqualizerPreset::Custom;
  return std::nullopt;
}

[[nodiscard]] TouchAction touch_action_from_nibble(unsigned nibble) {
  // Nibble 0 and every nibble from 5 to 15 map to Other.
  switch (nibble) {
    case 1:
      return TouchAction::VoiceAssistant;
    case 2:
      return TouchAction::NoiseControl;
    case 3:
      return TouchAction::Volume;
    case 4:
      return TouchAction::Spotify;
    default:
      return TouchAction::Other;
  }
}

[[nodiscard]] bool in_case(Placement placement) {
  return placement == Placement::InCase || placement == Placement::InClosedCase;
}

[[nodiscard]] std::optional<std::uint8_t> earbud_level(std::optional<std::uint8_t> level,
                                                       Placement placement) {
  // A missing level, a level above 100, or a disconnected earbud gives no level.
  if (!level || *level > 100 || placement == Placement::Disconnected) return std::nullopt;
  // An earbud resting in the case at 0% is reporting no level at all.
  if (in_case(placement) && *level == 0) return std::nullopt;
  return level;
}

// Offsets of the battery block, which both status messages carry at different places.
struct BatteryOffsets {
  std::size_t left;
  std::size_t right;
  std::size_t placement;
  std::size_t case_;
  std::size_t charging;
};

// The rules in their fixed order: placements, charging adjustment, earbud levels, case level.
// Writes straight into the message: these reports arrive many times a minute.
template <typename Report>
void read_battery(Report& out, const PayloadView& p, const BatteryOffsets& at, bool has_charging) {
  // The left placement is in the high nibble and the right in the low: 0x21 gives left code 2 and
  // right code 1.
  if (const auto placement = p.at(at.placement)) {
    out.placementLeft = placement_from_code(*placement >> 4);
    out.placementRight = placement_from_code(*placement & 0x0F);
  }
  if (has_charging) {
    // If the charging byte is absent, charging stays unset and the placements stay as read.
    if (const auto byte = p.at(at.charging)) {
      const Charging charging{bit(*byte, charging_bits::kLeft), bit(*byte, charging_bits::kRight),
                              bit(*byte, charging_bits::kCase)};
      // A charging earbud can only be in the case.
      if (charging.left && !in_case(out.placementLeft)) out.placementLeft = Placement::InCase;
      // Placement is corrected before the levels are read below. A charging earbud reported at 0%
      // outside the case therefore becomes InCase, and its 0% then counts as no level.
      if (charging.right && !in_case(out.placementRight)) out.placementRight = Placement::InCase;
      out.charging = charging;
    }
  }
  out.left = earbud_level(p.at(at.left), out.placementLeft);
  out.right = earbud_level(p.at(at.right), out.placementRight);
  // The case level is taken only in the range 1 to 100; 0 and anything above 100 leave it unset.
  if (const auto level = p.at(at.case_); level && *level >= 1 && *level <= 100) out.case_ = level;
}

// Each parser builds its message in place and returns that one object, so that the result is
// written once, straight into the caller's Message.
[[nodiscard]] Message parse_status(const PayloadView& p, BudsModel model) {
  namespace L = status_layout;
  // The message has just been built holding Status, so the get_if below cannot return null.
  Message message(std::in_place_type<messages::Status>);
  // In this message the charging byte is read for Buds2 and later models.
  read_battery(*std::get_if<messages::Status>(&message), p,
               {L::kLeft, L::kRight, L::kPlacement, L::kCase, L::kCharging}, from_buds2(model));
  return message;
}

// Returns empty when the byte is missing, otherwise whether it equals value. Callers pass 1 or 0,
// so for some flags a 0 byte means on.
[[nodiscard]] std::optional<bool> flag_is(const PayloadView& p, std::size_t offset, std::uint8_t value) {
  const auto byte = p.at(offset);
  if (!byte) return std::nullopt;
  return *byte == value;
}

[[nodiscard]] Message parse_extended_status(const PayloadView& p, BudsModel model) {
  namespace L = extended_layout;
  Message message(std::in_place_type<messages::ExtendedStatus>);
  auto& status = *std::get_if<messages::ExtendedStatus>(&message);
  // Unlike the short status, the charging byte here depends on the explicit model list.
  read_battery(status, p, {L::kLeft, L::kRight, L::kPlacement, L::kCase, L::kCharging},
               has_extended_charging(model));

  // The equalizer is read for every model that reaches this parser; an unknown byte leaves it
  // empty.
  if (const auto byte = p.at(L::kEqualizer)) status.equalizer = equalizer_from_byte(*byte);
  if (from_buds2(model)) {
    if (const auto byte = p.at(L::kTouchGestures)) {
      namespace G = gesture_bits;
      status.touchGestures = TouchGestures{bit(*byte, G::kTap),           bit(*byte, G::kDoubleTap),
                                           bit(*byte, G::kTripleTap),     bit(*byte, G::kTouchAndHold),
                                           bit(*byte, G::kDoubleTapCall), bit(*byte, G::kTouchAndHoldCall)};
      // The byte carries an unlocked bit, so touchLocked is its inverse.
      status.touchLocked = !bit(*byte, G::kUnlocked);
    }
  }
  if (const auto byte = p.at(L::kTouchHold)) {
    // The left action is in the high nibble and the right in the low; unknown nibbles give Other.
    status.touchHold =
        TouchHoldPair{touch_action_from_nibble(*byte >> 4), touch_action_from_nibble(*byte & 0x0F)};
  }
  if (const auto byte = p.at(L::kListeningMode)) status.listeningMode = listening_mode_from_byte(*byte);

  // A device code is kept only if model_from_device_code recognises it. An unrecognised code at
  // the first offset falls back to the second, and if both fail the code is left empty.
  const auto known_code = [](std::optional<std::uint16_t> code) -> std::optional<std::uint16_t> {
    if (code && model_from_device_code(*code)) return code;
    return std::nullopt;
  };
  status.deviceCode = known_code(p.u16_le(L::kDeviceCode));
  if (!status.deviceCode) status.deviceCode = known_code(p.u16_le(L::kDeviceCodeAlt));

  // Seamless connection counts as on when the byte is 0.
  status.seamlessConnection = flag_is(p, L::kSeamlessConnection, 0);

  if (from_buds2_pro(model)) {
    status.ambientVolume = p.at(L::kAmbientVolume);
    status.ancLevel = p.at(L::kAncLevel);
    status.detectConversations = flag_is(p, L::kDetectConversations, 1);
    if (const auto byte = p.at(L::kDetectConversationsDuration)) {
      // A duration above 2 is replaced with 1.
      status.detectConversationsDuration = *byte <= 2 ? *byte : std::uint8_t{1};
    }
    status.noiseControlOneEarbud = flag_is(p, L::kNoiseControlOneEarbud, 1);
    // The whole custom ambient block is read only when the tone byte is present. The levels byte
    // holds the left level in its high nibble and the right in its low.
    if (p.has(L::kAmbientCustomTone)) {
      const auto levels = *p.at(L::kAmbientCustomLevels);
      status.ambientCustom =
          AmbientCustom{*p.at(L::kAmbientCustomEnabled) == 1, static_cast<std::uint8_t>(levels >> 4),
                        static_cast<std::uint8_t>(levels & 0x0F), *p.at(L::kAmbientCustomTone)};
    }
    status.sidetone = flag_is(p, L::kSidetone, 1);
    // Like seamless connection, this setting counts as on when its byte is 0.
    status.ambientDuringCalls = flag_is(p, L::kAmbientDuringCalls, 0);
  }
  return message;
}

// "R", three digits, two upper-case letters, six digits or upper-case letters.
[[nodiscard]] bool is_version_text(std::span<const std::uint8_t> text) {
  // Reads indexes 0 through kVersionLength - 1, so the caller must pass at least that many bytes;
  // the scan below always passes exactly kVersionLength.
  const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
  const auto upper = [](std::uint8_t c) { return c >= 'A' && c <= 'Z'; };
  if (text[0] != 'R') return false;
  for (std::size_t i = 1; i < 4; ++i) {
    if (!digit(text[i])) return false;
  }
  for (std::size_t i = 4; i < 6; ++i) {
    if (!upper(text[i])) return false;
  }
  for (std::size_t i = 6; i < kVersionLength; ++i) {
    if (!digit(text[i]) && !upper(text[i])) return false;
  }
  return true;
}

[[nodiscard]] messages::VersionInfo parse_version_info(const PayloadView& p) {
  std::array<std::optional<std::string>, 2> found;
  std::size_t count = 0;
  const auto bytes = p.bytes();
  // The scan starts at kVersionSearchStart. It moves one byte at a time until a match, then jumps
  // past the match so two results never overlap, and it stops after two. Versions not found stay
  // empty.
  for (std::size_t i = kVersionSearchStart; count < found.size() && i + kVersionLength <= bytes.size();) {
    const auto candidate = bytes.subspan(i, kVersionLength);
    if (is_version_text(candidate)) {
      found[count++] = std::string(candidate.begin(), candidate.end());
      i += kVersionLength;
    } else {
      ++i;
    }
  }
  return messages::VersionInfo{std::move(found[0]), std::move(found[1])};
}

[[nodiscard]] messages::Unhandled unhandled(const Frame& frame) {
  // Only the id and the payload length are kept; the payload bytes are dropped.
  return messages::Unhandled{frame.id, frame.payload.size()};
}

}  // namespace

namespace messages {

Message parse(const Frame& frame, BudsModel model) {
  const PayloadView p(frame.payload);
  const std::size_t n = p.size();
  // The model that compares equal to BudsModel::Buds gets Unhandled for both status messages.
  const bool legacy_model = model == BudsModel::Buds;
  switch (frame.id) {
    case message_id::kAck:
      if (n < 1) return unhandled(frame);
      // The first payload byte is kept separately, and the remaining bytes are copied into a new
      // vector, which may be empty.
      return Ack{frame.payload[0], std::vector<std::uint8_t>(frame.payload.begin() + 1, frame.payload.end())};
    case message_id::kStatus:
      if (legacy_model || n < 1) return unhandled(frame);
      return parse_status(p, model);
    case message_id::kExtendedStatus:
      // A payload shorter than kMinLength is Unhandled. Fields past the minimum are optional and
      // may be missing from a longer payload.
      if (legacy_model || n < extended_layout::kMinLength) return unhandled(frame);
      return parse_extended_status(p, model);
    case message_id::kVersionInfo:
      // There is no length check here; a short payload gives a VersionInfo with both versions
      // empty.
      return parse_version_info(p);
    case message_id::kNoiseControls:
      if (n < 1) return unhandled(frame);
      // An unknown mode byte still yields NoiseControls, with its mode left empty, rather than
      // Unhandled.
      return NoiseControls{listening_mode_from_byte(frame.payload[0])};
    default:
      return unhandled(frame);
  }
}

}  // namespace messages

std::string_view message_name(std::uint8_t id) {
  // The ids here are raw numbers, kept apart from the message_id constants that parse uses; any id
  // not listed gives UNHANDLED.
  switch (id) {
    case 0x42:
      return "ACKNOWLEDGEMENT";
    case 0x60:
      return "STATUS_UPDATED";
    case 0x61:
      return "EXTENDED_STATUS_UPDATED";
    case 0x68:
      return "VERSION_INFO_LONG";
    case 0x6E:
      return "SET_CALL_PATH_CONTROL";
    case 0x6F:
      return "SET_ANC_WITH_ONE_EARBUD";
    case 0x77:
      return "NOISE_CONTROLS_UPDATE";
    case 0x78:
      return "NOISE_CONTROLS";
    case 0x7A:
      return "SET_DETECT_CONVERSATIONS";
    case 0x7B:
      return "SET_DETECT_CONVERSATIONS_DURATION";
    case 0x82:
      return "CUSTOMIZE_AMBIENT_SOUND";
    case 0x83:
      return "NOISE_REDUCTION_LEVEL";
    case 0x84:
      return "AMBIENT_VOLUME";
    case 0x86:
      return "EQUALIZER";
    case 0x8B:
      return "SET_SIDETONE";
    case 0x90:
      return "LOCK_TOUCHPAD";
    case 0x92:
      return "SET_TOUCHPAD_OPTION";
    case 0xAF:
      return "SET_SEAMLESS_CONNECTION";
    default:
      return "UNHANDLED";
  }
}

}  // namespace buds_core
