/*
 * Tests commands::encode against a table of settings and models, checking either the command id
 * and payload bytes or the error text. It also covers which check runs first, whole wire frames,
 * error display, command id round trips, Setting debug text and Setting::make. Capabilities come
 * from for_model unless a test edits its own copy. Experimental features encode only when the
 * context allows them.
 */
#include "buds_core/commands.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "hex.hpp"

namespace buds_core {
namespace {

using testing::hex;
using testing::to_hex;

// "78 02" for a frame, or the error's display text.
std::string encoded(const Setting& setting, BudsModel model, EncodeContext context = {}) {
  // A failed encode returns its message text, so one expected string per row can hold either bytes
  // or an error. Setting commands are expected to carry neither flag. The id goes in front of the
  // payload, so ambient on Buds2 reads 78 02.
  const auto frame = commands::encode(setting, Capabilities::for_model(model), context);
  if (!frame) return frame.error().message();
  EXPECT_FALSE(frame->flag_a || frame->flag_b);
  auto bytes = frame->payload;
  bytes.insert(bytes.begin(), frame->id);
  return to_hex(bytes);
}

// Experimental features are refused unless this is set.
constexpr EncodeContext kExperimental{.allowExperimental = true};

// context carries the experimental permission and any known touch gestures.
struct SettingEncodeCase {
  const char* name;
  Setting setting;
  BudsModel model;
  EncodeContext context;
  std::string expected;
};

TEST(Encode, CommandTable) {
  using M = BudsModel;
  // The touch-lock rows show the payload layout: first 00 to lock or 01 to unlock, then six
  // gesture bytes in TouchGestures order. Without known gestures, all six bytes are 01. When
  // unlocking with the four non-call gestures all off, as in all_off and calls_only, those four
  // are sent as 01. Locking sends the gestures as they are.
  const TouchGestures all_off{};
  const TouchGestures calls_only{.doubleTapCall = true, .touchAndHoldCall = true};
  const TouchGestures some{.tap = true,
                           .doubleTap = false,
                           .tripleTap = true,
                           .touchAndHold = false,
                           .doubleTapCall = true,
                           .touchAndHoldCall = false};
  // Ranges depend on the model: ambient volume allows up to 2 on Buds4 and 4 on Buds4Pro, matching
  // ambient_max in the capabilities table. ANC level 4 passes and 5 fails on Buds4Pro, which lists
  // 5 levels. For ambient during calls and seamless connection, true is sent as 00 and false as
  // 01.
  const SettingEncodeCase cases[] = {
      {"ambient_on_buds2", Setting::listening_mode(ListeningMode::Ambient), M::Buds2, {}, "78 02"},
      {"off", Setting::listening_mode(ListeningMode::Off), M::Buds4, {}, "78 00"},
      {"anc", Setting::listening_mode(ListeningMode::Anc), M::Buds3Fe, {}, "78 01"},
      {"adaptive_experimental_refused",
       Setting::listening_mode(ListeningMode::Adaptive),
       M::Buds4Pro,
       {},
       "this model does not support AdaptiveMode"},
      {"adaptive_experimental_allowed", Setting::listening_mode(ListeningMode::Adaptive), M::Buds4Pro,
       kExperimental, "78 03"},
      {"adaptive_not_offered", Setting::listening_mode(ListeningMode::Adaptive), M::Buds4, kExperimental,
       "this model does not support AdaptiveMode"},
      {"anc_level", Setting::anc_level(4), M::Buds4Pro, {}, "83 04"},
      {"anc_level_too_high", Setting::anc_level(5), M::Buds4Pro, {}, "value out of range for ANC level"},
      {"anc_level_without_feature",
       Setting::anc_level(0),
       M::Buds4,
       {},
       "this model does not support AncLevel"},
      {"ambient_volume_buds4", Setting::ambient_volume(2), M::Buds4, {}, "84 02"},
      {"ambient_volume_buds4_high",
       Setting::ambient_volume(3),
       M::Buds4,
       {},
       "value out of range for ambient volume"},
      {"ambient_volume_buds4pro", Setting::ambient_volume(4), M::Buds4Pro, {}, "84 04"},
      {"ambient_volume_buds4pro_high",
       Setting::ambient_volume(5),
       M::Buds4Pro,
       {},
       "value out of range for ambient volume"},
      {"ambient_volume_without_feature",
       Setting::ambient_volume(0),
       M::Buds3Pro,
       {},
       "this model does not support AmbientVolume"},
      {"equalizer", Setting::equalizer(EqualizerPreset::TrebleBoost), M::Buds2, {}, "86 05"},
      {"equalizer_custom",
       Setting::equalizer(EqualizerPreset::Custom),
       M::Buds4Pro,
       {},
       "value out of range for equalizer preset"},
      {"equalizer_link_only",
       Setting::equalizer(EqualizerPreset::Normal),
       M::BudsPro,
       {},
       "this model does not support Equalizer"},
      {"touch_hold",
       Setting::touch_hold({TouchAction::VoiceAssistant, TouchAction::Volume}),
       M::Buds4,
       {},
       "92 01 03"},
      {"touch_hold_spotify",
       Setting::touch_hold({TouchAction::Spotify, TouchAction::NoiseControl}),
       M::Buds2,
       {},
       "92 04 02"},
      {"touch_hold_other_left",
       Setting::touch_hold({TouchAction::Other, TouchAction::Volume}),
       M::Buds4,
       {},
       "value out of range for touch action"},
      {"touch_hold_other_right",
       Setting::touch_hold({TouchAction::Volume, TouchAction::Other}),
       M::Buds4,
       {},
       "value out of range for touch action"},
      {"detect_conversations", Setting::detect_conversations(true), M::Buds4Pro, {}, "7A 01"},
      {"detect_conversations_off", Setting::detect_conversations(false), M::Buds4Pro, {}, "7A 00"},
      {"detect_conversations_buds4",
       Setting::detect_conversations(true),
       M::Buds4,
       {},
       "this model does not support DetectConversations"},
      {"duration", Setting::detect_conversations_duration(2), M::Buds4Pro, {}, "7B 02"},
      {"duration_too_long",
       Setting::detect_conversations_duration(3),
       M::Buds4Pro,
       {},
       "value out of range for conversation timeout"},
      {"duration_without_feature",
       Setting::detect_conversations_duration(3),
       M::Buds4,
       {},
       "this model does not support DetectConversations"},
      {"one_earbud", Setting::noise_control_one_earbud(true), M::BudsFe, {}, "6F 01"},
      {"one_earbud_buds2",
       Setting::noise_control_one_earbud(true),
       M::Buds2,
       {},
       "this model does not support NoiseControlOneEarbud"},
      {"ambient_custom", Setting::ambient_custom({true, 1, 2, 2}), M::Buds4, {}, "82 01 01 02 02"},
      {"ambient_custom_off", Setting::ambient_custom({false, 0, 0, 0}), M::Buds4Pro, {}, "82 00 00 00 00"},
      {"ambient_custom_tone",
       Setting::ambient_custom({true, 1, 2, 3}),
       M::Buds4,
       {},
       "value out of range for ambient customisation"},
      {"ambient_custom_left",
       Setting::ambient_custom({true, 3, 0, 0}),
       M::Buds4,
       {},
       "value out of range for ambient customisation"},
      {"ambient_custom_unsupported",
       Setting::ambient_custom({true, 1, 1, 1}),
       M::Buds3Pro,
       {},
       "this model does not support AmbientCustomize"},
      {"sidetone", Setting::sidetone(true), M::Buds4, {}, "8B 01"},
      {"sidetone_off", Setting::sidetone(false), M::Buds4, {}, "8B 00"},
      {"ambient_during_calls_on", Setting::ambient_during_calls(true), M::Buds4, {}, "6E 00"},
      {"ambient_during_calls_off", Setting::ambient_during_calls(false), M::Buds4, {}, "6E 01"},
      {"seamless_on", Setting::seamless_connection(true), M::Buds4Pro, {}, "AF 00"},
      {"seamless_off", Setting::seamless_connection(false), M::Buds2, {}, "AF 01"},
      {"touch_lock_unlock_unknown", Setting::touch_lock(false), M::Buds4, {}, "90 01 01 01 01 01 01 01"},
      {"touch_lock_lock_unknown", Setting::touch_lock(true), M::Buds4, {}, "90 00 01 01 01 01 01 01"},
      {"touch_lock_lock_all_off",
       Setting::touch_lock(true),
       M::Buds4,
       {.touchGestures = all_off},
       "90 00 00 00 00 00 00 00"},
      {"touch_lock_unlock_all_off",
       Setting::touch_lock(false),
       M::Buds4,
       {.touchGestures = all_off},
       "90 01 01 01 01 01 00 00"},
      {"touch_lock_unlock_calls_only",
       Setting::touch_lock(false),
       M::Buds4,
       {.touchGestures = calls_only},
       "90 01 01 01 01 01 01 01"},
      {"touch_lock_unlock_some",
       Setting::touch_lock(false),
       M::Buds4,
       {.touchGestures = some},
       "90 01 01 00 01 00 01 00"},
      {"touch_lock_lock_some",
       Setting::touch_lock(true),
       M::Buds4,
       {.touchGestures = some},
       "90 00 01 00 01 00 01 00"},
  };
  // The row name labels any failing case.
  for (const auto& c : cases) EXPECT_EQ(encoded(c.setting, c.model, c.context), c.expected) << c.name;
}

TEST(Encode, LinkOnlyModelsSupportNothing) {
  const Setting settings[] = {
      Setting::listening_mode(ListeningMode::Off),
      Setting::anc_level(0),
      Setting::ambient_volume(0),
      Setting::equalizer(EqualizerPreset::Normal),
      Setting::touch_lock(true),
      Setting::touch_hold({}),
      Setting::detect_conversations(true),
      Setting::detect_conversations_duration(0),
      Setting::noise_control_one_earbud(true),
      Setting::ambient_custom({}),
      Setting::sidetone(true),
      Setting::ambient_during_calls(true),
      Setting::seamless_connection(true),
  };
  for (const auto model : {BudsModel::Buds, BudsModel::BudsPlus, BudsModel::BudsLive, BudsModel::BudsPro}) {
    for (const auto& setting : settings) {
      // Allowing experimental features still refuses every kind, so the refusal does not depend on
      // confidence.
      const auto result = commands::encode(setting, Capabilities::for_model(model), kExperimental);
      ASSERT_FALSE(result.has_value()) << debug_string(setting);
      EXPECT_EQ(result.error().kind(), CommandError::Kind::Unsupported) << debug_string(setting);
    }
  }
}

TEST(Encode, FeatureIsCheckedBeforeValue) {
  // buds4 lacks the ANC level feature: an out-of-range level still reports the missing feature.
  const auto result =
      commands::encode(Setting::anc_level(200), Capabilities::for_model(BudsModel::Buds4), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandError::unsupported(Feature::AncLevel));

  // An experimental feature the list carries is refused unless allowed.
  auto caps = Capabilities::for_model(BudsModel::Buds4);
  caps.features.push_back({Feature::DetectConversations, Confidence::Experimental});
  // encoded builds fresh capabilities, so the entry appended to caps is not seen here.
  EXPECT_EQ(encoded(Setting::detect_conversations(true), BudsModel::Buds4),
            "this model does not support DetectConversations");
  EXPECT_FALSE(commands::encode(Setting::detect_conversations(true), caps, {}));
  EXPECT_TRUE(commands::encode(Setting::detect_conversations(true), caps, kExperimental));

  // A mode missing from the listening modes is refused with the noise-control feature.
  caps.listeningModes = {ListeningMode::Off};
  EXPECT_EQ(commands::encode(Setting::listening_mode(ListeningMode::Anc), caps, {}).error(),
            CommandError::unsupported(Feature::NoiseControl));
  // Adaptive listed without its feature is still refused.
  caps.listeningModes.push_back(ListeningMode::Adaptive);
  EXPECT_EQ(commands::encode(Setting::listening_mode(ListeningMode::Adaptive), caps, kExperimental).error(),
            CommandError::unsupported(Feature::AdaptiveMode));
}

TEST(Encode, WorkedExampleFrames) {
  const auto frame = commands::encode(Setting::listening_mode(ListeningMode::Ambient),
                                      Capabilities::for_model(BudsModel::Buds2), {});
  ASSERT_TRUE(frame);
  // The two status-request frames differ only in the legacy flag: the start and end bytes change
  // and the two size bytes swap order. The size field is one larger for the ambient frame, which
  // has one payload byte.
  EXPECT_EQ(to_hex(*frame->encode(false)), "FD 04 00 78 02 B2 A1 DD");
  EXPECT_EQ(to_hex(*commands::status_request().encode(false)), "FD 03 00 61 87 7C DD");
  EXPECT_EQ(to_hex(*commands::status_request().encode(true)), "FE 00 03 61 87 7C EE");
}

TEST(CommandError, DisplayTexts) {
  EXPECT_EQ(CommandError::unsupported(Feature::AmbientCustomize).message(),
            "this model does not support AmbientCustomize");
  EXPECT_EQ(CommandError::out_of_range("ANC level").message(), "value out of range for ANC level");
  // fmt formatting and stream output both give the same text as message().
  EXPECT_EQ(fmt::format("{}", CommandError::unsupported(Feature::Equalizer)),
            "this model does not support Equalizer");
  std::ostringstream out;
  out << CommandError::out_of_range("touch action");
  EXPECT_EQ(out.str(), "value out of range for touch action");
}

TEST(CommandIds, EveryKindHasItsOwnCommand) {
  // Every kind maps to an id that maps back to it, so no two kinds share an id.
  for (const auto key : all_values<SettingKey>()) {
    EXPECT_EQ(setting_key_for_command(command_id_for(key)), key) << debug_name(key);
  }
  // 0x61 is the status-request id seen in the frames above; neither it nor 0x77 maps to a setting
  // kind.
  EXPECT_EQ(setting_key_for_command(0x61), std::nullopt);
  EXPECT_EQ(setting_key_for_command(0x77), std::nullopt);
}

TEST(SettingDebug, VariantNameAndValue) {
  const std::pair<Setting, std::string_view> cases[] = {
      {Setting::listening_mode(ListeningMode::Anc), "ListeningMode(Anc)"},
      {Setting::anc_level(4), "AncLevel(4)"},
      {Setting::ambient_volume(0), "AmbientVolume(0)"},
      {Setting::equalizer(EqualizerPreset::BassBoost), "Equalizer(BassBoost)"},
      {Setting::touch_lock(true), "TouchLock(true)"},
      {Setting::touch_hold({TouchAction::VoiceAssistant, TouchAction::Volume}),
       "TouchHold(TouchHoldPair { left: VoiceAssistant, right: Volume })"},
      {Setting::detect_conversations(false), "DetectConversations(false)"},
      {Setting::detect_conversations_duration(2), "DetectConversationsDuration(2)"},
      {Setting::noise_control_one_earbud(true), "NoiseControlOneEarbud(true)"},
      {Setting::ambient_custom({true, 1, 2, 2}),
       "AmbientCustom(AmbientCustom { enabled: true, left: 1, right: 2, tone: 2 })"},
      {Setting::sidetone(true), "Sidetone(true)"},
      {Setting::ambient_during_calls(false), "AmbientDuringCalls(false)"},
      {Setting::seamless_connection(true), "SeamlessConnection(true)"},
      // Bytes print as numbers, never as characters.
      {Setting::anc_level(65), "AncLevel(65)"},
  };
  for (const auto& [setting, text] : cases) {
    // debug_string and fmt formatting of a Setting must agree.
    EXPECT_EQ(debug_string(setting), text);
    EXPECT_EQ(fmt::format("requested {}", setting), fmt::format("requested {}", text));
  }
}

TEST(SettingMake, ValueMustMatchTheKind) {
  EXPECT_EQ(Setting::make(SettingKey::AncLevel, std::uint8_t{3}), Setting::anc_level(3));
  // A value of the wrong type gives none instead of a converted setting.
  EXPECT_EQ(Setting::make(SettingKey::AncLevel, true), std::nullopt);
  EXPECT_EQ(Setting::make(SettingKey::TouchLock, true), Setting::touch_lock(true));
  EXPECT_EQ(Setting::make(SettingKey::Equalizer, ListeningMode::Off), std::nullopt);
  // A key value outside the enumerators also gives none.
  EXPECT_EQ(Setting::make(static_cast<SettingKey>(13), true), std::nullopt);
  for (const auto key : all_values<SettingKey>())
    EXPECT_EQ(Setting::make(key, true).has_value(), value_index_for(key) == SettingValue(true).index());
}

}  // namespace
}  // namespace buds_core
