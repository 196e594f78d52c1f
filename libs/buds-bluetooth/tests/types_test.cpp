/*
 * Checks the display and JSON forms of the Bluetooth types. One table holds a case for every error
 * kind in enum order and asserts that the kind's index, its message and its fmt output all agree.
 * A further case shows that a detail containing format braces is copied into the message as it
 * stands. The JSON tests dump through nlohmann::ordered_json, so the comparisons cover key order
 * as well as the values.
 */
#include "buds_bluetooth/types.hpp"

#include <gtest/gtest.h>

#include "buds_bluetooth/error.hpp"

namespace buds_bluetooth {
namespace {

TEST(BluetoothError, DisplayTextsInVariantOrder) {
  struct Case {
    BluetoothError error;
    BluetoothErrorKind kind;
    const char* text;
  };
  // The cases must follow the enum's order, because the loop compares each case's position with
  // the numeric value of its kind.
  const Case cases[] = {
      {BluetoothError::powered_off(), BluetoothErrorKind::PoweredOff, "Bluetooth is turned off"},
      {BluetoothError::permission_denied(), BluetoothErrorKind::PermissionDenied,
       "Bluetooth permission denied"},
      {BluetoothError::adapter_unavailable("Bluetooth is not ready"), BluetoothErrorKind::AdapterUnavailable,
       "no Bluetooth adapter available: Bluetooth is not ready"},
      {BluetoothError::service_unavailable("x"), BluetoothErrorKind::ServiceUnavailable,
       "the Bluetooth service is not running: x"},
      {BluetoothError::device_not_found(), BluetoothErrorKind::DeviceNotFound, "device not found"},
      {BluetoothError::not_paired(), BluetoothErrorKind::NotPaired,
       "device is not paired with this computer"},
      {BluetoothError::device_busy("d"), BluetoothErrorKind::DeviceBusy,
       "device is busy or connected elsewhere: d"},
      {BluetoothError::timeout(), BluetoothErrorKind::Timeout, "operation timed out"},
      {BluetoothError::service_not_found(), BluetoothErrorKind::ServiceNotFound,
       "control service not found on the device"},
      {BluetoothError::control_unavailable("RFCOMM open failed"), BluetoothErrorKind::ControlUnavailable,
       "control channel unavailable: RFCOMM open failed"},
      {BluetoothError::control_closed(), BluetoothErrorKind::ControlClosed, "control channel closed"},
      {BluetoothError::unsupported("u"), BluetoothErrorKind::Unsupported,
       "not supported on this platform: u"},
      {BluetoothError::platform("RFCOMM write failed"), BluetoothErrorKind::Platform,
       "Bluetooth error: RFCOMM write failed"},
  };
  // Adding a kind without adding a case here breaks the build, so every kind keeps a tested
  // message.
  static_assert(std::size(cases) == kBluetoothErrorKindCount);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // With 13 cases, the ControlClosed case at index 10 must have a kind whose numeric value is
    // 10.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
    EXPECT_EQ(cases[i].error.kind(), cases[i].kind);
    EXPECT_EQ(cases[i].error.message(), cases[i].text);
    // fmt formatting of an error must give exactly the text that message() returns.
    EXPECT_EQ(fmt::format("{}", cases[i].error), cases[i].text);
  }
  // debug_name gives the enumerator's own name, unlike message(), which gives the display text.
  EXPECT_EQ(debug_name(BluetoothErrorKind::ControlClosed), "ControlClosed");
}

TEST(BluetoothError, DetailIsSplicedNotFormatted) {
  // The braces and the "at 3" come through literally, which shows that the detail is appended as
  // text and never used as a format string.
  EXPECT_EQ(BluetoothError::platform("device list: {} at 3").message(),
            "Bluetooth error: device list: {} at 3");
}

TEST(AdapterStateJson, TaggedByState) {
  // ordered_json keeps keys in insertion order, so comparing the dumped strings checks key order
  // as well as the values.
  EXPECT_EQ(nlohmann::ordered_json(AdapterState::powered_on()).dump(), R"({"state":"poweredOn"})");
  EXPECT_EQ(nlohmann::ordered_json(AdapterState::powered_off()).dump(), R"({"state":"poweredOff"})");
  EXPECT_EQ(nlohmann::ordered_json(AdapterState::unauthorized()).dump(), R"({"state":"unauthorized"})");
  EXPECT_EQ(nlohmann::ordered_json(AdapterState::unknown()).dump(), R"({"state":"unknown"})");
  // Only the unavailable state adds a second key, "detail", placed after "state".
  EXPECT_EQ(nlohmann::ordered_json(AdapterState::unavailable("Bluetooth is restarting")).dump(),
            R"({"state":"unavailable","detail":"Bluetooth is restarting"})");
  // The detail takes part in equality, so two unavailable states with different details compare
  // unequal.
  EXPECT_NE(AdapterState::unavailable("a"), AdapterState::unavailable("b"));
}

TEST(BluetoothCapabilitiesJson, KeysInDeclarationOrderNotesLast) {
  // The four booleans are given positionally, in the same order as the JSON keys, and the notes
  // array comes out last.
  const BluetoothCapabilities caps{true, false, true, false, {"one", "two"}};
  EXPECT_EQ(nlohmann::ordered_json(caps).dump(),
            R"({"canConnectLink":true,"canDisconnectLink":false,"canOpenControl":true,)"
            R"("linkStatusReliable":false,"notes":["one","two"]})");
}

}  // namespace
}  // namespace buds_bluetooth
