/*
 * Tests ServiceError: its JSON form with code, message and a nullable detail, its fixed
 * constructors, and its formatting as the message alone. It also checks the mapping from each
 * BluetoothError and CommandError to a kind, a user message and a detail. The detail keeps the
 * source error's own text, while the message is a fixed sentence per kind. A last test checks that
 * every ServiceErrorKind has a wire name that parses back and a debug name that differs only by
 * its capital first letter.
 */
#include "buds_bluetooth/error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "buds_core/commands.hpp"
#include "buds_service/error.hpp"

namespace buds_service {
namespace {

using buds_bluetooth::BluetoothError;

TEST(ServiceErrorJson, NoDeviceHasNullDetail) {
  // A missing detail serializes as JSON null rather than being left out, and to_compact_text
  // writes no spaces between tokens.
  EXPECT_EQ(to_compact_text(ServiceError::no_device().serialize()),
            R"({"code":"noDeviceSelected","message":"No Galaxy Buds selected. Pair your earbuds in )"
            R"(Bluetooth settings, then refresh.","detail":null})");
}

TEST(ServiceErrorJson, BluetoothTimeoutKeepsItsTextAsDetail) {
  // The Bluetooth error's own text becomes the detail; the message comes from the kind.
  EXPECT_EQ(to_compact_text(ServiceError::from(BluetoothError::timeout()).serialize()),
            R"({"code":"timeout","message":"The connection timed out.","detail":"operation timed out"})");
}

TEST(ServiceErrorJson, QuotesAndBackslashesAreEscaped) {
  const ServiceError error{ServiceErrorKind::Internal, R"(say "hi")", R"(C:\path)"};
  const std::string text = to_compact_text(error.serialize());
  // In the JSON text each quote gains a backslash and the backslash is doubled, and parsing that
  // text gives back the original message.
  EXPECT_EQ(text, R"({"code":"internal","message":"say \"hi\"","detail":"C:\\path"})");
  EXPECT_EQ(Json::parse(text)["message"], R"(say "hi")");
}

TEST(ServiceErrorJson, ReplyAndEmbeddedFormAgree) {
  const ServiceError error = ServiceError::from(BluetoothError::device_busy("in case"));
  Json embedded = Json::object();
  // Assigning a ServiceError into a Json gives the same value serialize returns, so a reply and a
  // field embedded in another object carry one form.
  embedded["lastError"] = error;
  EXPECT_EQ(embedded["lastError"], error.serialize());
}

TEST(ServiceErrorConstructors, FixedTexts) {
  // These constructors set a kind and a fixed message, and pass {} as the detail.
  EXPECT_EQ(
      ServiceError::control_not_open(),
      (ServiceError{ServiceErrorKind::ControlUnavailable, "The earbuds' controls are not connected.", {}}));
  EXPECT_EQ(ServiceError::busy(),
            (ServiceError{ServiceErrorKind::Busy,
                          "Another connection operation is still running. Try again in a moment.",
                          {}}));
}

TEST(ServiceErrorText, IsTheMessageAlone) {
  const ServiceError error = ServiceError::from(BluetoothError::control_closed());
  // Formatting a ServiceError yields its message only, with neither code nor detail.
  EXPECT_EQ(fmt::format("{}", error), "The connection to the earbuds' controls was lost.");
  EXPECT_EQ(fmt::format("failed: {}", ServiceError::busy()),
            "failed: Another connection operation is still running. Try again in a moment.");
}

// One expected mapping: the source error, and the kind, wire code, user message and detail it must
// produce.
struct BluetoothCase {
  BluetoothError error;
  ServiceErrorKind kind;
  const char* code;
  const char* message;
  const char* detail;
};

