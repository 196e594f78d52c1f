/*
 * Checks that values passed as log fields are written by their debug names. A Capture subscriber
 * at Trace level turns each record into its message followed by " name=value" pairs, and the test
 * compares the three lines from one warning and two info calls. Enumerations print as bare names,
 * an optional prints as Some(...), and an error passed as a field prints as its user message.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "buds_bluetooth/error.hpp"
#include "buds_core/types.hpp"
#include "buds_service/error.hpp"
#include "buds_service/events.hpp"
#include "buds_service/status.hpp"
#include "runtime/log.hpp"

namespace buds_service {
namespace {

// Keeps the fields of every record as name=value texts.
class Capture final : public runtime::Subscriber {
 public:
  // The lock orders concurrent records against each other and against lines(), so each line is
  // appended whole.
  void on_record(const runtime::Record& record) noexcept override {
    const std::lock_guard lock(mutex_);
    // A record without a message starts with an empty text, so its line then begins with the space
    // before the first field.
    std::string line(record.message.value_or(""));
    for (const auto& field : record.fields) line += fmt::format(" {}={}", field.name, field.value);
    lines_.push_back(std::move(line));
  }
  // Returns a copy taken under the lock, so the caller can look at it while further records
  // arrive.
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Mutable so that the const lines() can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(LogFields, EnumerationsPrintTheirDebugNames) {
  runtime::Logger logger;
  auto capture = std::make_shared<Capture>();
  // Subscribed at Trace so that neither the warning nor the two info records are filtered out
  // before they reach the capture.
  logger.add_subscriber(runtime::Filter::at_level(runtime::Level::Trace), capture);

  const ServiceError error = ServiceError::from(buds_bluetooth::BluetoothError::control_closed());
  logger.warn("buds_service::service", error.message, runtime::field("code", error.kind),
              runtime::field("detail", error.detail));
  logger.info("buds_service::service", "state", runtime::field("link", LinkState::Connected),
              runtime::field("operation", std::optional<Operation>(Operation::ReleasingToPhone)),
              runtime::field("suppression", Suppression::ManualDisconnect),
              runtime::field("control", ControlStatus(ControlStatus::Open{}).kind()),
              runtime::field("event", AppEventKind::DeviceStateChanged),
              runtime::field("part", BatteryPart::Case),
              runtime::field("model", buds_core::BudsModel::Buds4));
  logger.info("buds_service::service", "failed", runtime::field("error", ServiceError::busy()));

  const auto lines = capture->lines();
  // One line per logging call: a missing or extra line would shift every comparison below.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0],
            "The connection to the earbuds' controls was lost. code=ControlLost "
            "detail=Some(\"control channel closed\")");
  EXPECT_EQ(lines[1],
            "state link=Connected operation=Some(ReleasingToPhone) suppression=ManualDisconnect "
            "control=Open event=DeviceStateChanged part=Case model=Buds4");
  // An error in a field is written as its message.
  EXPECT_EQ(lines[2], "failed error=Another connection operation is still running. Try again in a moment.");
}

}  // namespace
}  // namespace buds_service
