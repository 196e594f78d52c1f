#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "corvane_integration/tray/dbus_types.hpp"

namespace corvane::testing {

// A panel's tray as it follows an item's dbusmenu: one GetLayout at the start, then only the
// menu's signals. Both kinds apply ItemsPropertiesUpdated to their copy and fetch anew what is under
// the parent of a LayoutUpdated. One that clears, as hosts on libdbusmenu-qt do, empties that part
// of its copy at once: under the root, an open menu closes.
class DbusMenuHost final : public QObject {
  Q_OBJECT

 public:
  DbusMenuHost(QDBusConnection bus, QString service, bool clears)
      : bus_(std::move(bus)), service_(std::move(service)), clears_(clears) {
    for (const char* member : {"LayoutUpdated", "ItemsPropertiesUpdated"})
      bus_.connect(service_, "/MenuBar", "com.canonical.dbusmenu", member, this,
                   SLOT(received(QDBusMessage)));
    // Subscribed first: no change between the two is missed.
    fetch(0);
  }

  [[nodiscard]] const DbusMenuLayout& copy() const { return copy_; }
  // The parent of each LayoutUpdated, in order.
  [[nodiscard]] const std::vector<int>& layouts() const { return layouts_; }
  [[nodiscard]] int property_updates() const { return property_updates_; }
  [[nodiscard]] bool fetching() const { return fetching_ > 0; }

 private Q_SLOTS:
  void received(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (message.member() == QLatin1String("LayoutUpdated") && arguments.size() == 2) {
      const int parent = arguments.at(1).toInt();
      layouts_.push_back(parent);
      if (DbusMenuLayout* node = find(copy_, parent); clears_ && node != nullptr) node->children.clear();
      fetch(parent);
    } else if (message.member() == QLatin1String("ItemsPropertiesUpdated") && arguments.size() == 2) {
      ++property_updates_;
      for (const DbusMenuItemProperties& item : qdbus_cast<DbusMenuItemPropertiesList>(arguments.at(0))) {
        if (DbusMenuLayout* node = find(copy_, item.id)) node->properties.insert(item.properties);
      }
      for (const DbusMenuItemKeys& item : qdbus_cast<DbusMenuItemKeysList>(arguments.at(1))) {
        if (DbusMenuLayout* node = find(copy_, item.id)) {
          for (const QString& name : item.names) node->properties.remove(name);
        }
      }
    }
  }

 private:
  static DbusMenuLayout* find(DbusMenuLayout& node, int id) {
    if (node.id == id) return &node;
    for (DbusMenuLayout& child : node.children) {
      if (DbusMenuLayout* found = find(child, id)) return found;
    }
    return nullptr;
  }

  // Without blocking: the replies and the signals are taken in the order they come.
  void fetch(int parent) {
    auto call = QDBusMessage::createMethodCall(service_, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    call << parent << -1 << QStringList();
    ++fetching_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, parent](QDBusPendingCallWatcher* done) {
      done->deleteLater();
      --fetching_;
      const QDBusMessage reply = done->reply();
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return;
      const auto fresh = qdbus_cast<DbusMenuLayout>(reply.arguments().at(1));
      if (parent == 0) {
        copy_ = fresh;
      } else if (DbusMenuLayout* node = find(copy_, parent)) {
        *node = fresh;
      } else {
        fetch(0);
      }
    });
  }

  QDBusConnection bus_;
  QString service_;
  bool clears_ = false;
  DbusMenuLayout copy_;
  std::vector<int> layouts_;
  int property_updates_ = 0;
  int fetching_ = 0;
};

}  // namespace corvane::testing
