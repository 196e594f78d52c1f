/*
 * Checks the JSON form of a service snapshot and its parts. A mac platform builder and two
 * expected-text constants are spliced into the full expected output. Each test fills a `Snapshot`,
 * `AudioStatus` or `DeviceSummary` and compares `to_compact_text` or `to_indented_text` of
 * `Json(value)` against exact text. Key order, null-versus-absent fields and byte-exact strings
 * are therefore all part of what is checked.
 */
#include "buds_service/snapshot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "buds_bluetooth/error.hpp"

namespace buds_service {
namespace {

using buds_audio::audio_routing::RouteResult;
using buds_core::BudsModel;

// Must stay identical to the `manualReleaseSteps` text assembled in `kPlatformJson`, since both
// describe the same platform in the first two tests.
constexpr const char* kManualSteps =
    "Open System Settings \u203A Bluetooth, click (i) next to your earbuds, and choose Disconnect. Your "
    "pairing stays intact.";

// Shared by the first two tests so their expected outputs can splice in `kPlatformJson` unchanged.
PlatformInfo mac_platform() {
  PlatformInfo platform;
  platform.os = "macos";
  platform.bluetooth_backend = "macos-iobluetooth";
  // The braced values follow the wire order seen in `kPlatformJson`: `canConnectLink`,
  // `canDisconnectLink`, `canOpenControl`, `linkStatusReliable` (false here), then `notes`.
  platform.bluetooth = {true, true, true, false, {"Link status is not reported reliably."}};
  platform.audio_backend = "macos-coreaudio";
  // Three true capability flags plus an empty notes list, which must serialize as `[]` rather than
  // null.
  platform.audio = {true, true, true, {}};
  platform.manual_release_steps = kManualSteps;
  return platform;
}

// The escaped character is split out of the raw strings because a raw literal would keep the
// escape text as written. The writer is expected to emit the character directly, not as a JSON
// escape.
constexpr const char* kPlatformJson =
    R"({"os":"macos","bluetoothBackend":"macos-iobluetooth","bluetooth":{"canConnectLink":true,)"
    R"("canDisconnectLink":true,"canOpenControl":true,"linkStatusReliable":false,)"
    R"("notes":["Link status is not reported reliably."]},"audioBackend":"macos-coreaudio",)"
    R"("audio":{"canList":true,"canSetDefaultOutput":true,"canSetDefaultInput":true,"notes":[]},)"
    R"("manualReleaseSteps":"Open System Settings )"
    "\u203A"  // written as the character itself, not escaped
    R"( Bluetooth, click (i) next to your earbuds, and choose Disconnect. Your pairing stays intact."})";

// JSON of a default-constructed settings value; the second test derives its expected settings from
// this by replacing the first `null`.
constexpr const char* kDefaultSettingsJson =
    R"({"preferredDevice":null,"theme":"system","startMinimized":true,"launchAtLogin":false,)"
    R"("notifications":{"lowBattery":true,"lowBatteryThreshold":15,"handoffResults":true},)"
    R"("audio":{"useAsOutput":false,"useAsInput":false,"restoreOutput":false,"restoreInput":false},)"
    R"("automation":{"autoOpenControl":true,"connectOnLaunch":false,"connectOnWake":false,)"
    R"("releaseWhenIdleMinutes":0,"suggestOnMeetingApps":false,"meetingApps":["zoom.us","Microsoft Teams",)"
    R"("Webex"]},"shortcuts":{"connect":null,"release":null,"toggleAnc":null},"showExperimental":false,)"
    R"("logRawTraffic":false,"ancToggleFallback":"ambient","releasedToPhone":false,)"
    R"("routingMemory":{"previousOutput":null,"previousInput":null}})";

