/*
 * Checks the JSON written for settings, capabilities and device state against exact compact text,
 * so key names, key order and value forms all belong to the contract. Each setting also reads back
 * through setting_from_json. The field writers add one named key to an existing object and write
 * null for an absent value. The expected strings require objects to keep keys in insertion order
 * rather than sorting them.
 */
#include <gtest/gtest.h>

#include <string>

#include "buds_core/json.hpp"
#include "hex.hpp"

namespace buds_core {
namespace {

using testing::hex;

// dump() without an indent gives the text without spaces in which every expectation is written.
std::string compact(const Json& json) { return json.dump(); }

TEST(SettingJson, EveryKindInItsForm) {
  const std::pair<Setting, std::string_view> cases[] = {
      {Setting::listening_mode(ListeningMode::Anc), R"({"kind":"listeningMode","value":"anc"})"},
      {Setting::anc_level(3), R"({"kind":"ancLevel","value":3})"},
      {Setting::ambient_volume(255), R"({"kind":"ambientVolume","value":255})"},
      {Setting::equalizer(EqualizerPreset::TrebleBoost), R"({"kind":"equalizer","value":"trebleBoost"})"},
      {Setting::touch_lock(true), R"({"kind":"touchLock","value":true})"},
      {Setting::touch_hold({TouchAction::Volume, TouchAction::VoiceAssistant}),
       R"({"kind":"touchHold","value":{"left":"volume","right":"voiceAssistant"}})"},
      {Setting::detect_conversations(false), R"({"kind":"detectConversations","value":false})"},
      {Setting::detect_conversations_duration(65), R"({"kind":"detectConversationsDuration","value":65})"},
      {Setting::noise_control_one_earbud(true), R"({"kind":"noiseControlOneEarbud","value":true})"},
      {Setting::ambient_custom({true, 1, 2, 0}),
       R"({"kind":"ambientCustom","value":{"enabled":true,"left":1,"right":2,"tone":0}})"},
      {Setting::sidetone(true), R"({"kind":"sidetone","value":true})"},
      {Setting::ambient_during_calls(false), R"({"kind":"ambientDuringCalls","value":false})"},
      {Setting::seamless_connection(true), R"({"kind":"seamlessConnection","value":true})"},
  };
  // Each setting becomes an object with kind and value, where kind is lower camel case.
  // Enumerations become lower camel case names and numbers stay plain integers, 255 included.
  for (const auto& [setting, text] : cases) {
    EXPECT_EQ(compact(serialize_setting(setting)), text);
    // What is written reads back as the same setting.
    EXPECT_EQ(setting_from_json(text), setting) << text;
  }
}

TEST(SettingJson, EntryWriters) {
  Json object = Json::object();
  object["first"] = 1;
  serialize_listening_mode_field(object, "ancToggleFallback", ListeningMode::Ambient);
  serialize_model_field(object, "model", BudsModel::Buds3Fe);
  // An empty optional still writes its key, with null rather than leaving the key out.
  serialize_model_field(object, "reportedModel", std::nullopt);
  serialize_capabilities_field(object, std::optional<Capabilities>{});
  // These two writers choose their own key names, "capabilities" and "device", and here both write
  // null.
  serialize_device_field(object, nullptr);
  // "first" stays in front, so each writer appends its key after the existing ones.
  EXPECT_EQ(compact(object),
            R"({"first":1,"ancToggleFallback":"ambient","model":"buds3Fe","reportedModel":null,)"
            R"("capabilities":null,"device":null})");
  // Enumerations never fall back to their numbers.
  EXPECT_EQ(Json(Placement::InClosedCase), "inClosedCase");
  EXPECT_EQ(Json(StateField::Synchronized), "synchronized");
  EXPECT_EQ(Json(Tier::LinkOnly), "linkOnly");
  EXPECT_EQ(compact(Json(StateFields{StateField::Battery, StateField::Pending})), R"(["battery","pending"])");
  EXPECT_EQ(compact(Json(StateFields{})), "[]");
}

// For this model the feature list, its order and each confidence are fixed. Modes, presets and
// touch actions are written as name lists, while ancLevels and ambientVolumeMax are plain counts.
TEST(CapabilitiesJson, Buds4ProAndLinkOnly) {
  EXPECT_EQ(
      compact(Json(Capabilities::for_model(BudsModel::Buds4Pro))),
      R"({"model":"buds4Pro","tier":"primary","features":[)"
      R"({"feature":"noiseControl","confidence":"confirmed"},{"feature":"adaptiveMode","confidence":"experimental"},)"
      R"({"feature":"ancLevel","confidence":"derived"},{"feature":"ambientVolume","confidence":"confirmed"},)"
      R"({"feature":"equalizer","confidence":"confirmed"},{"feature":"caseBattery","confidence":"confirmed"},)"
      R"({"feature":"chargingState","confidence":"confirmed"},{"feature":"touchLock","confidence":"confirmed"},)"
      R"({"feature":"touchHoldAction","confidence":"confirmed"},)"
      R"({"feature":"detectConversations","confidence":"confirmed"},)"
      R"({"feature":"noiseControlOneEarbud","confidence":"confirmed"},)"
      R"({"feature":"ambientCustomize","confidence":"derived"},{"feature":"sidetone","confidence":"derived"},)"
      R"({"feature":"ambientDuringCalls","confidence":"derived"},)"
      R"({"feature":"seamlessConnection","confidence":"confirmed"},)"
      R"({"feature":"firmwareVersion","confidence":"derived"}],)"
      R"("listeningModes":["off","ambient","adaptive","anc"],"ancLevels":5,"ambientVolumeMax":4,)"
      R"("eqPresets":["normal","bassBoost","soft","dynamic","clear","trebleBoost"],)"
      R"("touchActions":["voiceAssistant","noiseControl","volume","spotify"],"noiseAck":"receipt"})");

  Json object = Json::object();
  serialize_capabilities_field(object, Capabilities::for_model(BudsModel::BudsPro));
  // A linkOnly model writes every list empty and both counts as null, yet it still names a
  // noiseAck mode.
  EXPECT_EQ(compact(object),
            R"({"capabilities":{"model":"budsPro","tier":"linkOnly","features":[],"listeningModes":[],)"
            R"("ancLevels":null,"ambientVolumeMax":null,"eqPresets":[],"touchActions":[],)"
            R"("noiseAck":"appliedValue"}})");
}

// A fresh DeviceState writes every battery and setting key as null, except caseIsCurrent and
// synchronized, which start false, and pending, which starts empty. The model is the one passed to
// the constructor.
TEST(DeviceStateJson, FreshStateWritesEveryKeyAsNull) {
  Json object = Json::object();
  serialize_device_field(object, DeviceState(BudsModel::Buds4));
  EXPECT_EQ(
      compact(object),
      R"({"device":{"model":"buds4","battery":{"left":null,"right":null,"case":null,"caseIsCurrent":false,)"
      R"("charging":null,"placementLeft":null,"placementRight":null},)"
      R"("settings":{"listeningMode":null,"ancLevel":null,"ambientVolume":null,"equalizer":null,)"
      R"("touchLocked":null,"touchGestures":null,"touchHold":null,"detectConversations":null,)"
      R"("detectConversationsDuration":null,"noiseControlOneEarbud":null,"ambientCustom":null,)"
      R"("sidetone":null,"ambientDuringCalls":null,"seamlessConnection":null},)"
      R"("pending":[],"firmware":null,"synchronized":false,"reportedModel":null}})");
}

TEST(DeviceStateJson, ReportedState) {
  DeviceState state(BudsModel::Buds4Pro);
  state.battery = BatteryState{.left = 80,
                               .right = 0,
                               .case_ = 55,
                               .caseIsCurrent = true,
                               .charging = Charging{false, true, false},
                               .placementLeft = Placement::Wearing,
                               .placementRight = Placement::InCase};
  state.settings = DeviceSettings{
      .listeningMode = ListeningMode::Adaptive,
      .ancLevel = 4,
      .ambientVolume = 2,
      .equalizer = EqualizerPreset::Clear,
      .touchLocked = true,
      .touchGestures = TouchGestures{true, false, true, false, true, false},
      .touchHold = TouchHoldPair{TouchAction::Spotify, TouchAction::Other},
      .detectConversations = false,
      .detectConversationsDuration = 1,
      .noiseControlOneEarbud = true,
      .ambientCustom = AmbientCustom{true, 2, 1, 0},
      .sidetone = false,
      .ambientDuringCalls = true,
      .seamlessConnection = false,
  };
  // Each begin() adds one pending entry in call order. The JSON keeps only the setting, not the
  // bytes passed with it.
  state.begin(Setting::listening_mode(ListeningMode::Anc), hex("01"));
  state.begin(Setting::touch_hold({TouchAction::Volume, TouchAction::VoiceAssistant}), hex("03 01"));
  // A missing right-side firmware is written as null inside the firmware object.
  state.firmware = FirmwareVersions{"R630XXU0AYA1", std::nullopt};
  state.synchronized = true;
  // reportedModel is written apart from model, so the two can differ, as they do here.
  state.reportedModel = BudsModel::Buds4;

  const auto json = Json(state);
  EXPECT_EQ(
      compact(json),
      R"({"model":"buds4Pro","battery":{"left":80,"right":0,"case":55,"caseIsCurrent":true,)"
      R"("charging":{"left":false,"right":true,"case":false},"placementLeft":"wearing","placementRight":"inCase"},)"
      R"("settings":{"listeningMode":"adaptive","ancLevel":4,"ambientVolume":2,"equalizer":"clear",)"
      R"("touchLocked":true,"touchGestures":{"tap":true,"doubleTap":false,"tripleTap":true,"touchAndHold":false,)"
      R"("doubleTapCall":true,"touchAndHoldCall":false},"touchHold":{"left":"spotify","right":"other"},)"
      R"("detectConversations":false,"detectConversationsDuration":1,"noiseControlOneEarbud":true,)"
      R"("ambientCustom":{"enabled":true,"left":2,"right":1,"tone":0},"sidetone":false,)"
      R"("ambientDuringCalls":true,"seamlessConnection":false},)"
      R"("pending":[{"setting":{"kind":"listeningMode","value":"anc"}},)"
      R"({"setting":{"kind":"touchHold","value":{"left":"volume","right":"voiceAssistant"}}}],)"
      R"("firmware":{"left":"R630XXU0AYA1","right":null},"synchronized":true,"reportedModel":"buds4"})");

  // The indented form holds the same keys in the same order.
  const auto indented = json.dump(2);
  // With two-space indentation, battery and its fields sit one level deeper per object.
  EXPECT_NE(indented.find("\n  \"battery\": {\n    \"left\": 80,"), std::string::npos);
  // Reparsing the indented text and dumping it compact must give the same string, which holds only
  // if key order survives the round trip.
  EXPECT_EQ(Json::parse(indented).dump(), compact(json));
}

}  // namespace
}  // namespace buds_core
