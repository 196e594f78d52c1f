#include "corvane_integration/tray/dbus_menu.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <set>

namespace corvane {

namespace {

// The unknown ids an answer names: each once, and no more than a host could have had in its copy,
// so that a call naming millions answers in a few bytes.
class IdErrors {
 public:
  void add(int id) {
    if (ids_.size() < kMost && seen_.insert(id).second) ids_.append(id);
  }
  [[nodiscard]] QList<int> ids() const { return ids_; }

 private:
  static constexpr qsizetype kMost = 256;
  std::set<int> seen_;
  QList<int> ids_;
};

}  // namespace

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
  if (auto found = menu_.model().layout(parentId, recursionDepth, PropertyNames(propertyNames))) {
    layout = std::move(*found);
  } else {
    menu_.refuse(QStringLiteral("the menu has no item %1").arg(parentId));
  }
  return menu_.model().revision();
}

DbusMenuItemPropertiesList DbusMenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames) {
  // Each known item once, however often it is named: the answer is bounded by the menu's size.
  DbusMenuItemPropertiesList out;
  const PropertyNames names(propertyNames);
  std::set<int> answered;
  for (const int id : ids) {
    if (answered.contains(id)) continue;
    // The root too: hosts ask for it and warn when it is missing.
    if (auto properties = menu_.model().properties(id, names)) {
      answered.insert(id);
      out.append({id, std::move(*properties)});
    }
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
  // A click on an entry acts once however often a call repeats it.
  IdErrors errors;
  std::set<int> clicked;
  bool known = false;
  for (const DbusMenuEvent& event : events) {
    if (!menu_.model().contains(event.id)) {
      errors.add(event.id);
      continue;
    }
    known = true;
    if (event.event == QLatin1String("clicked") && clicked.insert(event.id).second) menu_.clicked(event.id);
  }
  if (!events.isEmpty() && !known)
    menu_.refuse(QStringLiteral("the menu has none of the items the events name"));
  return errors.ids();
}

// The menu is kept current as the state changes: a host about to show it has nothing to fetch.
bool DbusMenuAdaptor::AboutToShow(int) { return false; }

QList<int> DbusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  IdErrors errors;
  for (const int id : ids) {
    if (!menu_.model().contains(id)) errors.add(id);
  }
  idErrors = errors.ids();
  return {};
}

}  // namespace corvane
