#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/log.hpp"

namespace corvane::testing {

// The messages logged, in order.
class LoggedLines final : public runtime::Subscriber {
 public:
  void on_record(const runtime::Record& record) noexcept override {
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(record.message.value_or(""));
  }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace corvane::testing
