/*
 * Tests the remembered-device list and its file form. `reconcile` takes the currently paired
 * devices and the remembered list, which it updates in place, and returns the paired devices to
 * keep. A device is kept when it shows a family trait (a recognised UUID or the family name) or
 * when it is already remembered. The memory then follows the pairing: entries for unpaired ids are
 * dropped, new recognitions replace old ones, and UUIDs are merged. `file_text` writes the list as
 * indented JSON, and `from_text` reads it back or returns an error message naming a position.
 */
#include "buds_service/known_devices.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paired_device.hpp"

namespace buds_service {
namespace {

using buds_bluetooth::PairedDevice;
using buds_bluetooth::discovery::DeviceId;
using buds_core::BudsModel;
using ::testing::HasSubstr;
using testing::paired;
using ::testing::StartsWith;

// The first two constants are UUIDs that `reconcile` treats as family traits. The third shares the
// vendor form with a code that matches no model, and the last two are ordinary UUIDs that carry no
// trait.
constexpr const char* kControlUuid = "2e73a4ad-332d-41fc-90e2-16bef06523f2";
constexpr const char* kBuds4ProUuid = "d908aab5-7a90-4cbe-8641-86a553db0167";
constexpr const char* kUnknownCodeUuid = "D908AAB5-7A90-4CBE-8641-86A553DBFFFF";
constexpr const char* kAudioSinkUuid = "0000110b-0000-1000-8000-00805f9b34fb";
constexpr const char* kHidUuid = "00001124-0000-1000-8000-00805f9b34fb";

// The identification expected from the model UUID.
const Identification kBuds4ProByUuid{BudsModel::Buds4Pro, IdentificationSource::DeviceIdUuid};
// The identification expected from the device name alone.
const Identification kBuds2ByName{BudsModel::Buds2, IdentificationSource::Name};

// Only the device with nothing but an ordinary UUID and a foreign name is dropped. The rest are
// kept in paired order and remembered in the same order.
TEST(Reconcile, RememberedEarbudsAndDroppedStrangers) {
  std::vector<KnownDevice> known;
  const auto kept = known_devices::reconcile(
      {
          paired("11:11:11:11:11:11", "Ada's Buds4 Pro", false, {kBuds4ProUuid, kAudioSinkUuid}),
          paired("22:22:22:22:22:22", "Magic Keyboard", false, {kHidUuid}),
          paired("33:33:33:33:33:33", "Ada's Galaxy Buds2", false, {}),
          // No model to be told, but the family's traits: the control UUID (any case) ...
          paired("44:44:44:44:44:44", "Headset", false, {"2E73A4AD-332D-41FC-90E2-16BEF06523F2"}),
          // ... the vendor UUID with a code no model has ...
          paired("55:55:55:55:55:55", "Headset", false, {kUnknownCodeUuid}),
          // ... or the family's name in any case.
          paired("66:66:66:66:66:66", "GALAXY BUDS", false, {}),
      },
      known);

  std::vector<std::string> kept_ids;
  for (const auto& device : kept) kept_ids.push_back(device.id.text());
  EXPECT_EQ(kept_ids, (std::vector<std::string>{"11:11:11:11:11:11", "33:33:33:33:33:33", "44:44:44:44:44:44",
                                                "55:55:55:55:55:55", "66:66:66:66:66:66"}));
  // Only the model UUID and the model name give an identification. The family's traits alone are
  // remembered with none, and a UUID's case is stored as it was given.
  EXPECT_EQ(known, (std::vector<KnownDevice>{
                       {"11:11:11:11:11:11", kBuds4ProByUuid, {kBuds4ProUuid, kAudioSinkUuid}},
                       {"33:33:33:33:33:33", kBuds2ByName, {}},
                       {"44:44:44:44:44:44", std::nullopt, {"2E73A4AD-332D-41FC-90E2-16BEF06523F2"}},
                       {"55:55:55:55:55:55", std::nullopt, {kUnknownCodeUuid}},
                       {"66:66:66:66:66:66", std::nullopt, {}},
                   }));
}

TEST(Reconcile, AKnownDeviceWithoutTraitsKeepsItsMemory) {
  // The remembered entry both identifies the device and carries its UUIDs.
  std::vector<KnownDevice> known{{"11:11:11:11:11:11", kBuds4ProByUuid, {kBuds4ProUuid, kControlUuid}}};
  const auto before = known;
  const auto kept =
      known_devices::reconcile({paired("11:11:11:11:11:11", "Headphones", false, {kAudioSinkUuid})}, known);

  // The entry is untouched (its UUIDs are not extended by a device that shows no trait) ...
  EXPECT_EQ(known, before);
  // ... while the device is kept and completed from it.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "Headphones");
  // The kept device's own UUIDs come first, followed by the remembered ones it lacked.
  EXPECT_EQ(kept[0].uuids, (std::vector<std::string>{kAudioSinkUuid, kBuds4ProUuid, kControlUuid}));
}

// The name recognition remembered earlier is replaced by the model UUID now shown.
TEST(Reconcile, ANewRecognitionReplacesTheOldAndUuidsMergeBothWays) {
  std::vector<KnownDevice> known{{"33:33:33:33:33:33", kBuds2ByName, {kControlUuid}}};
  const auto kept = known_devices::reconcile(
      {paired("33:33:33:33:33:33", "Ada's Galaxy Buds2", false, {kAudioSinkUuid, kBuds4ProUuid})}, known);

  // The remembered list keeps its old UUIDs first and appends the new ones. The returned device
  // lists its own first and adds the remembered one after them.
  EXPECT_EQ(known,
            (std::vector<KnownDevice>{
                {"33:33:33:33:33:33", kBuds4ProByUuid, {kControlUuid, kAudioSinkUuid, kBuds4ProUuid}}}));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].uuids, (std::vector<std::string>{kAudioSinkUuid, kBuds4ProUuid, kControlUuid}));
}

