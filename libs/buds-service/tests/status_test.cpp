/*
 * Checks how the control status variant and the link, operation and suppression enums are written
 * to JSON and named. `ControlStatus` holds one alternative in `value` and reports it through
 * `kind()`. Its JSON is an object tagged by `state`, with any reason or nested error alongside.
 * The enums are written as bare lowerCamel strings and read back case-sensitively by
 * `from_wire_name`.
 */
#include "buds_service/status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace buds_service {
namespace {

// A default `ControlStatus` is `closed`. A `Failed` status nests the whole error object, and a
// missing detail is written as `null` rather than being dropped.
TEST(ControlStatusJson, EveryState) {
  const std::pair<ControlStatus, const char*> cases[] = {
      {ControlStatus{}, R"({"state":"closed"})"},
      {ControlStatus::Opening{}, R"({"state":"opening"})"},
      {ControlStatus::Synchronizing{}, R"({"state":"synchronizing"})"},
      {ControlStatus::Open{}, R"({"state":"open"})"},
      {ControlStatus::Unsupported{"This model offers connection management only."},
       R"({"state":"unsupported","reason":"This model offers connection management only."})"},
      {ControlStatus::Failed{ServiceError::control_not_open()},
       R"({"state":"failed","error":{"code":"controlUnavailable",)"
       R"("message":"The earbuds' controls are not connected.","detail":null}})"},
      {ControlStatus::Failed{
           ServiceError{ServiceErrorKind::Timeout, "The connection timed out.", "operation timed out"}},
       R"({"state":"failed","error":{"code":"timeout","message":"The connection timed out.",)"
       R"("detail":"operation timed out"}})"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(to_compact_text(Json(status)), text);
  }
}

// `std::get` works on `value` because it is a variant, and `kind()` mirrors which alternative is
// held. Two `Failed` statuses compare unequal when their errors differ.
TEST(ControlStatusValue, FailedCarriesTheWholeError) {
  const ServiceError error{ServiceErrorKind::ControlLost, "lost", "control channel closed"};
  const ControlStatus status = ControlStatus::Failed{error};
  EXPECT_EQ(status.kind(), ControlStatusKind::Failed);
  EXPECT_EQ(std::get<ControlStatus::Failed>(status.value).error, error);
  EXPECT_NE(status, ControlStatus(ControlStatus::Failed{ServiceError::busy()}));
  EXPECT_EQ(ControlStatus{}.kind(), ControlStatusKind::Closed);
}

// Each enum value becomes a plain JSON string, not an object, with a lowerCamel form of the
// enumerator name.
TEST(StatusEnumsJson, WireNamesAsBareStrings) {
  const std::pair<Json, const char*> cases[] = {
      {Json(LinkState::Unknown), R"("unknown")"},
      {Json(LinkState::Disconnected), R"("disconnected")"},
      {Json(LinkState::Connecting), R"("connecting")"},
      {Json(LinkState::Connected), R"("connected")"},
      {Json(LinkState::Disconnecting), R"("disconnecting")"},
      {Json(Operation::Refreshing), R"("refreshing")"},
      {Json(Operation::ConnectingToComputer), R"("connectingToComputer")"},
      {Json(Operation::ReleasingToPhone), R"("releasingToPhone")"},
      {Json(Operation::OpeningControl), R"("openingControl")"},
      {Json(Suppression::ReleasedToPhone), R"("releasedToPhone")"},
      {Json(Suppression::ManualDisconnect), R"("manualDisconnect")"},
      {Json(Suppression::RetriesExhausted), R"("retriesExhausted")"},
  };
  for (const auto& [json, text] : cases) {
    EXPECT_EQ(to_compact_text(json), text);
  }
}

TEST(StatusEnumsNames, RefreshingIsReadableFromTheWire) {
  EXPECT_EQ(buds_core::from_wire_name<Operation>("refreshing"), Operation::Refreshing);
  // Wire names are matched exactly, so the capitalized `Connected` is rejected. `debug_name`, by
  // contrast, gives the PascalCase enumerator name.
  EXPECT_EQ(buds_core::from_wire_name<LinkState>("Connected"), std::nullopt);
  EXPECT_EQ(debug_name(LinkState::Disconnecting), "Disconnecting");
  EXPECT_EQ(debug_name(Suppression::RetriesExhausted), "RetriesExhausted");
  EXPECT_EQ(debug_name(Operation::OpeningControl), "OpeningControl");
  EXPECT_EQ(debug_name(ControlStatusKind::Synchronizing), "Synchronizing");
}

}  // namespace
}  // namespace buds_service