// A snapshot with only `platform` set shows every default. The adapter and link are `unknown`, the
// device list is empty, and control is `closed`. Optional members such as `earbudsInUse` come out
// as `null` rather than being omitted.
TEST(SnapshotJson, JustStartedWithoutEarbuds) {
  Snapshot snapshot;
  snapshot.platform = mac_platform();

  EXPECT_EQ(
      to_compact_text(Json(snapshot)),
      std::string(R"({"platform":)") + kPlatformJson +
          R"(,"adapter":{"state":"unknown"},"devices":[],"selected":null,"link":"unknown",)"
          R"("control":{"state":"closed"},"device":null,"capabilities":null,)"
          R"("audio":{"earbudsPresent":false,"outputIsEarbuds":false,"inputIsEarbuds":false,)"
          R"("earbudsInUse":null,"lastRoute":null,"error":null},"handoff":null,"releasedToPhone":false,)"
          R"("suppression":null,"operation":null,"settings":)" +
          kDefaultSettingsJson + R"(,"lastError":null})");
}

TEST(SnapshotJson, ConnectedEarbudsWithControls) {
  Snapshot snapshot;
  snapshot.platform = mac_platform();
  snapshot.adapter = buds_bluetooth::AdapterState::powered_on();
  // The summary fields go in this order: id, name, model, model name, identification source, tier,
  // connected, preferred. Each `std::nullopt` in the second entry must appear as `null` in the
  // output.
  snapshot.devices = {
      {"AA:BB:CC:DD:EE:FF", "Ada's Buds4 Pro", BudsModel::Buds4Pro, "Galaxy Buds4 Pro",
       buds_core::IdentificationSource::DeviceIdUuid, buds_core::Tier::Primary, true, true},
      {"11:22:33:44:55:66", "Headset", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},
  };
  snapshot.selected = "AA:BB:CC:DD:EE:FF";
  snapshot.link = LinkState::Connected;
  snapshot.control = ControlStatus::Open{};

  // Only a few device fields are set. Everything untouched (`charging`, every listening setting
  // except the mode, `firmware`, `reportedModel`) must serialize as `null`, and `pending` as an
  // empty list.
  buds_core::DeviceState device(BudsModel::Buds4Pro);
  device.battery.left = 80;
  device.battery.right = 75;
  device.battery.case_ = 40;
  device.battery.caseIsCurrent = true;
  device.battery.placementLeft = buds_core::Placement::Wearing;
  device.battery.placementRight = buds_core::Placement::Wearing;
  device.settings.listeningMode = buds_core::ListeningMode::Anc;
  device.synchronized = true;
  snapshot.device = device;

  // `ambientVolumeMax` and `noiseAck` are left at their defaults, which the expected text fixes as
  // `null` and `appliedValue`.
  buds_core::Capabilities capabilities;
  capabilities.model = BudsModel::Buds4Pro;
  capabilities.tier = buds_core::Tier::Primary;
  capabilities.features = {{buds_core::Feature::NoiseControl, buds_core::Confidence::Confirmed},
                           {buds_core::Feature::AncLevel, buds_core::Confidence::Derived}};
  capabilities.listeningModes = {buds_core::ListeningMode::Off, buds_core::ListeningMode::Anc};
  capabilities.ancLevels = 5;
  capabilities.eqPresets = {buds_core::EqualizerPreset::Normal};
  capabilities.touchActions = {buds_core::TouchAction::VoiceAssistant};
  snapshot.capabilities = capabilities;

  snapshot.audio.earbuds_present = true;
  snapshot.audio.output_is_earbuds = true;
  snapshot.audio.earbuds_in_use = false;
  // `LastRoute` takes the output result first and the input result second; `done` and `skipped`
  // carry no detail, so the output has only a `result` key.
  snapshot.audio.last_route = LastRoute{RouteResult::done(), RouteResult::skipped()};

  buds_automation::HandoffProgress handoff(buds_automation::HandoffKind::ConnectToComputer);
  // Every connect step is marked done first; the next call then changes `RouteInput`. The expected
  // text lists `routeInput` once, in its original position, so `set` on an existing step replaces
  // its state in place.
  for (const auto step : buds_automation::kConnectSteps)
    handoff.set(step, buds_automation::StepState::Done{});
  handoff.set(buds_automation::StepId::RouteInput,
              buds_automation::StepState::Skipped{"turned off in settings"});
  // `Connected{true, std::nullopt}` appears as `"control":true,"controlError":null` in the
  // outcome.
  handoff.finish(buds_automation::HandoffOutcome::Connected{true, std::nullopt});
  snapshot.handoff = handoff;
  snapshot.settings.preferred_device = "AA:BB:CC:DD:EE:FF";
  // The Bluetooth timeout must map to code `timeout` with a user message and the underlying text
  // kept as `detail`.
  snapshot.last_error = ServiceError::from(buds_bluetooth::BluetoothError::timeout());

  std::string settings = kDefaultSettingsJson;
  // The first `null` in the default settings text is `preferredDevice`'s value. Its 4 characters
  // are swapped for the quoted id, so only that field differs from the defaults.
  settings.replace(settings.find("null"), 4, R"("AA:BB:CC:DD:EE:FF")");

  EXPECT_EQ(
      to_compact_text(Json(snapshot)),
      std::string(R"({"platform":)") + kPlatformJson +
          R"(,"adapter":{"state":"poweredOn"},"devices":[)"
          R"({"id":"AA:BB:CC:DD:EE:FF","name":"Ada's Buds4 Pro","model":"buds4Pro",)"
          R"("modelName":"Galaxy Buds4 Pro","identifiedBy":"deviceIdUuid","tier":"primary","connected":true,)"
          R"("preferred":true},)"
          R"({"id":"11:22:33:44:55:66","name":"Headset","model":null,"modelName":null,"identifiedBy":null,)"
          R"("tier":null,"connected":false,"preferred":false}],)"
          R"("selected":"AA:BB:CC:DD:EE:FF","link":"connected","control":{"state":"open"},)"
          R"("device":{"model":"buds4Pro","battery":{"left":80,"right":75,"case":40,"caseIsCurrent":true,)"
          R"("charging":null,"placementLeft":"wearing","placementRight":"wearing"},)"
          R"("settings":{"listeningMode":"anc","ancLevel":null,"ambientVolume":null,"equalizer":null,)"
          R"("touchLocked":null,"touchGestures":null,"touchHold":null,"detectConversations":null,)"
          R"("detectConversationsDuration":null,"noiseControlOneEarbud":null,"ambientCustom":null,)"
          R"("sidetone":null,"ambientDuringCalls":null,"seamlessConnection":null},"pending":[],)"
          R"("firmware":null,"synchronized":true,"reportedModel":null},)"
          R"("capabilities":{"model":"buds4Pro","tier":"primary","features":[)"
          R"({"feature":"noiseControl","confidence":"confirmed"},{"feature":"ancLevel","confidence":"derived"}],)"
          R"("listeningModes":["off","anc"],"ancLevels":5,"ambientVolumeMax":null,"eqPresets":["normal"],)"
          R"("touchActions":["voiceAssistant"],"noiseAck":"appliedValue"},)"
          R"("audio":{"earbudsPresent":true,"outputIsEarbuds":true,"inputIsEarbuds":false,"earbudsInUse":false,)"
          R"("lastRoute":{"output":{"result":"done"},"input":{"result":"skipped"}},"error":null},)"
          R"("handoff":{"kind":"connectToComputer","steps":[)"
          R"({"id":"checkPaired","state":{"state":"done"}},{"id":"connectLink","state":{"state":"done"}},)"
          R"({"id":"verifyLink","state":{"state":"done"}},{"id":"openControl","state":{"state":"done"}},)"
          R"({"id":"readStatus","state":{"state":"done"}},{"id":"routeOutput","state":{"state":"done"}},)"
          R"({"id":"routeInput","state":{"state":"skipped","detail":"turned off in settings"}}],)"
          R"("outcome":{"kind":"connected","control":true,"controlError":null}},)"
          R"("releasedToPhone":false,"suppression":null,"operation":null,"settings":)" +
          settings +
          R"(,"lastError":{"code":"timeout","message":"The connection timed out.","detail":"operation timed out"}})");
}

