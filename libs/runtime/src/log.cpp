/*
 * Fan-out logger: subscribers and their filters live in an immutable list that add_subscriber
 * replaces whole under a mutex. enabled and dispatch take a snapshot and test the filters without
 * the lock. A shared max_level lets enabled reject records with one atomic load.
 */
#include "runtime/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace runtime {
namespace detail {

struct LoggerCore {
  struct Entry {
    Filter filter;
    std::shared_ptr<Subscriber> subscriber;
  };
  using Entries = std::vector<Entry>;

  // Most verbose level any subscriber may take; -1 with none. Lets filtered records out early.
  std::atomic<int> max_level{-1};
  mutable std::mutex mutex;
  // Never changed in place: a snapshot keeps its own list alive, so a subscriber may be added
  // while a dispatch runs.
  std::shared_ptr<const Entries> entries = std::make_shared<const Entries>();

  std::shared_ptr<const Entries> snapshot() const {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// 1 prints as "1" and becomes "1.0"; "1e+20", "nan" and "inf" already hold an e or n and are kept.
std::string float_debug(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace detail

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

Logger::Logger() : core_(std::make_shared<detail::LoggerCore>()) {}

void Logger::add_subscriber(Filter filter, std::shared_ptr<Subscriber> subscriber) const {
  const std::optional<Level> max = filter.max_level();
  std::lock_guard lock(core_->mutex);
  auto entries = std::make_shared<detail::LoggerCore::Entries>(*core_->entries);
  entries->push_back({std::move(filter), std::move(subscriber)});
  core_->entries = std::move(entries);
  // max_level only rises; a filter whose directives are all off leaves it unchanged.
  if (max) {
    const int level = static_cast<int>(*max);
    if (level > core_->max_level.load(std::memory_order_relaxed)) {
      core_->max_level.store(level, std::memory_order_relaxed);
    }
  }
}

bool Logger::enabled(Level level, std::string_view target) const noexcept {
  if (static_cast<int>(level) > core_->max_level.load(std::memory_order_relaxed)) return false;
  const auto entries = core_->snapshot();
  return std::any_of(entries->begin(), entries->end(),
                     [&](const auto& entry) { return entry.filter.enabled(level, target); });
}

void Logger::dispatch(const Record& record) const {
  const auto entries = core_->snapshot();
  for (const auto& entry : *entries) {
    if (entry.filter.enabled(record.level, record.target)) entry.subscriber->on_record(record);
  }
}

}  // namespace runtime
