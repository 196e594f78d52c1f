/*
 * Checks how service events become JSON. Each event goes through serialize_event and is then
 * printed as compact text, which is compared with the exact expected string, so key order, nulls
 * and empty lists all count. Further tests check the payload of a device-state change piece by
 * piece, and check that snapshot and settings payloads equal the Json of their own records. The
 * last test checks that the event and notice kind enums match their variants one to one.
 */
#include "buds_service/events.hpp"

#include <gtest/gtest.h>

#include <string>

namespace buds_service {
namespace {

// Compact text has no spacing to vary, so a single string comparison covers both the field values
// and the key order.
std::string text_of(const AppEvent& event) { return to_compact_text(serialize_event(event)); }

TEST(EventJson, EachEventType) {
  // Absent optionals print as null and an empty device list as [], as the two DevicesChanged and
  // ReleaseChanged cases show. A fresh ReleaseToPhone progress lists six steps in a fixed order,
  // each pending, with a null outcome.
  const std::pair<AppEvent, const char*> cases[] = {
      {app_event::AdapterChanged{buds_bluetooth::AdapterState::powered_on()},
       R"({"type":"adapterChanged","payload":{"state":"poweredOn"}})"},
      {app_event::DevicesChanged{{}, std::nullopt},
       R"({"type":"devicesChanged","payload":{"devices":[],"selected":null}})"},
      {app_event::DevicesChanged{
           {{"AA:BB:CC:DD:EE:FF", "Buds", buds_core::BudsModel::Buds, "Galaxy Buds",
             buds_core::IdentificationSource::Name, buds_core::Tier::LinkOnly, false, false}},
           "AA:BB:CC:DD:EE:FF"},
       R"({"type":"devicesChanged","payload":{"devices":[{"id":"AA:BB:CC:DD:EE:FF","name":"Buds","model":"buds",)"
       R"("modelName":"Galaxy Buds","identifiedBy":"name","tier":"linkOnly","connected":false,"preferred":false}],)"
       R"("selected":"AA:BB:CC:DD:EE:FF"}})"},
      {app_event::LinkChanged{LinkState::Connected}, R"({"type":"linkChanged","payload":"connected"})"},
      {app_event::ControlChanged{ControlStatus::Synchronizing{}},
       R"({"type":"controlChanged","payload":{"state":"synchronizing"}})"},
      {app_event::DeviceStateChanged{},
       R"({"type":"deviceStateChanged","payload":{"device":null,"capabilities":null,"fields":[]}})"},
      {app_event::AudioChanged{AudioStatus{}},
       R"({"type":"audioChanged","payload":{"earbudsPresent":false,"outputIsEarbuds":false,"inputIsEarbuds":false,)"
       R"("earbudsInUse":null,"lastRoute":null,"error":null}})"},
      {app_event::HandoffProgress{
           buds_automation::HandoffProgress(buds_automation::HandoffKind::ReleaseToPhone)},
       R"({"type":"handoffProgress","payload":{"kind":"releaseToPhone","steps":[)"
       R"({"id":"suppressReconnect","state":{"state":"pending"}},{"id":"restoreOutput","state":{"state":"pending"}},)"
       R"({"id":"restoreInput","state":{"state":"pending"}},{"id":"closeControl","state":{"state":"pending"}},)"
       R"({"id":"disconnectLink","state":{"state":"pending"}},{"id":"verifyRelease","state":{"state":"pending"}}],)"
       R"("outcome":null}})"},
      {app_event::ReleaseChanged{true, Suppression::ReleasedToPhone},
       R"({"type":"releaseChanged","payload":{"releasedToPhone":true,"suppression":"releasedToPhone"}})"},
      {app_event::ReleaseChanged{false, std::nullopt},
       R"({"type":"releaseChanged","payload":{"releasedToPhone":false,"suppression":null}})"},
      {app_event::OperationChanged{Operation::ConnectingToComputer},
       R"({"type":"operationChanged","payload":"connectingToComputer"})"},
      {app_event::OperationChanged{std::nullopt}, R"({"type":"operationChanged","payload":null})"},
      {app_event::Error{ServiceError::busy()},
       R"({"type":"error","payload":{"code":"busy","message":"Another connection operation is still running. )"
       R"(Try again in a moment.","detail":null}})"},
      {app_event::Notice{Notice::LowBattery{BatteryPart::Case, 12}},
       R"({"type":"notice","payload":{"kind":"lowBattery","part":"case","level":12}})"},
      {app_event::Notice{Notice::Connected{"Galaxy Buds4 Pro", false}},
       R"({"type":"notice","payload":{"kind":"connected","name":"Galaxy Buds4 Pro","control":false}})"},
      {app_event::Notice{Notice::Released{true}},
       R"({"type":"notice","payload":{"kind":"released","verified":true}})"},
      {app_event::Notice{Notice::SuggestConnect{"Webex"}},
       R"({"type":"notice","payload":{"kind":"suggestConnect","app":"Webex"}})"},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so one failing case does not hide the others.
  for (const auto& [event, text] : cases) {
    EXPECT_EQ(text_of(event), text);
  }
}

