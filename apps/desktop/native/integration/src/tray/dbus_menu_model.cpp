#include "corvane_integration/tray/dbus_menu_model.hpp"

#include <QVariant>

namespace corvane {

namespace {

QVariantMap entry_properties(const MenuEntry& entry) {
  QVariantMap properties;
  // Always given, true or false: hosts hear of an entry coming or going as a changed value.
  properties.insert(QStringLiteral("visible"), entry.visible);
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

}  // namespace

PropertyNames::PropertyNames(const QStringList& names) {
  if (!names.isEmpty()) names_.emplace(names.begin(), names.end());
}

PropertyNames::PropertyNames(std::initializer_list<QString> names) : PropertyNames(QStringList(names)) {}

QVariantMap PropertyNames::of(const QVariantMap& properties) const {
  if (!names_) return properties;
  QVariantMap out;
  for (auto value = properties.constBegin(); value != properties.constEnd(); ++value) {
    if (names_->contains(value.key())) out.insert(value.key(), value.value());
  }
  return out;
}

DbusMenuModel::DbusMenuModel() {
  nodes_[0].properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
}

void DbusMenuModel::add(const std::vector<MenuEntry>& entries, int parent, bool shown,
                        std::map<int, Node>& nodes) {
  const std::vector<std::string> keys = menu_entry_keys(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& entry = entries[i];
    const auto [at, added] = ids_.try_emplace(keys[i], next_id_);
    if (added) ++next_id_;
    const int id = at->second;
    Node& node = nodes[id];
    node.properties = entry_properties(entry);
    node.menu_id = entry.id;
    // A host's copy may still name an entry it no longer shows.
    node.clickable = shown && entry.visible && entry.enabled &&
                     (entry.kind == MenuEntryKind::Item || entry.kind == MenuEntryKind::CheckItem);
    nodes[parent].children.push_back(id);
    if (entry.kind != MenuEntryKind::Submenu) continue;
    // Hidden for want of capabilities: the modes it had stay, so that the same earbuds' coming
    // back changes no layout.
    if (!entry.visible && entry.children.empty()) {
      keep(id, nodes);
    } else {
      add(entry.children, id, shown && entry.visible, nodes);
    }
  }
}

void DbusMenuModel::keep(int parent, std::map<int, Node>& nodes) const {
  const auto old = nodes_.find(parent);
  if (old == nodes_.end()) return;
  for (const int child : old->second.children) {
    const auto kept = nodes_.find(child);
    if (kept == nodes_.end()) continue;
    Node& node = nodes[child];
    node.properties = kept->second.properties;
    node.menu_id = kept->second.menu_id;
    node.clickable = false;
    nodes[parent].children.push_back(child);
    keep(child, nodes);
  }
}

void DbusMenuModel::add_descendants(const std::map<int, Node>& nodes, int id, std::set<int>& out) {
  const auto node = nodes.find(id);
  if (node == nodes.end()) return;
  for (const int child : node->second.children) {
    if (out.insert(child).second) add_descendants(nodes, child, out);
  }
}

DbusMenuModel::Change DbusMenuModel::update(const std::vector<MenuEntry>& entries) {
  std::map<int, Node> nodes;
  nodes[0].properties = nodes_[0].properties;
  add(entries, 0, true, nodes);

  Change change;
  for (const auto& [id, node] : nodes) {
    // A new item comes with its parent's layout.
    const auto old = nodes_.find(id);
    if (old == nodes_.end()) continue;
    if (old->second.children != node.children) change.layouts.push_back(id);
    if (old->second.properties == node.properties) continue;
    QVariantMap changed;
    for (auto value = node.properties.constBegin(); value != node.properties.constEnd(); ++value) {
      if (old->second.properties.value(value.key()) != value.value())
        changed.insert(value.key(), value.value());
    }
    if (!changed.isEmpty()) change.properties.append({id, changed});
  }
  // The root's new layout holds all the others.
  if (!change.layouts.empty() && change.layouts.front() == 0) change.layouts = {0};
  // What a new layout holds is fetched with it: only the items outside it, and the submenus
  // themselves, are told their properties.
  std::set<int> fetched;
  for (const int id : change.layouts) add_descendants(nodes, id, fetched);
  change.properties.removeIf([&](const DbusMenuItemProperties& item) { return fetched.contains(item.id); });
  if (!change.layouts.empty()) ++revision_;
  nodes_ = std::move(nodes);
  return change;
}

std::optional<DbusMenuLayout> DbusMenuModel::layout(int id, int depth, const PropertyNames& names) const {
  const auto node = nodes_.find(id);
  if (node == nodes_.end()) return std::nullopt;
  DbusMenuLayout out{id, names.of(node->second.properties), {}};
  if (depth != 0) {
    // Any negative depth is the whole tree, and stays negative all the way down.
    const int below = depth < 0 ? -1 : depth - 1;
    for (const int child : node->second.children) out.children.append(*layout(child, below, names));
  }
  return out;
}

std::optional<QVariantMap> DbusMenuModel::properties(int id, const PropertyNames& names) const {
  const auto node = nodes_.find(id);
  if (node == nodes_.end()) return std::nullopt;
  return names.of(node->second.properties);
}

std::optional<std::string> DbusMenuModel::clicked(int id) const {
  const auto node = nodes_.find(id);
  if (node == nodes_.end() || !node->second.clickable) return std::nullopt;
  return node->second.menu_id;
}

}  // namespace corvane
