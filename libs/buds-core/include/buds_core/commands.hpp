#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "buds_core/capabilities.hpp"
#include "buds_core/messages.hpp"
#include "buds_core/protocol.hpp"
#include "buds_core/setting.hpp"

namespace buds_core {

// Ids of the commands this system sends.
namespace command_id {
inline constexpr std::uint8_t kAmbientDuringCalls = 0x6E;
inline constexpr std::uint8_t kNoiseControlOneEarbud = 0x6F;
inline constexpr std::uint8_t kListeningMode = 0x78;
inline constexpr std::uint8_t kDetectConversations = 0x7A;
inline constexpr std::uint8_t kDetectConversationsDuration = 0x7B;
inline constexpr std::uint8_t kAmbientCustom = 0x82;
inline constexpr std::uint8_t kAncLevel = 0x83;
inline constexpr std::uint8_t kAmbientVolume = 0x84;
inline constexpr std::uint8_t kEqualizer = 0x86;
inline constexpr std::uint8_t kSidetone = 0x8B;
inline constexpr std::uint8_t kTouchLock = 0x90;
inline constexpr std::uint8_t kTouchHold = 0x92;
inline constexpr std::uint8_t kSeamlessConnection = 0xAF;
// The status request: this id with an empty payload asks for a full status.
inline constexpr std::uint8_t kStatusRequest = 0x61;
}  // namespace command_id

// The command id that sends (and whose acknowledgement names) a setting kind.
[[nodiscard]] std::uint8_t command_id_for(SettingKey key);
// The setting kind a command id sends; none for every other id.
[[nodiscard]] std::optional<SettingKey> setting_key_for_command(std::uint8_t id);

// What encoding needs besides the setting and the capabilities.
struct EncodeContext {
  // The user's experimental-controls setting.
  bool allowExperimental = false;
  // The device state's currently enabled gestures, when reported.
  std::optional<TouchGestures> touchGestures{};
};

// Why a setting cannot be sent to the connected model.
class CommandError {
 public:
  enum class Kind : std::uint8_t { Unsupported, OutOfRange };

  [[nodiscard]] static CommandError unsupported(Feature feature) { return {Kind::Unsupported, feature, {}}; }
  // `field` names the value, such as "ANC level"; it must outlive the error (a literal).
  [[nodiscard]] static CommandError out_of_range(std::string_view field) {
    return {Kind::OutOfRange, Feature::NoiseControl, field};
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The missing feature of an Unsupported error.
  [[nodiscard]] Feature feature() const { return feature_; }
  // The value's name of an OutOfRange error.
  [[nodiscard]] std::string_view field() const { return field_; }

  // "this model does not support {feature debug name}" or "value out of range for {field}".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;

 private:
  CommandError(Kind kind, Feature feature, std::string_view field)
      : kind_(kind), feature_(feature), field_(field) {}

  Kind kind_;
  Feature feature_;
  std::string_view field_;
};

std::ostream& operator<<(std::ostream& out, const CommandError& error);

namespace commands {

// Checks the setting against the model (feature first, then the value) and builds its command
// frame, both header flags clear.
[[nodiscard]] std::expected<Frame, CommandError> encode(const Setting& setting,
                                                        const Capabilities& capabilities,
                                                        const EncodeContext& context);

// The frame that asks the earbuds for their full status.
[[nodiscard]] Frame status_request();

}  // namespace commands

}  // namespace buds_core

template <>
struct fmt::formatter<buds_core::CommandError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const buds_core::CommandError& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
