#include "corvane_integration/tray/tray_qmenu.hpp"

#include <QAction>
#include <QActionGroup>
#include <algorithm>

namespace corvane {

namespace {

// The action's entry key (menu_entry_keys).
constexpr const char* kMenuKeyProperty = "corvaneMenuKey";
// The check mark the menu's last sync gave the action: the model's.
constexpr const char* kModelCheckProperty = "corvaneModelCheck";

using OnChosen = std::function<void(const std::string&)>;

QString label(const std::string& text) { return QString::fromStdString(escape_menu_label(text)); }

QString key_of(const QAction* action) { return action->property(kMenuKeyProperty).toString(); }

// Only what differs is set: each setter redraws an open menu.
void update_action(QAction& action, const MenuEntry& entry, const OnChosen& on_chosen) {
  if (const QString text = label(entry.text); action.text() != text) action.setText(text);
  if (entry.kind == MenuEntryKind::CheckItem) {
    action.setProperty(kModelCheckProperty, entry.checked);
    if (action.isChecked() != entry.checked) action.setChecked(entry.checked);
  }
  if (action.isEnabled() != entry.enabled) action.setEnabled(entry.enabled);
  if (action.isVisible() != entry.visible) action.setVisible(entry.visible);
  if (entry.kind == MenuEntryKind::Submenu && action.menu() != nullptr)
    sync_tray_menu(*action.menu(), entry.children, on_chosen);
}

// The exclusive group of the menu's radio items, made with the first.
QActionGroup& radio_group(QMenu& menu) {
  if (auto* group = menu.findChild<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly)) return *group;
  auto* group = new QActionGroup(&menu);
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
  return *group;
}

QAction* create_action(QMenu& menu, const MenuEntry& entry, const QString& key, const OnChosen& on_chosen) {
  QAction* action = nullptr;
  switch (entry.kind) {
    case MenuEntryKind::Separator:
      action = new QAction(&menu);
      action->setSeparator(true);
      break;
    case MenuEntryKind::Submenu: {
      auto* submenu = new QMenu(&menu);
      action = submenu->menuAction();
      break;
    }
    case MenuEntryKind::Item:
    case MenuEntryKind::CheckItem:
      action = new QAction(&menu);
      if (entry.kind == MenuEntryKind::CheckItem) {
        // The modes and presets: one of each submenu at a time, drawn as radio items.
        action->setCheckable(true);
        radio_group(menu).addAction(action);
      }
      // In the action's own context: a menu drops every connection of an action it removes,
      // as a move does.
      QObject::connect(action, &QAction::triggered, action, [action, on_chosen, id = entry.id] {
        // Qt moved the mark on the click; the model moves it, once the service has taken the
        // change. Until then, and if it refuses, the marks show the model.
        if (QActionGroup* group = action->actionGroup()) {
          for (QAction* radio : group->actions())
            radio->setChecked(radio->property(kModelCheckProperty).toBool());
        }
        if (on_chosen) on_chosen(id);
      });
      break;
  }
  action->setProperty(kMenuIdProperty, QString::fromStdString(entry.id));
  action->setProperty(kMenuKeyProperty, key);
  update_action(*action, entry, on_chosen);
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

void sync_tray_menu(QMenu& menu, const std::vector<MenuEntry>& entries, const OnChosen& on_chosen) {
  std::vector<QString> keys;
  for (const std::string& key : menu_entry_keys(entries)) keys.push_back(QString::fromStdString(key));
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
      menu.insertAction(before, create_action(menu, entries[i], keys[i], on_chosen));
      continue;
    }
    if (*kept != before) {
      // Out of order (another pair's modes, say): moved, keeping its identity.
      menu.removeAction(*kept);
      menu.insertAction(before, *kept);
    }
    update_action(**kept, entries[i], on_chosen);
  }
}

}  // namespace corvane
