#include "corvane_integration/tray_qmenu.hpp"

#include <QAction>
#include <algorithm>

namespace corvane {

namespace {

// What identifies an action across updates: its kind and id, and for a separator the id of the
// entry it stands before (the menu's separators each precede a fixed item).
constexpr const char* kMenuKeyProperty = "corvaneMenuKey";

using OnChosen = std::function<void(const std::string&)>;

QString label(const std::string& text, MenuLabels labels) {
  return QString::fromStdString(labels == MenuLabels::Exported ? escape_exported_menu_label(text)
                                                               : escape_menu_label(text));
}

std::vector<QString> entry_keys(const std::vector<MenuEntry>& entries) {
  std::vector<QString> keys(entries.size());
  QString next = QStringLiteral("end");
  for (std::size_t i = entries.size(); i-- > 0;) {
    const MenuEntry& entry = entries[i];
    if (entry.kind == MenuEntryKind::Separator) {
      keys[i] = QStringLiteral("-") + next;
    } else {
      next = QString::fromStdString(entry.id);
      keys[i] = QString::number(static_cast<int>(entry.kind)) + QLatin1Char(':') + next;
    }
  }
  return keys;
}

QString key_of(const QAction* action) { return action->property(kMenuKeyProperty).toString(); }

// Each setter tells an exported menu's hosts, so only what differs is set.
void update_action(QAction& action, const MenuEntry& entry, const OnChosen& on_chosen, MenuLabels labels) {
  if (const QString text = label(entry.text, labels); action.text() != text) action.setText(text);
  if (entry.kind == MenuEntryKind::CheckItem && action.isChecked() != entry.checked)
    action.setChecked(entry.checked);
  if (action.isEnabled() != entry.enabled) action.setEnabled(entry.enabled);
  if (entry.kind == MenuEntryKind::Submenu && action.menu() != nullptr)
    sync_tray_menu(*action.menu(), entry.children, on_chosen, labels);
}

QAction* create_action(QMenu& menu, const MenuEntry& entry, const QString& key, const OnChosen& on_chosen,
                       MenuLabels labels) {
  QAction* action = nullptr;
  switch (entry.kind) {
    case MenuEntryKind::Separator:
      action = new QAction(&menu);
      action->setSeparator(true);
      break;
    case MenuEntryKind::Submenu: {
      // Filled before it is inserted: a host learns of the whole submenu at once.
      auto* submenu = new QMenu(&menu);
      action = submenu->menuAction();
      break;
    }
    case MenuEntryKind::Item:
    case MenuEntryKind::CheckItem:
      action = new QAction(&menu);
      action->setCheckable(entry.kind == MenuEntryKind::CheckItem);
      // In the action's own context: a menu drops every connection of an action it removes,
      // as a move does.
      QObject::connect(action, &QAction::triggered, action, [on_chosen, id = entry.id] {
        if (on_chosen) on_chosen(id);
      });
      break;
  }
  action->setProperty(kMenuIdProperty, QString::fromStdString(entry.id));
  action->setProperty(kMenuKeyProperty, key);
  update_action(*action, entry, on_chosen, labels);
  return action;
}

// Gone from the menu at once; deleted later, as it may be the action being handled right now.
void discard(QMenu& menu, QAction* action) {
  menu.removeAction(action);
  if (QMenu* submenu = action->menu(); submenu != nullptr && submenu->parent() == &menu) {
    submenu->deleteLater();
  } else if (action->parent() == &menu) {
    action->deleteLater();
  }
}

}  // namespace

void sync_tray_menu(QMenu& menu, const std::vector<MenuEntry>& entries, const OnChosen& on_chosen,
                    MenuLabels labels) {
  const std::vector<QString> keys = entry_keys(entries);
  for (QAction* action : menu.actions()) {
    if (std::ranges::find(keys, key_of(action)) == keys.end()) discard(menu, action);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const QList<QAction*> actions = menu.actions();
    const auto at = static_cast<qsizetype>(i);
    QAction* before = at < actions.size() ? actions[at] : nullptr;
    const auto kept = std::find_if(actions.begin() + std::min(at, actions.size()), actions.end(),
                                   [&](const QAction* action) { return key_of(action) == keys[i]; });
    if (kept == actions.end()) {
      menu.insertAction(before, create_action(menu, entries[i], keys[i], on_chosen, labels));
      continue;
    }
    if (*kept != before) {
      // Out of order (another pair's modes, say): moved, keeping its identity.
      menu.removeAction(*kept);
      menu.insertAction(before, *kept);
    }
    update_action(**kept, entries[i], on_chosen, labels);
  }
}

}  // namespace corvane
