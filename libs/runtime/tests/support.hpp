#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace runtime::testing {

// A record as a subscriber saw it, copied out of the call.
struct Captured {
  Level level;
  std::string target;
  std::optional<std::string> message;
  std::vector<std::pair<std::string, std::string>> fields;  // name, value
  std::vector<FieldKind> kinds;
};

class CaptureSubscriber final : public Subscriber {
 public:
  void on_record(const Record& record) noexcept override {
    Captured c{record.level,
               std::string(record.target),
               record.message ? std::optional<std::string>(*record.message) : std::nullopt,
               {},
               {}};
    for (const auto& f : record.fields) {
      c.fields.emplace_back(std::string(f.name), f.value);
      c.kinds.push_back(f.kind);
    }
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(c));
  }

  std::vector<Captured> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Captured> records_;
};

// A logger that keeps every record at every level.
inline std::pair<Logger, std::shared_ptr<CaptureSubscriber>> capturing_logger() {
  Logger logger;
  auto capture = std::make_shared<CaptureSubscriber>();
  logger.add_subscriber(Filter::at_level(Level::Trace), capture);
  return {logger, capture};
}

// Polls `done` until it holds or a generous bound passes; tests stay fast when things work.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace runtime::testing
