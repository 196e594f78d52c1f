#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "corvane_integration/tray/dbus_menu_model.hpp"
#include "corvane_integration/tray/dbus_types.hpp"
#include "corvane_integration/tray/tray_menu.hpp"

namespace corvane {

// The status-bar menu as one object of com.canonical.dbusmenu, for the panel to draw: the model
// and the chosen entries' handler. Main thread.
class DbusMenu final : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  // `on_chosen` runs on this thread with the menu id of a clicked entry, after the click's answer.
  explicit DbusMenu(std::function<void(const std::string&)> on_chosen);

  // Changes the menu in place and tells the hosts: a new layout under each item whose children
  // came, went or moved (another pair's modes or presets), then the properties that changed.
  void update(const std::vector<MenuEntry>& entries);

  [[nodiscard]] const DbusMenuModel& model() const { return model_; }
  // A click on the item `id` of a host's copy.
  void clicked(int id);
  // Answers the call being handled with an InvalidArgs error. QtDBus gives the call's context to
  // the exported object, not to its adaptor.
  void refuse(const QString& why);

 Q_SIGNALS:
  void layout_updated(uint revision, int parent);
  void items_properties_updated(const corvane::DbusMenuItemPropertiesList& updated,
                                const corvane::DbusMenuItemKeysList& removed);

 private:
  DbusMenuModel model_;
  std::function<void(const std::string&)> on_chosen_;
};

// com.canonical.dbusmenu over a DbusMenu.
class DbusMenuAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ text_direction)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ icon_theme_path)

 public:
  explicit DbusMenuAdaptor(DbusMenu& menu);

  [[nodiscard]] uint version() const { return 3; }
  [[nodiscard]] QString text_direction() const { return QStringLiteral("ltr"); }
  [[nodiscard]] QString status() const { return QStringLiteral("normal"); }
  [[nodiscard]] QStringList icon_theme_path() const { return {}; }

 public Q_SLOTS:
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 corvane::DbusMenuLayout& layout);
  corvane::DbusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                         const QStringList& propertyNames);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  QList<int> EventGroup(const corvane::DbusMenuEventList& events);
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

 Q_SIGNALS:
  void ItemsPropertiesUpdated(const corvane::DbusMenuItemPropertiesList& updatedProps,
                              const corvane::DbusMenuItemKeysList& removedProps);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  DbusMenu& menu_;
};

}  // namespace corvane