TEST(Reconcile, TraitsWithoutAModelKeepTheRememberedModel) {
  std::vector<KnownDevice> known{{"44:44:44:44:44:44", kBuds2ByName, {}}};
  (void)known_devices::reconcile({paired("44:44:44:44:44:44", "Galaxy Buds", false, {kControlUuid})}, known);
  // The control UUID shows a trait but names no model, so the remembered identification stays and
  // only the UUIDs grow.
  EXPECT_EQ(known, (std::vector<KnownDevice>{{"44:44:44:44:44:44", kBuds2ByName, {kControlUuid}}}));
}

TEST(Reconcile, DevicesNoLongerPairedAreForgotten) {
  std::vector<KnownDevice> known{
      {"11:11:11:11:11:11", kBuds4ProByUuid, {}},
      {"22:22:22:22:22:22", kBuds2ByName, {}},
      {"33:33:33:33:33:33", std::nullopt, {}},
  };
  const auto kept = known_devices::reconcile(
      {paired("33:33:33:33:33:33", "Speaker", false, {}), paired("11:11:11:11:11:11", "Speaker", false, {})},
      known);
  // The remembered list keeps its own order (11 before 33). The returned devices follow paired
  // order, so 33 comes first.
  EXPECT_EQ(known, (std::vector<KnownDevice>{{"11:11:11:11:11:11", kBuds4ProByUuid, {}},
                                             {"33:33:33:33:33:33", std::nullopt, {}}}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id.text(), "33:33:33:33:33:33");

  // An empty pairing keeps nothing and empties the memory.
  EXPECT_TRUE(known_devices::reconcile({}, known).empty());
  EXPECT_TRUE(known.empty());
}

TEST(Reconcile, IdsMatchByteForByteAndTheFirstOfTwoEntriesIsTheOneUsed) {
  std::vector<KnownDevice> known{
      {"11:11:11:11:11:11", std::nullopt, {"a"}},
      {"11:11:11:11:11:11", kBuds2ByName, {"b"}},
      // Written in lower case: matches no paired id.
      {"aa:aa:aa:aa:aa:aa", kBuds4ProByUuid, {}},
  };
  const auto kept = known_devices::reconcile({paired("11:11:11:11:11:11", "Galaxy Buds", false, {"x"}),
                                              paired("AA:AA:AA:AA:AA:AA", "Headset", false, {})},
                                             known);

  // Only the first of the two entries for one id is updated. The second stays exactly as it was.
  // The lower-case entry matches no paired id and is dropped, while the upper-case device has no
  // trait and no memory, so it is not kept.
  EXPECT_EQ(known, (std::vector<KnownDevice>{{"11:11:11:11:11:11", std::nullopt, {"a", "x"}},
                                             {"11:11:11:11:11:11", kBuds2ByName, {"b"}}}));
  ASSERT_EQ(kept.size(), 1u);
  // The device's own UUID comes first, followed by what the first entry remembered.
  EXPECT_EQ(kept[0].uuids, (std::vector<std::string>{"x", "a"}));
}

// --- The file ------------------------------------------------------------------------------

TEST(KnownDevicesFile, WrittenIndentedWithEveryKey) {
  const std::vector<KnownDevice> devices{
      {"11:11:11:11:11:11", kBuds4ProByUuid, {kBuds4ProUuid}},
      {"22:22:22:22:22:22", std::nullopt, {}},
  };
  // Two-space indentation with every key written. A missing identification is written as null, an
  // empty UUID list as [], and the text has no trailing newline.
  EXPECT_EQ(known_devices::file_text(devices), R"([
  {
    "id": "11:11:11:11:11:11",
    "identification": {
      "model": "buds4Pro",
      "source": "deviceIdUuid"
    },
    "serviceUuids": [
      "d908aab5-7a90-4cbe-8641-86a553db0167"
    ]
  },
  {
    "id": "22:22:22:22:22:22",
    "identification": null,
    "serviceUuids": []
  }
])");
  // An empty list is written on one line.
  EXPECT_EQ(known_devices::file_text({}), "[]");
  // What `file_text` writes reads back as the same list.
  EXPECT_EQ(known_devices::from_text(known_devices::file_text(devices)), devices);

  // The status-based source also survives the round trip.
  const std::vector<KnownDevice> by_status{
      {"33:33:33:33:33:33", Identification{BudsModel::Buds3Fe, IdentificationSource::StatusDeviceId}, {"x"}}};
  EXPECT_EQ(known_devices::from_text(known_devices::file_text(by_status)), by_status);
}

