#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/log.hpp"

namespace corvane {

struct TrayRegistrationOptions {
  // How long after a watcher or host appears, and after each new registration, the watcher is
  // asked for its items.
  std::chrono::milliseconds delay{1000};
  // New registrations, at most, until the next watcher or host appears.
  int attempts = 5;
};

// Keeps the status-bar item listed by the status-notifier watcher. Qt registers the item once when
// a watcher's name appears, and never again: a watcher that owns its name a moment before its
// object answers refuses that one call, and one that takes the name over from another is not
// asked at all. Lives on the main thread and never waits there for the watcher.
//
// An item once listed is registered again under the bus name it was listed by: it stays the one
// item a running host already shows. Only an item never listed yet is put back on the bus anew
// (`reregister`), under a new name.
class TrayRegistration final : public QObject {
 public:
  // `reregister` puts the item back on the bus, which registers it with the watcher.
  TrayRegistration(QDBusConnection bus, std::function<void()> reregister, runtime::Logger log,
                   TrayRegistrationOptions options);

  // Asks the watcher, after the delay, whether it lists the item, and registers the item anew
  // while it does not, up to the bound. Starts over when a check is under way.
  void check();

 private:
  // One round's question of the bus, which process each listed item belongs to.
  struct Lookup {
    int left = 0;
    QString ours;
  };

  void ask();
  void listed_items(const QDBusMessage& reply);
  void listed();
  void not_listed(const std::string& why);

  QDBusConnection bus_;
  std::function<void()> reregister_;
  runtime::Logger log_;
  TrayRegistrationOptions options_;
  QTimer timer_;
  // New registrations in this round.
  int registrations_ = 0;
  // Tells an answer to an earlier round, which is dropped.
  std::uint64_t round_ = 0;
  // The bus name the item was last listed by; empty until it is.
  QString item_name_;
};

// Hiding the icon takes the item off the bus; showing it puts it back with its icon, tooltip and
// menu, and registers it with the watcher.
void reregister_tray_icon(QSystemTrayIcon& icon);

}  // namespace corvane
