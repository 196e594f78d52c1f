#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane_integration/tray/dbus_types.hpp"
#include "corvane_integration/tray/tray_menu.hpp"

namespace corvane {

// The properties a host asks for: all of them (no names), or the named ones. Made once per call,
// so that a call naming a great many costs one pass over them, not one for each item.
class PropertyNames {
 public:
  PropertyNames() = default;
  PropertyNames(const QStringList& names);  // NOLINT(google-explicit-constructor): as hosts send it
  PropertyNames(std::initializer_list<QString> names);

  // The asked-for ones among an item's properties.
  [[nodiscard]] QVariantMap of(const QVariantMap& properties) const;

 private:
  std::optional<QSet<QString>> names_;
};

// The status-bar menu as com.canonical.dbusmenu shows it to a panel: numbered items with their
// properties under the root, id 0. Hosts fetch the layout once and keep a copy, which they change
// only on the signals: so an entry keeps its id for the item's life, a change of structure is a
// new revision of the layout under the item whose children changed, and a change of label,
// enabled, check state or visibility is a property update. Some hosts (those on libdbusmenu-qt)
// close an open menu on a new layout of the root: entries come and go through `visible`.
class DbusMenuModel {
 public:
  // What an update changed, to be announced: the items whose children changed, each a new layout
  // under it (the root alone when the root's changed), and the items whose properties changed
  // with the new values.
  struct Change {
    std::vector<int> layouts;
    DbusMenuItemPropertiesList properties;
  };

  DbusMenuModel();

  Change update(const std::vector<MenuEntry>& entries);

  [[nodiscard]] std::uint32_t revision() const { return revision_; }
  [[nodiscard]] bool contains(int id) const { return nodes_.contains(id); }

  // The item and its children down to `depth` levels (all of them when negative), with the named
  // properties only (all of them when `names` is empty); none for an unknown id.
  [[nodiscard]] std::optional<DbusMenuLayout> layout(int id, int depth, const PropertyNames& names) const;
  // An item's properties, filtered as in layout.
  [[nodiscard]] std::optional<QVariantMap> properties(int id, const PropertyNames& names) const;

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

  // `shown`: whether the parent is, so that an entry hidden with it acts on no click.
  void add(const std::vector<MenuEntry>& entries, int parent, bool shown, std::map<int, Node>& nodes);
  // The kept children of a hidden, empty submenu, under `parent` in `nodes`, not to be clicked.
  void keep(int parent, std::map<int, Node>& nodes) const;
  // The items below `id` in `nodes`, not `id` itself.
  static void add_descendants(const std::map<int, Node>& nodes, int id, std::set<int>& out);

  std::map<int, Node> nodes_;
  // Each entry's key (menu_entry_keys) and the id it was given, kept for the item's life.
  std::map<std::string, int> ids_;
  int next_id_ = 1;
  std::uint32_t revision_ = 1;
};

}  // namespace corvane
