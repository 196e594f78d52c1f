/*
 * Turns failures from the command layer and the Bluetooth layer into a ServiceError. Each
 * ServiceError pairs a kind with a message for the user and, as detail, the source error's own
 * message. Fixed errors cover a missing device, an unopened control channel and an overlapping
 * operation. Bluetooth kinds are converted through a table looked up by the enum's position. A
 * ServiceError serializes as an object with code, message and detail, and streams as its message
 * alone.
 */
#include "buds_service/error.hpp"

#include <ostream>
#include <utility>

#include "buds_bluetooth/error.hpp"
#include "buds_core/commands.hpp"

namespace buds_service {
namespace {

// One row of the Bluetooth table: the service kind and the user message it yields.
struct Conversion {
  ServiceErrorKind kind;
  std::string_view message;
};

// Shared by two consecutive table rows, so two Bluetooth kinds read the same to the user.
constexpr std::string_view kControlChannelUnavailable =
    "The earbuds' control channel is unavailable. Audio may still work.";

// Indexed by BluetoothErrorKind.
constexpr std::array<Conversion, buds_bluetooth::kBluetoothErrorKindCount> kFromBluetooth{{
    {ServiceErrorKind::BluetoothDisabled, "Bluetooth is turned off. Turn it on to use your earbuds."},
    {ServiceErrorKind::PermissionDenied,
     "Bluetooth access was denied. Allow this app to use Bluetooth in your system's privacy settings."},
    {ServiceErrorKind::AdapterUnavailable, "No Bluetooth adapter is available right now."},
    {ServiceErrorKind::DaemonUnavailable, "The system Bluetooth service isn't running."},
    {ServiceErrorKind::DeviceNotFound, "The earbuds were not found."},
    {ServiceErrorKind::NotPaired,
     "These earbuds aren't paired with this computer. Pair them in Bluetooth settings first."},
    {ServiceErrorKind::DeviceBusy,
     "The earbuds didn't respond. They may be in the case, out of range, or in use by another device."},
    {ServiceErrorKind::Timeout, "The connection timed out."},
    {ServiceErrorKind::ControlUnavailable, kControlChannelUnavailable},
    {ServiceErrorKind::ControlUnavailable, kControlChannelUnavailable},
    {ServiceErrorKind::ControlLost, "The connection to the earbuds' controls was lost."},
    {ServiceErrorKind::Unsupported, "This isn't supported on this system."},
    {ServiceErrorKind::Internal, "A Bluetooth error occurred."},
}};

}  // namespace

ServiceError ServiceError::control_not_open() {
  return {ServiceErrorKind::ControlUnavailable, "The earbuds' controls are not connected.", std::nullopt};
}

ServiceError ServiceError::no_device() {
  return {ServiceErrorKind::NoDeviceSelected,
          "No Galaxy Buds selected. Pair your earbuds in Bluetooth settings, then refresh.", std::nullopt};
}

ServiceError ServiceError::busy() {
  return {ServiceErrorKind::Busy, "Another connection operation is still running. Try again in a moment.",
          std::nullopt};
}

// Only Unsupported gets its own wording. OutOfRange breaks out of the switch, as would any kind
// value not listed, and becomes InvalidArgument. Both keep the command error's message as detail.
ServiceError ServiceError::from(const buds_core::CommandError& error) {
  switch (error.kind()) {
    case buds_core::CommandError::Kind::Unsupported:
      return {ServiceErrorKind::Unsupported, "Your earbuds don't support this setting.", error.message()};
    case buds_core::CommandError::Kind::OutOfRange:
      break;
  }
  return {ServiceErrorKind::InvalidArgument, "That value isn't valid for your earbuds.", error.message()};
}

ServiceError ServiceError::from(const buds_bluetooth::BluetoothError& error) {
  // The kind's numeric value is the row index, so the rows must stay in the enum's declaration
  // order.
  const auto index = static_cast<std::size_t>(error.kind());
  // Only a cast can make an unknown kind; it still becomes an error the user can read.
  const Conversion conversion = index < kFromBluetooth.size() ? kFromBluetooth[index] : kFromBluetooth.back();
  // An index past the table uses the last row, Internal with the generic Bluetooth message. The
  // Bluetooth error's own message becomes the detail.
  return {conversion.kind, std::string(conversion.message), error.message()};
}

Json ServiceError::serialize() const { return Json(*this); }

void to_json(Json& json, const ServiceError& error) {
  json = Json::object();
  json["code"] = error.kind;
  json["message"] = error.message;
  // An absent detail is written as null, so the key is always present.
  json["detail"] = or_null(error.detail);
}

// Only the user message is streamed; kind and detail are left out.
std::ostream& operator<<(std::ostream& out, const ServiceError& error) { return out << error.message; }

}  // namespace buds_service
