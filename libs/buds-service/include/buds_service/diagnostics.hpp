#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buds_service/json.hpp"
#include "runtime/log.hpp"

namespace buds_service {
struct Snapshot;
}

// The recent log kept in memory for the diagnostics report, with device addresses redacted.
namespace buds_service::diagnostics {

// Every run of six hex-digit pairs joined by one and the same "-", ":" or "_", not directly after
// a hex digit, keeps its first and last pair and its separators: AA:**:**:**:**:FF.
[[nodiscard]] std::string redact_text(std::string_view text);

inline constexpr std::size_t kBufferCapacity = 1000;

// The last 1000 log lines, oldest first, each redacted as it enters. A shared handle: copies hold
// the same lines. Safe to use from any thread.
class DiagnosticsBuffer {
 public:
  DiagnosticsBuffer();

  // Redacts the line (outside the lock) and appends it, dropping the oldest line when full.
  void push(std::string_view line) const;
  // A copy of the lines, oldest first.
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  struct Ring;
  std::shared_ptr<Ring> ring_;
};

// The diagnostics line of one record, unredacted: Unix seconds (0 before 1970), level, target and
// ":", then " message" and " name=value" per field, text values without quotes.
[[nodiscard]] std::string format_line(const runtime::Record& record);

// The log layer that feeds the buffer: every record it is given becomes one line.
class DiagnosticsLayer final : public runtime::Subscriber {
 public:
  explicit DiagnosticsLayer(DiagnosticsBuffer buffer) : buffer_(std::move(buffer)) {}

  void on_record(const runtime::Record& record) noexcept override;

 private:
  DiagnosticsBuffer buffer_;
};

// Adds the layer to `logger` with its own filter, DEBUG and above from every target, whatever
// the console shows.
void add_diagnostics_subscriber(const runtime::Logger& logger, DiagnosticsBuffer buffer);

// What the report says the program is: its version, and the operating system and processor it was
// built for.
struct BuildInfo {
  std::string version = "0.1.0";
  std::string os;
  std::string arch;

  // This program's, the system and processor taken from the build's target ("linux", "x86_64").
  [[nodiscard]] static BuildInfo this_program();
};

// The report: a header, the state as indented JSON (redacted), then the log lines.
[[nodiscard]] std::string compose_report(const Json& state, const std::vector<std::string>& lines,
                                         const BuildInfo& build = BuildInfo::this_program());
// The same with the state taken from a snapshot.
[[nodiscard]] std::string compose_report(const Snapshot& snapshot, const DiagnosticsBuffer& buffer,
                                         const BuildInfo& build = BuildInfo::this_program());

}  // namespace buds_service::diagnostics
