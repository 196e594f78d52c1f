#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>

namespace corvane::testing {

// Counts, by name, the signals that one object of a D-Bus peer sends, as the event loop receives
// them.
class DbusSignalCounter final : public QObject {
  Q_OBJECT

 public:
  DbusSignalCounter(QDBusConnection bus, const QString& service, const QString& path,
                    const QString& interface, const QStringList& members) {
    for (const QString& member : members) {
      counts_[member] = 0;
      bus.connect(service, path, interface, member, this, SLOT(received(QDBusMessage)));
    }
  }

  [[nodiscard]] int count(const QString& member) const {
    const auto found = counts_.find(member);
    return found == counts_.end() ? 0 : found->second;
  }

 private Q_SLOTS:
  void received(const QDBusMessage& message) { ++counts_[message.member()]; }

 private:
  std::map<QString, int> counts_;
};

}  // namespace corvane::testing
