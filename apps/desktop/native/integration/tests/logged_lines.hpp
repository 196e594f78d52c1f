/*
 * A log subscriber that keeps each record's message and fields under one mutex, so tests can read
 * them back while other threads log. Two vectors share an index: entry i of fields_ belongs to
 * line i, and on_record appends to both under the same lock, so they always have the same length.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log.hpp"

namespace corvane::testing {

// The messages logged, in order, with their fields.
class LoggedLines final : public runtime::Subscriber {
 public:
  void on_record(const runtime::Record& record) noexcept override {
    const std::lock_guard lock(mutex_);
    // A record without a message is kept as an empty line, so the indexes stay aligned.
    lines_.emplace_back(record.message.value_or(""));
    auto& fields = fields_.emplace_back();
    // emplace keeps the first value when a name repeats in one record.
    for (const auto& field : record.fields) fields.emplace(field.name, field.value);
  }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // The value of one field of each record with this message, in order.
  std::vector<std::string> field_of(const std::string& message, const std::string& field) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> values;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i] != message) continue;
      const auto found = fields_[i].find(field);
      // A matching record without the field gives an empty string, so the result has one entry per
      // matching record.
      values.push_back(found == fields_[i].end() ? std::string() : found->second);
    }
    return values;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::map<std::string, std::string>> fields_;
};

}  // namespace corvane::testing