TEST(KnownDevicesFile, ReaderAcceptsMissingOrNullIdentificationAndUnknownKeys) {
  // Keys may come in any order, an unknown key is ignored, and a missing identification reads as
  // null.
  const auto read = known_devices::from_text(
      R"([{"serviceUuids":["a"],"id":"11:11:11:11:11:11","note":1},)"
      R"({"id":"22:22:22:22:22:22","identification":null,"serviceUuids":[]},)"
      R"({"id":"33:33:33:33:33:33","identification":{"source":"name","model":"buds2"},"serviceUuids":[]}])");
  EXPECT_EQ(read, (std::vector<KnownDevice>{{"11:11:11:11:11:11", std::nullopt, {"a"}},
                                            {"22:22:22:22:22:22", std::nullopt, {}},
                                            {"33:33:33:33:33:33", kBuds2ByName, {}}}));
}

TEST(KnownDevicesFile, ReaderRefusals) {
  // Each case is malformed text paired with the start of the error message expected for it.
  const struct {
    const char* text;
    const char* starts_with;
  } cases[] = {
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([{"id":"X"}])", "missing field `serviceUuids`"},
      {R"([{"serviceUuids":[]}])", "missing field `id`"},
      {R"([{"id":"X","serviceUuids":[],"id":"Y"}])", "duplicate field `id`"},
      {R"([{"id":"X","serviceUuids":"a"}])", R"(invalid type: string "a", expected a sequence)"},
      {R"([5])", "invalid type: integer `5`, expected struct KnownDevice"},
      {R"([{"id":"X","serviceUuids":[],"identification":{"model":"buds2"}}])", "missing field `source`"},
      {R"([{"id":"X","serviceUuids":[],"identification":{"model":"buds9","source":"name"}}])",
       "unknown variant `buds9`, expected one of `buds`, `budsPlus`"},
      {R"([{"id":"X","serviceUuids":[],"identification":{"model":"buds2","source":"uuid"}}])",
       "unknown variant `uuid`, expected one of `deviceIdUuid`, `statusDeviceId`, `name`"},
      {R"([{"id":"X","serviceUuids":[],"identification":{"model":7,"source":"name"}}])",
       "invalid type: integer `7`, expected variant identifier"},
      {R"([{"id":"X","serviceUuids":[],"identification":true}])",
       "invalid type: boolean `true`, expected struct Identification"},
      {R"([] [])", "syntax error"},
      {"", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = known_devices::from_text(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_THAT(read.error(), StartsWith(c.starts_with));
    EXPECT_THAT(read.error(), HasSubstr(" at line 1 column "));
  }
}

}  // namespace
}  // namespace buds_service
