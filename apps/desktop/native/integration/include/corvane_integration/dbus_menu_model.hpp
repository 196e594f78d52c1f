#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane_integration/dbus_types.hpp"
#include "corvane_integration/tray_menu.hpp"

namespace corvane {

// The status-bar menu as com.canonical.dbusmenu shows it to a panel: numbered items with their
// properties under the root, id 0. Hosts fetch the layout once and keep a copy, which they change
// only on the signals: so an entry keeps its id for the item's life, a change of structure is a
// new revision of the layout, and a change of label, enabled or check state is a property update.
class DbusMenuModel {
 public:
  // What an update changed, to be announced: the layout's new revision, or the items whose
  // properties changed with the new values.
  struct Change {
    bool layout = false;
    DbusMenuItemPropertiesList properties;
  };

  DbusMenuModel();

  Change update(const std::vector<MenuEntry>& entries);

  [[nodiscard]] std::uint32_t revision() const { return revision_; }
  [[nodiscard]] bool contains(int id) const { return nodes_.contains(id); }

  // The item and its children down to `depth` levels (all of them when negative), with the named
  // properties only (all of them when `names` is empty); none for an unknown id.
  [[nodiscard]] std::optional<DbusMenuLayout> layout(int id, int depth, const QStringList& names) const;
  // An item's properties, filtered as in layout.
  [[nodiscard]] std::optional<QVariantMap> properties(int id, const QStringList& names) const;

  // The menu id that a click on the item acts on: none for the root, a separator, a submenu, a
  // disabled item and an unknown id.
  [[nodiscard]] std::optional<std::string> clicked(int id) const;

 private:
  struct Node {
    QVariantMap properties;
    std::vector<int> children;
    std::string menu_id;
    bool clickable = false;
  };

  void add(const std::vector<MenuEntry>& entries, int parent, std::map<int, Node>& nodes);

  std::map<int, Node> nodes_;
  // Each entry's key (menu_entry_keys) and the id it was given, kept for the item's life.
  std::map<std::string, int> ids_;
  int next_id_ = 1;
  std::uint32_t revision_ = 1;
};

}  // namespace corvane