// `platform` is left unset here because only the listed fields and the key order are checked.
TEST(SnapshotJson, ReleasePauseSuppressionAndOperation) {
  Snapshot snapshot;
  snapshot.adapter = buds_bluetooth::AdapterState::unavailable("no controller");
  snapshot.released_to_phone = true;
  snapshot.suppression = Suppression::ReleasedToPhone;
  snapshot.operation = Operation::ReleasingToPhone;
  // `control_not_open` is expected to produce the wire code `controlUnavailable`, not a name
  // derived from the factory.
  snapshot.control = ControlStatus::Failed{ServiceError::control_not_open()};
  const Json json = snapshot;
  EXPECT_EQ(to_compact_text(json["adapter"]), R"({"state":"unavailable","detail":"no controller"})");
  EXPECT_EQ(json["releasedToPhone"], true);
  EXPECT_EQ(json["suppression"], "releasedToPhone");
  EXPECT_EQ(json["operation"], "releasingToPhone");
  EXPECT_EQ(to_compact_text(json["control"]),
            R"({"state":"failed","error":{"code":"controlUnavailable",)"
            R"("message":"The earbuds' controls are not connected.","detail":null}})");
  // The snapshot's top-level keys must come out in a fixed order. This comparison only holds if
  // `Json` iterates keys in insertion order rather than sorting them.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "adapter", "devices", "selected", "link", "control",
                                            "device", "capabilities", "audio", "handoff", "releasedToPhone",
                                            "suppression", "operation", "settings", "lastError"}));
}

