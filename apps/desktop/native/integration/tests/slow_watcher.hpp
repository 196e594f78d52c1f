#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "test_environment.hpp"

namespace corvane::testing {

// A status-notifier watcher that owns its name before its object answers, answers late, hangs or
// never answers at all, with what it has printed (slow_status_notifier_watcher.py).
class SlowWatcher {
 public:
  struct Options {
    // Registrations it refuses (every one, when negative) before it exports its object.
    int refusals = 1;
    // Waits in line for the name and has it handed over from the watcher before without a gap.
    bool queue = false;
    // Answers no call at all, as a hung watcher.
    bool silent = false;
    // Stops once it owns the name, until release(); then takes what was sent to it meanwhile.
    bool hold = false;
    // Answers this many calls to its object, then stops before the next until release().
    int hang_after = -1;
    // Answers every call to its object this late, as a busy one.
    std::chrono::milliseconds lag{0};
    // Its refusals' error name and text, when not the default UnknownObject.
    std::string error{};
    std::string error_text{};
    // Answers this many GetAll calls in the wrong shape first: ai, a{ss}, a{sv} of wrong types.
    int misshapen = 0;
  };

  // Ready once it owns the name or, when it queues, once it waits in line for it.
  static Started<SlowWatcher> start(const std::string& address, Options options) {
    std::vector<std::string> argv{"/usr/bin/python3", CORVANE_TEST_DATA "/slow_status_notifier_watcher.py",
                                  "--refuse", std::to_string(options.refusals)};
    if (options.queue) argv.emplace_back("--queue");
    if (options.silent) argv.emplace_back("--silent");
    if (options.hold) argv.emplace_back("--hold");
    if (options.hang_after >= 0) {
      argv.emplace_back("--hang-after");
      argv.emplace_back(std::to_string(options.hang_after));
    }
    if (options.lag.count() > 0) {
      argv.emplace_back("--lag");
      argv.emplace_back(std::to_string(options.lag.count()));
    }
    if (!options.error.empty()) {
      argv.emplace_back("--error");
      argv.push_back(options.error);
    }
    if (!options.error_text.empty()) {
      argv.emplace_back("--error-text");
      argv.push_back(options.error_text);
    }
    if (options.misshapen > 0) {
      argv.emplace_back("--misshapen");
      argv.emplace_back(std::to_string(options.misshapen));
    }
    auto child = Child::start(argv, {{"DBUS_SESSION_BUS_ADDRESS", address}}, true);
    if (!child) return std::unexpected(child.error());
    SlowWatcher watcher;
    watcher.child_ = std::move(*child);
    if (!watcher.read_until(options.queue ? "queued" : kOwns, std::chrono::seconds(30)))
      return std::unexpected(
          watcher.child_.failure("the slow watcher did not get in line for its name in 30 s"));
    return watcher;
  }

  // Reads what it prints until `line` comes (true) or nothing more comes for `quiet`.
  bool read_until(std::string_view line, std::chrono::milliseconds quiet) {
    while (const auto read = child_.read_line(quiet)) {
      printed_.push_back(*read);
      if (*read == "refused RegisterStatusNotifierItem") ++refused_registrations_;
      if (*read == line) return true;
    }
    return false;
  }

  // A held or hung watcher goes on.
  void release() const { ::kill(child_.pid(), SIGUSR1); }
  // It gives up its name and takes it back at once; prints "restarted" when it has.
  void restart() const { ::kill(child_.pid(), SIGUSR2); }
  [[nodiscard]] pid_t pid() const { return child_.pid(); }

  [[nodiscard]] int refused_registrations() const { return refused_registrations_; }
  // Every line read so far.
  [[nodiscard]] const std::vector<std::string>& printed() const { return printed_; }
  Unavailable failure(const std::string& what) { return child_.failure(what); }

  static constexpr std::string_view kOwns = "owns org.kde.StatusNotifierWatcher";

 private:
  Child child_;
  int refused_registrations_ = 0;
  std::vector<std::string> printed_;
};

}  // namespace corvane::testing