TEST(ServiceErrorFromBluetooth, EveryVariant) {
  // A missing control service and an unavailable channel both map to ControlUnavailable with this
  // message, while their details differ.
  constexpr const char* kControl = "The earbuds' control channel is unavailable. Audio may still work.";
  const BluetoothCase cases[] = {
      {BluetoothError::powered_off(), ServiceErrorKind::BluetoothDisabled, "bluetoothDisabled",
       "Bluetooth is turned off. Turn it on to use your earbuds.", "Bluetooth is turned off"},
      {BluetoothError::permission_denied(), ServiceErrorKind::PermissionDenied, "permissionDenied",
       "Bluetooth access was denied. Allow this app to use Bluetooth in your system's privacy settings.",
       "Bluetooth permission denied"},
      {BluetoothError::adapter_unavailable("no radio"), ServiceErrorKind::AdapterUnavailable,
       "adapterUnavailable", "No Bluetooth adapter is available right now.",
       "no Bluetooth adapter available: no radio"},
      {BluetoothError::service_unavailable("bluetoothd"), ServiceErrorKind::DaemonUnavailable,
       "daemonUnavailable", "The system Bluetooth service isn't running.",
       "the Bluetooth service is not running: bluetoothd"},
      {BluetoothError::device_not_found(), ServiceErrorKind::DeviceNotFound, "deviceNotFound",
       "The earbuds were not found.", "device not found"},
      {BluetoothError::not_paired(), ServiceErrorKind::NotPaired, "notPaired",
       "These earbuds aren't paired with this computer. Pair them in Bluetooth settings first.",
       "device is not paired with this computer"},
      {BluetoothError::device_busy("page timeout"), ServiceErrorKind::DeviceBusy, "deviceBusy",
       "The earbuds didn't respond. They may be in the case, out of range, or in use by another device.",
       "device is busy or connected elsewhere: page timeout"},
      {BluetoothError::timeout(), ServiceErrorKind::Timeout, "timeout", "The connection timed out.",
       "operation timed out"},
      {BluetoothError::service_not_found(), ServiceErrorKind::ControlUnavailable, "controlUnavailable",
       kControl, "control service not found on the device"},
      {BluetoothError::control_unavailable("refused"), ServiceErrorKind::ControlUnavailable,
       "controlUnavailable", kControl, "control channel unavailable: refused"},
      {BluetoothError::control_closed(), ServiceErrorKind::ControlLost, "controlLost",
       "The connection to the earbuds' controls was lost.", "control channel closed"},
      {BluetoothError::unsupported("link control"), ServiceErrorKind::Unsupported, "unsupported",
       "This isn't supported on this system.", "not supported on this platform: link control"},
      {BluetoothError::platform("IOReturn 0x000002BC"), ServiceErrorKind::Internal, "internal",
       "A Bluetooth error occurred.", "Bluetooth error: IOReturn 0x000002BC"},
  };
  // The table must hold one case per Bluetooth error kind, so adding a kind fails here until a
  // case is written for it.
  ASSERT_EQ(std::size(cases), buds_bluetooth::kBluetoothErrorKindCount);
  for (const auto& c : cases) {
    // The detail labels the failing case in the output.
    SCOPED_TRACE(c.detail);
    const ServiceError error = ServiceError::from(c.error);
    // Errors built with an argument append it after a colon in the detail, as no radio and page
    // timeout show.
    EXPECT_EQ(error, (ServiceError{c.kind, c.message, c.detail}));
    const Json json = error.serialize();
    EXPECT_EQ(json["code"], c.code);
    EXPECT_EQ(json["detail"], c.detail);
  }
}

TEST(ServiceErrorFromCommand, UnsupportedFeatureAndOutOfRange) {
  // An unsupported feature becomes Unsupported with the feature's name in the detail. An
  // out-of-range value becomes InvalidArgument, naming the value's label.
  EXPECT_EQ(ServiceError::from(buds_core::CommandError::unsupported(buds_core::Feature::AncLevel)),
            (ServiceError{ServiceErrorKind::Unsupported, "Your earbuds don't support this setting.",
                          "this model does not support AncLevel"}));
  EXPECT_EQ(ServiceError::from(buds_core::CommandError::out_of_range("ANC level")),
            (ServiceError{ServiceErrorKind::InvalidArgument, "That value isn't valid for your earbuds.",
                          "value out of range for ANC level"}));
}

TEST(ServiceErrorKindNames, WireAndDebugNamesRoundTrip) {
  for (const auto kind : buds_core::all_values<ServiceErrorKind>()) {
    const auto wire = wire_name(kind);
    const auto debug = debug_name(kind);
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(buds_core::from_wire_name<ServiceErrorKind>(wire), kind);
    // The debug name is the wire name with its first letter raised.
    EXPECT_EQ(debug.substr(1), wire.substr(1));
    // Subtracting 'a' and adding 'A' turns a lowercase ASCII letter into its capital. So the wire
    // name must start lowercase and the debug name with the capital, as c becomes C in controlLost
    // and ControlLost.
    EXPECT_EQ(debug[0], wire[0] - 'a' + 'A');
  }
  // Pins the kind count at 19, so adding a kind also requires updating this number.
  EXPECT_EQ(buds_core::enum_count<ServiceErrorKind>, 19U);
  EXPECT_EQ(wire_name(ServiceErrorKind::ControlLost), "controlLost");
  EXPECT_EQ(debug_name(ServiceErrorKind::ControlLost), "ControlLost");
}

}  // namespace
}  // namespace buds_service
