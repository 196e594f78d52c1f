#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/log.hpp"

namespace corvane {

struct TrayRegistrationOptions {
  // How long after a watcher or host appears, after each new registration and after each question
  // left unanswered, the watcher is asked for its items.
  std::chrono::milliseconds delay{1000};
  // New registrations, and questions left unanswered, at most each until the next watcher or host
  // appears.
  int attempts = 5;
  // How long the watcher has to answer a question, this one's or whether a host is registered.
  std::chrono::milliseconds answer{5000};
};

// The unique bus names of this process's status-bar items. Qt exports each item on a connection of
// its own, named org.kde.StatusNotifierItem-{pid}-{n} as it counts the items it makes (some only to
// ask whether a tray exists), and registers it with the watcher under that connection's unique
// name: the program and the bus see that name alike, inside a process-id namespace too.
[[nodiscard]] QStringList tray_item_bus_names();

// Keeps the status-bar item listed by the status-notifier watcher. Qt registers the item once when
// a watcher's name appears, and never again: a watcher that owns its name a moment before its
// object answers refuses that one call, and one that takes the name over from another is not
// asked at all. The item is registered again under its own bus name, so it stays the one item a
// running host shows. Lives on the main thread and never waits there for the watcher: a watcher
// that does not answer is asked again later, and nothing is registered meanwhile; once the bound
// is reached, one registration is left for it to take when it answers again.
class TrayRegistration final : public QObject {
 public:
  TrayRegistration(QDBusConnection bus, runtime::Logger log, TrayRegistrationOptions options);

  // Asks the watcher, after the delay, whether it lists the item, and registers the item anew
  // while it does not, up to the bound. Starts over when a check is under way.
  void check();

 private:
  void ask();
  void answered(const QDBusMessage& reply);
  void listed();
  void not_listed(const std::string& why);
  void unanswered(const std::string& why);
  // Sends the watcher the item's bus name without waiting; false when the item is not on the bus.
  bool register_item(const std::string& why);
  [[nodiscard]] int answer_ms() const { return static_cast<int>(options_.answer.count()); }

  QDBusConnection bus_;
  runtime::Logger log_;
  TrayRegistrationOptions options_;
  QTimer timer_;
  // In this round.
  int registrations_ = 0;
  int unanswered_ = 0;
  // Tells an answer to an earlier round, which is dropped.
  std::uint64_t round_ = 0;
};

}  // namespace corvane
