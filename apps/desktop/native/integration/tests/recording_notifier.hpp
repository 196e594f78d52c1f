#pragma once

#include <mutex>
#include <vector>

#include "corvane_integration/notifications.hpp"

namespace corvane::testing {

// Keeps every notification it is asked to show, from any thread, and reports each shown at once.
class RecordingNotifier final : public Notifier {
 public:
  void show(const NotificationText& text, Done done) override {
    {
      const std::lock_guard lock(mutex_);
      shown_.push_back(text);
    }
    done({});
  }
  std::vector<NotificationText> taken() {
    const std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::vector<NotificationText> shown_;
};

}  // namespace corvane::testing