// An unset `earbuds_in_use` is written as `null`. `failed` and `unsupported` results keep their
// detail strings; `to_indented_text` uses two-space indentation.
TEST(AudioStatusJson, UnknownUseIsNullAndRouteDetailsAreKept) {
  AudioStatus status;
  status.last_route = LastRoute{RouteResult::failed("OSStatus -50"), RouteResult::unsupported("no input")};
  status.error = "audio system error: OSStatus -10851";
  EXPECT_EQ(to_indented_text(Json(status)), R"({
  "earbudsPresent": false,
  "outputIsEarbuds": false,
  "inputIsEarbuds": false,
  "earbudsInUse": null,
  "lastRoute": {
    "output": {
      "result": "failed",
      "detail": "OSStatus -50"
    },
    "input": {
      "result": "unsupported",
      "detail": "no input"
    }
  },
  "error": "audio system error: OSStatus -10851"
})");
}

// Each `b = a` resets the copy so that exactly one difference is tested at a time: a route detail
// string, an optional that goes from unset to false, and a route that goes from present to absent.
TEST(AudioStatusValue, EqualityComparesRouteDetails) {
  AudioStatus a;
  a.last_route = LastRoute{RouteResult::failed("x"), RouteResult::done()};
  AudioStatus b = a;
  EXPECT_EQ(a, b);
  b.last_route->output = RouteResult::failed("y");
  EXPECT_NE(a, b);
  b = a;
  b.earbuds_in_use = false;
  EXPECT_NE(a, b);
  b = a;
  b.last_route.reset();
  EXPECT_NE(a, b);
}

// A lone 0xFF byte is not valid UTF-8. The writer must put a replacement sequence in its place
// instead of failing, and the result must parse again.
TEST(JsonText, InvalidUtf8InANameDoesNotFailTheWrite) {
  DeviceSummary summary;
  summary.id = "AA:BB:CC:DD:EE:FF";
  summary.name = "Buds\xFF";
  const std::string text = to_compact_text(Json(summary));
  EXPECT_NE(text.find("\"name\":\"Buds\xEF\xBF\xBD\""), std::string::npos);
  // With exceptions turned off, `parse` reports failure through a discarded value, so this checks
  // the written text is valid JSON.
  EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded());
}

}  // namespace
}  // namespace buds_service
