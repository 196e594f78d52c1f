/*
 * Redacts address-like text and keeps a bounded ring of redacted log lines, which a
 * DiagnosticsLayer fills from the logger at Debug level and above. A report joins a header with
 * build info, the snapshot as indented JSON (redacted while composing), and the ring's lines,
 * which were already redacted when pushed. A failure to write a log line or the state loses only
 * that part.
 */
#include "buds_service/diagnostics.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "buds_service/snapshot.hpp"

namespace buds_service::diagnostics {
namespace {

// An address run: six pairs and five separators.
constexpr std::size_t kRunLength = 17;
// Each pair starts three characters after the previous one, with the separators between them.
constexpr std::array<std::size_t, 6> kPairOffsets{0, 3, 6, 9, 12, 15};
constexpr std::array<std::size_t, 5> kSeparatorOffsets{2, 5, 8, 11, 14};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_separator(char c) { return c == '-' || c == ':' || c == '_'; }

// The run's characters are all ASCII, and ASCII bytes never occur inside a longer UTF-8 sequence,
// so testing bytes finds exactly the runs that testing characters would.
bool run_starts_at(std::string_view text, std::size_t i) {
  if (i + kRunLength > text.size()) return false;
  // A hex digit just before the run means it is part of a longer hex string, so no run starts
  // here.
  if (i > 0 && is_hex_digit(text[i - 1])) return false;
  // The first separator fixes the kind; a run mixing ':' and '-' is not matched.
  const char separator = text[i + kSeparatorOffsets[0]];
  if (!is_separator(separator)) return false;
  for (const auto offset : kSeparatorOffsets) {
    if (text[i + offset] != separator) return false;
  }
  for (const auto offset : kPairOffsets) {
    if (!is_hex_digit(text[i + offset]) || !is_hex_digit(text[i + offset + 1])) return false;
  }
  return true;
}

std::string compose(std::string_view state, const std::vector<std::string>& lines, const BuildInfo& build) {
  std::string report = "Corvane diagnostics (device addresses redacted)\n";
  fmt::format_to(std::back_inserter(report), "version {} on {} {}\n\n== state ==\n", build.version, build.os,
                 build.arch);
  report += redact_text(state);
  report += "\n\n== log ==\n";
  for (const auto& line : lines) {
    report += line;
    report.push_back('\n');
  }
  return report;
}

}  // namespace

std::string redact_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!run_starts_at(text, i)) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    // For example, "AA:BB:CC:DD:EE:FF" becomes "AA:**:**:**:**:FF": the first and last pairs are
    // kept and the four middle ones are masked.
    const char separator = text[i + kSeparatorOffsets[0]];
    out.append(text.substr(i, 2));
    for (int middle = 0; middle < 4; ++middle) {
      out.push_back(separator);
      out.append("**");
    }
    out.push_back(separator);
    out.append(text.substr(i + kPairOffsets.back(), 2));
    // The whole run is skipped, so masked characters are never tested as the start of another run.
    i += kRunLength;
  }
  return out;
}

struct DiagnosticsBuffer::Ring {
  std::mutex mutex;
  std::deque<std::string> lines;
};

// The ring is held through a shared pointer, so its mutex and lines live as long as any holder of
// that pointer.
DiagnosticsBuffer::DiagnosticsBuffer() : ring_(std::make_shared<Ring>()) {}

void DiagnosticsBuffer::push(std::string_view line) const {
  std::string redacted = redact_text(line);
  std::lock_guard lock(ring_->mutex);
  // At capacity the oldest line is dropped before the new one is added, so the newest lines are
  // always kept.
  if (ring_->lines.size() >= kBufferCapacity) ring_->lines.pop_front();
  ring_->lines.push_back(std::move(redacted));
}

std::vector<std::string> DiagnosticsBuffer::lines() const {
  std::lock_guard lock(ring_->mutex);
  return {ring_->lines.begin(), ring_->lines.end()};
}

std::string format_line(const runtime::Record& record) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(record.time.time_since_epoch()).count();
  // Times before the epoch are printed as 0.
  std::string line =
      fmt::format("{} {} {}:", seconds < 0 ? 0 : seconds, runtime::level_name(record.level), record.target);
  if (record.message) {
    line.push_back(' ');
    line.append(*record.message);
  }
  // Values arrive rendered: text as given, everything else in its debug form.
  for (const auto& field : record.fields) {
    // A field named message is printed bare, without its name.
    if (field.name == "message") {
      fmt::format_to(std::back_inserter(line), " {}", field.value);
    } else {
      fmt::format_to(std::back_inserter(line), " {}={}", field.name, field.value);
    }
  }
  return line;
}

// noexcept because the logger calls it for every record; any exception from formatting or pushing
// is caught below.
void DiagnosticsLayer::on_record(const runtime::Record& record) noexcept {
  try {
    buffer_.push(format_line(record));
  } catch (const std::exception&) {
    // Out of memory while logging: the line is lost, the program goes on.
  }
}

void add_diagnostics_subscriber(const runtime::Logger& logger, DiagnosticsBuffer buffer) {
  logger.add_subscriber(runtime::Filter::at_level(runtime::Level::Debug),
                        std::make_shared<DiagnosticsLayer>(std::move(buffer)));
}

BuildInfo BuildInfo::this_program() {
  // Only the OS and architecture come from build-time macros; the version is left at its default.
  return BuildInfo{.os = CORVANE_TARGET_OS, .arch = CORVANE_TARGET_ARCH};
}

std::string compose_report(const Json& state, const std::vector<std::string>& lines, const BuildInfo& build) {
  return compose(to_indented_text(state), lines, build);
}

std::string compose_report(const Snapshot& snapshot, const DiagnosticsBuffer& buffer,
                           const BuildInfo& build) {
  std::string state;
  // A snapshot that cannot be converted leaves the state text empty rather than failing the
  // report.
  try {
    state = to_indented_text(Json(snapshot));
  } catch (const std::exception&) {
    // A state that cannot be written leaves its section empty; the log still helps.
  }
  return compose(state, buffer.lines(), build);
}

}  // namespace buds_service::diagnostics
