#include "corvane_integration/tray_qmenu.hpp"

#include <QAction>

namespace corvane {

namespace {

QString label(const std::string& text, MenuLabels labels) {
  return QString::fromStdString(labels == MenuLabels::Exported ? escape_exported_menu_label(text)
                                                               : escape_menu_label(text));
}

void add_entries(QMenu& menu, const std::vector<MenuEntry>& entries,
                 const std::function<void(const std::string&)>& on_chosen, MenuLabels labels) {
  for (const MenuEntry& entry : entries) {
    QAction* action = nullptr;
    switch (entry.kind) {
      case MenuEntryKind::Separator:
        menu.addSeparator();
        continue;
      case MenuEntryKind::Submenu: {
        QMenu* submenu = menu.addMenu(label(entry.text, labels));
        add_entries(*submenu, entry.children, on_chosen, labels);
        action = submenu->menuAction();
        break;
      }
      case MenuEntryKind::Item:
      case MenuEntryKind::CheckItem: {
        action = menu.addAction(label(entry.text, labels));
        if (entry.kind == MenuEntryKind::CheckItem) {
          action->setCheckable(true);
          action->setChecked(entry.checked);
        }
        QObject::connect(action, &QAction::triggered, &menu, [on_chosen, id = entry.id] {
          if (on_chosen) on_chosen(id);
        });
        break;
      }
    }
    action->setProperty(kMenuIdProperty, QString::fromStdString(entry.id));
    action->setEnabled(entry.enabled);
  }
}

}  // namespace

void fill_tray_menu(QMenu& menu, const std::vector<MenuEntry>& entries,
                    const std::function<void(const std::string&)>& on_chosen, MenuLabels labels) {
  add_entries(menu, entries, on_chosen, labels);
}

}  // namespace corvane
