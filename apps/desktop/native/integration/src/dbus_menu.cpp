#include "corvane_integration/dbus_menu.hpp"

#include <QDBusConnection>
#include <QDBusMessage>

namespace corvane {

DbusMenu::DbusMenu(std::function<void(const std::string&)> on_chosen) : on_chosen_(std::move(on_chosen)) {}

void DbusMenu::update(const std::vector<MenuEntry>& entries) {
  DbusMenuModel::Change change = model_.update(entries);
  for (const int parent : change.layouts) Q_EMIT layout_updated(model_.revision(), parent);
  if (!change.properties.isEmpty()) Q_EMIT items_properties_updated(change.properties, {});
}

void DbusMenu::clicked(int id) {
  const auto menu_id = model_.clicked(id);
  if (!menu_id || !on_chosen_) return;
  // After the host has its answer: the entry may end the program or open a window.
  QMetaObject::invokeMethod(
      this, [this, chosen = *menu_id] { on_chosen_(chosen); }, Qt::QueuedConnection);
}

DbusMenuAdaptor::DbusMenuAdaptor(DbusMenu& menu) : QDBusAbstractAdaptor(&menu), menu_(menu) {
  QObject::connect(&menu, &DbusMenu::layout_updated, this, &DbusMenuAdaptor::LayoutUpdated);
  QObject::connect(&menu, &DbusMenu::items_properties_updated, this,
                   &DbusMenuAdaptor::ItemsPropertiesUpdated);
}

void DbusMenu::refuse(const QString& why) {
  if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, why);
}

uint DbusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DbusMenuLayout& layout) {
  if (auto found = menu_.model().layout(parentId, recursionDepth, propertyNames)) {
    layout = std::move(*found);
  } else {
    menu_.refuse(QStringLiteral("the menu has no item %1").arg(parentId));
  }
  return menu_.model().revision();
}

DbusMenuItemPropertiesList DbusMenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames) {
  DbusMenuItemPropertiesList out;
  for (const int id : ids) {
    // The root too: hosts ask for it and warn when it is missing.
    if (auto properties = menu_.model().properties(id, propertyNames))
      out.append({id, std::move(*properties)});
  }
  return out;
}

QDBusVariant DbusMenuAdaptor::GetProperty(int id, const QString& name) {
  const auto properties = menu_.model().properties(id, {name});
  if (!properties || !properties->contains(name)) {
    menu_.refuse(QStringLiteral("the menu has no item %1 with a property %2").arg(id).arg(name));
    return QDBusVariant(QVariant(0));
  }
  return QDBusVariant(properties->value(name));
}

void DbusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  // An id the host's copy still holds after the entry went is a click on nothing.
  if (eventId == QLatin1String("clicked")) menu_.clicked(id);
}

QList<int> DbusMenuAdaptor::EventGroup(const DbusMenuEventList& events) {
  QList<int> errors;
  for (const DbusMenuEvent& event : events) {
    if (!menu_.model().contains(event.id)) {
      errors.append(event.id);
    } else if (event.event == QLatin1String("clicked")) {
      menu_.clicked(event.id);
    }
  }
  return errors;
}

// The menu is kept current as the state changes: a host about to show it has nothing to fetch.
bool DbusMenuAdaptor::AboutToShow(int) { return false; }

QList<int> DbusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  for (const int id : ids) {
    if (!menu_.model().contains(id)) idErrors.append(id);
  }
  return {};
}

}  // namespace corvane
