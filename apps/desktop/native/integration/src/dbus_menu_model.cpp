/*
 * Keeps the item tree that a D-Bus menu exports, with node 0 as the root. Each update rebuilds the
 * whole node map from the entries and gives each entry an id from its key. It then compares the
 * new map with the old one: it reports a layout change and bumps the revision, or it lists the
 * properties that changed on each item. Layout, property and click queries all read the current
 * map.
 */
#include "corvane_integration/dbus_menu_model.hpp"

#include <QVariant>

namespace corvane {

namespace {

// A separator carries only its type. Other entries carry an escaped label and an enabled flag, and
// a check item also carries a radio toggle with state 1 or 0.
QVariantMap entry_properties(const MenuEntry& entry) {
  QVariantMap properties;
  if (entry.kind == MenuEntryKind::Separator) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    return properties;
  }
  properties.insert(QStringLiteral("label"), QString::fromStdString(escape_dbus_menu_label(entry.text)));
  properties.insert(QStringLiteral("enabled"), entry.enabled);
  if (entry.kind == MenuEntryKind::Submenu) {
    properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else if (entry.kind == MenuEntryKind::CheckItem) {
    // One mode or preset of several is on: radio entries.
    properties.insert(QStringLiteral("toggle-type"), QStringLiteral("radio"));
    properties.insert(QStringLiteral("toggle-state"), entry.checked ? 1 : 0);
  }
  return properties;
}

// An empty list of names means every property.
QVariantMap filtered(const QVariantMap& properties, const QStringList& names) {
  if (names.isEmpty()) return properties;
  QVariantMap out;
  for (const QString& name : names) {
    if (const auto found = properties.constFind(name); found != properties.constEnd())
      out.insert(name, *found);
  }
  return out;
}

}  // namespace

// The root exists from construction, so a host can ask for it before the first update.
DbusMenuModel::DbusMenuModel() {
  nodes_[0].properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
}

void DbusMenuModel::add(const std::vector<MenuEntry>& entries, int parent, std::map<int, Node>& nodes) {
  const std::vector<std::string> keys = menu_entry_keys(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& entry = entries[i];
    // ids_ never shrinks. A key seen before gets its old id back, even after its entry was gone
    // for a while, and a new key takes next_id_.
    const auto [at, added] = ids_.try_emplace(keys[i], next_id_);
    if (added) ++next_id_;
    const int id = at->second;
    Node& node = nodes[id];
    node.properties = entry_properties(entry);
    node.menu_id = entry.id;
    // Only enabled plain and check items are clickable; submenus and separators never are.
    node.clickable =
        entry.enabled && (entry.kind == MenuEntryKind::Item || entry.kind == MenuEntryKind::CheckItem);
    nodes[parent].children.push_back(id);
    if (entry.kind == MenuEntryKind::Submenu) add(entry.children, id, nodes);
  }
}

DbusMenuModel::Change DbusMenuModel::update(const std::vector<MenuEntry>& entries) {
  std::map<int, Node> nodes;
  // The root keeps its properties, and only its children are rebuilt.
  nodes[0].properties = nodes_[0].properties;
  add(entries, 0, nodes);

  Change change;
  for (const auto& [id, node] : nodes) {
    const auto old = nodes_.find(id);
    // A new id, or a changed list of children, changes the layout.
    if (old == nodes_.end() || old->second.children != node.children) change.layout = true;
    // New nodes need no property diff, because the layout they cause carries all of their
    // properties.
    if (old == nodes_.end() || old->second.properties == node.properties) continue;
    QVariantMap changed;
    for (auto value = node.properties.constBegin(); value != node.properties.constEnd(); ++value) {
      if (old->second.properties.value(value.key()) != value.value())
        changed.insert(value.key(), value.value());
    }
    change.properties.append({id, changed});
  }
  // Catches nodes that went away, since the loop above visits only the new ids.
  if (nodes.size() != nodes_.size()) change.layout = true;
  nodes_ = std::move(nodes);
  // A new layout carries every property: hosts fetch it whole.
  if (change.layout) {
    // For example, adding one entry raises the revision by one, and the property list is emptied
    // because hosts refetch the whole layout.
    ++revision_;
    change.properties.clear();
  }
  return change;
}

// Depth 0 returns the node alone and depth 1 adds its direct children. A negative depth never
// reaches 0, so it returns the whole subtree.
std::optional<DbusMenuLayout> DbusMenuModel::layout(int id, int depth, const QStringList& names) const {
  const auto node = nodes_.find(id);
  if (node == nodes_.end()) return std::nullopt;
  DbusMenuLayout out{id, filtered(node->second.properties, names), {}};
  if (depth != 0) {
    for (const int child : node->second.children) out.children.append(*layout(child, depth - 1, names));
  }
  return out;
}

std::optional<QVariantMap> DbusMenuModel::properties(int id, const QStringList& names) const {
  const auto node = nodes_.find(id);
  if (node == nodes_.end()) return std::nullopt;
  return filtered(node->second.properties, names);
}

// Unknown ids and nodes that are not clickable give no menu id, so a host's stale click does
// nothing.
std::optional<std::string> DbusMenuModel::clicked(int id) const {
  const auto node = nodes_.find(id);
  if (node == nodes_.end() || !node->second.clickable) return std::nullopt;
  return node->second.menu_id;
}

}  // namespace corvane