TEST(EventJson, DeviceStateChangedCarriesStateCapabilitiesAndFields) {
  // The device is built for Buds3, while the default Capabilities reports "buds", so the two model
  // checks below show each part keeps its own model.
  buds_core::DeviceState device(buds_core::BudsModel::Buds3);
  app_event::DeviceStateChanged changed{
      device,
      buds_core::Capabilities{},
      {buds_core::StateField::Battery, buds_core::StateField::Pending, buds_core::StateField::Synchronized}};
  const Json json = serialize_event(changed);
  std::vector<std::string> keys;
  // The keys are collected in the order items() yields them, so the comparison that follows tests
  // the order of the serialized payload.
  for (const auto& [key, value] : json["payload"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"device", "capabilities", "fields"}));
  EXPECT_EQ(json["payload"]["device"]["model"], "buds3");
  EXPECT_EQ(json["payload"]["capabilities"]["model"], "buds");
  // Fields are written in the order they were given, not sorted.
  EXPECT_EQ(to_compact_text(json["payload"]["fields"]), R"(["battery","pending","synchronized"])");
}

TEST(EventJson, SnapshotAndSettingsPayloadsAreTheirRecords) {
  Snapshot snapshot;
  // A non-default link state makes the snapshot differ from a default-built one, so the equality
  // check is not met by chance.
  snapshot.link = LinkState::Disconnecting;
  const Json json = serialize_event(app_event::Snapshot{snapshot});
  EXPECT_EQ(json["type"], "snapshot");
  // The payload is exactly the record's own Json; the event adds only the type wrapper.
  EXPECT_EQ(json["payload"], Json(snapshot));

  const Json settings = serialize_event(app_event::SettingsChanged{snapshot.settings});
  EXPECT_EQ(settings["type"], "settingsChanged");
  EXPECT_EQ(settings["payload"], Json(snapshot.settings));
}

TEST(EventKinds, FollowTheVariantOrder) {
  EXPECT_EQ(AppEvent(app_event::Snapshot{}).kind(), AppEventKind::Snapshot);
  EXPECT_EQ(AppEvent(app_event::Notice{Notice::Released{}}).kind(), AppEventKind::Notice);
  EXPECT_EQ(AppEvent(app_event::Error{ServiceError::busy()}).kind(), AppEventKind::Error);
  // If an alternative is added to a variant without a matching kind value, or a kind value without
  // an alternative, these size checks fail.
  EXPECT_EQ(std::variant_size_v<AppEvent::Value>, buds_core::enum_count<AppEventKind>);
  EXPECT_EQ(std::variant_size_v<Notice::Value>, buds_core::enum_count<NoticeKind>);
  // The wire name is the same string that appears as "type" in serialized events.
  EXPECT_EQ(wire_name(AppEventKind::DeviceStateChanged), "deviceStateChanged");
  EXPECT_EQ(Notice(Notice::SuggestConnect{"Zoom"}).kind(), NoticeKind::SuggestConnect);
}

}  // namespace
}  // namespace buds_service
