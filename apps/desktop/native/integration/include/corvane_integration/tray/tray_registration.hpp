#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/log.hpp"

namespace corvane {

struct TrayRegistrationOptions {
  // The first wait before asking a watcher again; each later one doubles, up to `longest`.
  std::chrono::milliseconds delay{1000};
  std::chrono::milliseconds longest{60000};
  // How long the watcher has to answer one call.
  std::chrono::milliseconds answer{5000};
  // How long one watcher may go without listing the item before that is warned about, once.
  std::chrono::milliseconds warn_after{60000};
  // Checks asked for by connections leaving the bus come at most once in this long: a bus with
  // many short-lived connections would otherwise cost one question each.
  std::chrono::milliseconds merge_leaving{1000};
};

// Where the item stands with the status-notifier watcher.
enum class WatcherState : std::uint8_t {
  // Asked, and no answer yet.
  Asking,
  // No watcher owns the name.
  Absent,
  // It owns the name but did not answer in time: busy, or hung.
  Silent,
  // It answered with an error, as one whose object is not exported yet, or did not list the item.
  NotListed,
  Listed,
};

// Keeps the status-bar item listed by every status-notifier watcher that owns the name: registers
// it under its bus name when a watcher comes, and asks again at growing intervals while that
// watcher does not answer, refuses or does not list it. Lives on the main thread and never waits
// there: every call is asynchronous, and at most one is on its way at a time, so a watcher that
// hangs for a while finds one call waiting for it, not a pile.
class TrayRegistration final : public QObject {
 public:
  // `on_change` runs on this thread whenever the state or the host's presence changes.
  TrayRegistration(QDBusConnection bus, QString item, runtime::Logger log, TrayRegistrationOptions options,
                   std::function<void()> on_change);

  // Registers with whichever watcher owns the name now.
  void start();
  // The name has a new owner, or none (empty).
  void watcher_changed(const QString& owner);
  // A host registered with the watcher: whether it lists the item, and registered again if not.
  void check();
  // A connection left the bus, and so may a host have without its watcher saying so: a check,
  // at once when none was asked for this way within merge_leaving, else merged into one at its end.
  void check_after_leaving();
  // The watcher announced an item: when it is this one, the watcher has taken a registration it
  // had not answered, and the item is checked at once instead of at the next try.
  void item_announced(const QString& item);

  [[nodiscard]] WatcherState state() const { return state_; }
  // Whether the watcher said, when it last listed the item, that a host shows its items.
  [[nodiscard]] bool host() const { return host_; }
  // Why the item is not listed now, for the log, in our own words.
  [[nodiscard]] std::string reason() const;
  // What the watcher's own answer said of it, if anything: quoted, escaped and cut, for a log field.
  [[nodiscard]] std::optional<std::string> peer_error() const;

 private:
  enum class Step : std::uint8_t { Register, Ask };

  void send(Step step);
  void answered(Step step, const QDBusMessage& reply);
  void listed(bool host);
  // `said`: the watcher's own words, if any, kept apart from ours.
  void again(Step step, WatcherState state, std::string why, std::string said = {});
  void set_state(WatcherState state, bool host = false);
  void new_round();

  QDBusConnection bus_;
  QString item_;
  runtime::Logger log_;
  TrayRegistrationOptions options_;
  std::function<void()> on_change_;
  QTimer retry_;
  // What the retry sends.
  Step next_ = Step::Register;
  QTimer warn_;
  // Running for merge_leaving after a check asked for by a connection leaving.
  QTimer leaving_;
  bool left_meanwhile_ = false;
  WatcherState state_ = WatcherState::Asking;
  bool host_ = false;
  std::string why_;
  std::string said_;
  // Of this watcher: calls made, and the next wait.
  int tries_ = 0;
  std::chrono::milliseconds wait_{};
  bool in_flight_ = false;
  // A check asked for while a call was on its way.
  bool recheck_ = false;
  // Tells an answer from an earlier watcher's, which is dropped.
  std::uint64_t round_ = 0;
};

}  // namespace corvane
