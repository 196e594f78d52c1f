#include "corvane_integration/tray/dbus_menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QSet>
#include <algorithm>
#include <functional>
#include <limits>

#include "corvane_integration/tray/status_notifier_item.hpp"
#include "dbus_menu_host.hpp"
#include "dbus_signal_counter.hpp"
#include "snapshot_fixtures.hpp"
#include "test_environment.hpp"

namespace corvane {
namespace {

using buds_core::EqualizerPreset;
using buds_core::ListeningMode;
using buds_service::LinkState;
using buds_service::Operation;
using buds_service::Snapshot;
using testing::with;
using testing::with_controls;

bool is_visible(const DbusMenuLayout& node) { return node.properties.value("visible", true).toBool(); }

// A layout in one line as a host shows it, visible items only: labels ("-" for separators), "!"
// before a disabled item, "(r)" after a radio entry and "*" after one that is on, children in
// brackets; ids left out.
std::string shown(const DbusMenuLayout& node) {
  std::string out;
  for (const DbusMenuLayout& child : node.children) {
    if (!is_visible(child)) continue;
    if (!out.empty()) out += ' ';
    const QVariantMap& p = child.properties;
    if (p.value("type").toString() == "separator") {
      out += '-';
      continue;
    }
    if (!p.value("enabled", true).toBool()) out += '!';
    out += p.value("label").toString().toStdString();
    if (p.value("toggle-type").toString() == "radio") out += "(r)";
    if (p.value("toggle-state").toInt() == 1) out += '*';
    if (p.value("children-display").toString() == "submenu") out += "[" + shown(child) + "]";
  }
  return out;
}

// The id of the first item with this label, depth first; -1 when there is none.
int id_of(const DbusMenuLayout& node, const QString& label) {
  for (const DbusMenuLayout& child : node.children) {
    if (child.properties.value("label").toString() == label) return child.id;
    if (const int found = id_of(child, label); found >= 0) return found;
  }
  return -1;
}

std::vector<int> ids(const DbusMenuLayout& node) {
  std::vector<int> out;
  for (const DbusMenuLayout& child : node.children) {
    out.push_back(child.id);
    const auto below = ids(child);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

DbusMenuLayout whole(const DbusMenuModel& model) { return *model.layout(0, -1, {}); }

// Every item with its id and all its properties, children in brackets; with `visible_only`, what a
// host shows.
std::string dump(const DbusMenuLayout& node, bool visible_only = false) {
  std::string out = std::to_string(node.id) + "{";
  for (auto p = node.properties.constBegin(); p != node.properties.constEnd(); ++p)
    out += p.key().toStdString() + "=" + p.value().toString().toStdString() + ";";
  out += "}[";
  for (const DbusMenuLayout& child : node.children) {
    if (!visible_only || is_visible(child)) out += dump(child, visible_only) + " ";
  }
  return out + "]";
}

// A host's copy once it applied a change's property updates.
DbusMenuLayout applied(DbusMenuLayout copy, const DbusMenuModel::Change& change) {
  const std::function<void(DbusMenuLayout&)> apply = [&](DbusMenuLayout& node) {
    for (const auto& item : change.properties) {
      if (item.id == node.id) node.properties.insert(item.properties);
    }
    for (DbusMenuLayout& child : node.children) apply(child);
  };
  apply(copy);
  return copy;
}

Snapshot closed() {
  return with(with_controls(), [](Snapshot& s) {
    s.control = buds_service::ControlStatus::Closed{};
    s.device.reset();
  });
}

// As the service has it once the link has gone: no capabilities, no device state.
Snapshot link_down() {
  return with(closed(), [](Snapshot& s) {
    s.link = LinkState::Disconnected;
    s.capabilities.reset();
  });
}

// Another pair of earbuds: the modes in another order, without adaptive, and other presets.
Snapshot other_pair() {
  return with(with_controls(), [](Snapshot& s) {
    s.capabilities->listeningModes = {ListeningMode::Ambient, ListeningMode::Anc, ListeningMode::Off};
    s.capabilities->eqPresets = {EqualizerPreset::Normal, EqualizerPreset::Soft};
  });
}

// What a user meets with the menu open, from the controls open: link, battery, Bluetooth, hand-off
// and setting changes, one pair of earbuds throughout. Each changes what the host shows.
struct Step {
  const char* name;
  Snapshot snapshot;
};
std::vector<Step> same_pair_steps() {
  const auto off = [](Snapshot s) {
    s.adapter = buds_bluetooth::AdapterState::powered_off();
    return s;
  };
  return {
      {"battery", with(with_controls(), [](Snapshot& s) { s.device->battery.left = 61; })},
      {"case battery, last reported", with(with_controls(),
                                           [](Snapshot& s) {
                                             s.device->battery.case_ = 40;
                                             s.device->battery.caseIsCurrent = false;
                                           })},
      {"link down", link_down()},
      {"link up, controls opening", with(link_down(),
                                         [](Snapshot& s) {
                                           s.link = LinkState::Connected;
                                           s.operation = Operation::OpeningControl;
                                           s.control = buds_service::ControlStatus::Opening{};
                                         })},
      {"controls synchronizing",
       with(with_controls(), [](Snapshot& s) { s.control = buds_service::ControlStatus::Synchronizing{}; })},
      {"controls open", with_controls()},
      {"Bluetooth off with the earbuds connected", off(with_controls())},
      {"Bluetooth on", with_controls()},
      {"Bluetooth off, the link gone", off(link_down())},
      {"Bluetooth on, connected again", with_controls()},
      {"hand-off: releasing",
       with(with_controls(), [](Snapshot& s) { s.operation = Operation::ReleasingToPhone; })},
      {"released to phone", with(link_down(), [](Snapshot& s) { s.released_to_phone = true; })},
      {"hand-off: connecting", with(link_down(),
                                    [](Snapshot& s) {
                                      s.released_to_phone = true;
                                      s.operation = Operation::ConnectingToComputer;
                                    })},
      {"connected to the computer", with_controls()},
      {"experimental shown", with(with_controls(), [](Snapshot& s) { s.settings.show_experimental = true; })},
      {"experimental hidden", with_controls()},
  };
}

TEST(DbusMenuModel, KeepsEachEntrysPlaceAndIdAndTellsEachChangeTheLeastWay) {
  DbusMenuModel model;
  EXPECT_EQ(model.update(tray_menu_entries(closed())).layouts, std::vector<int>{0});
  const DbusMenuLayout first = whole(model);
  EXPECT_EQ(shown(first),
            "!Galaxy Buds2 Pro: connected (controls unavailable) Quick controls… - Connect to Computer "
            "Release to Phone - Open Corvane… Settings… - Quit Corvane");
  // Every item says whether it is shown, the hidden ones too.
  for (const int id : ids(first))
    EXPECT_TRUE(model.properties(id, {})->value("visible").canConvert<bool>()) << id;
  EXPECT_FALSE(model.properties(0, {})->contains("visible"));
  const std::uint32_t revision = model.revision();

  // The controls open: the battery line, a separator and the submenus are shown, as property
  // updates of the items that were there.
  const auto opened = model.update(tray_menu_entries(with_controls()));
  EXPECT_TRUE(opened.layouts.empty());
  const DbusMenuLayout open = whole(model);
  EXPECT_EQ(ids(open), ids(first));
  EXPECT_EQ(shown(open),
            "!Galaxy Buds2 Pro: connected Quick controls… !L 80% · R 75% - !Connect to Computer "
            "Release to Phone - Noise control[Off(r) Noise cancelling(r)* Ambient sound(r)] "
            "Equalizer[Normal(r) Bass Boost(r)*] - Open Corvane… Settings… - Quit Corvane");
  EXPECT_EQ(dump(applied(first, opened)), dump(open));
  const int battery = id_of(open, "L 80% · R 75%");
  const int modes = id_of(open, "Noise control");
  const int eq = id_of(open, "Equalizer");
  const int adaptive = id_of(open, "Adaptive");
  for (const int id : {battery, open.children[6].id, modes, eq}) {
    const auto told = std::ranges::find(opened.properties, id, &DbusMenuItemProperties::id);
    ASSERT_NE(told, opened.properties.end()) << id;
    EXPECT_EQ(told->properties.value("visible"), true) << id;
  }
  // Adaptive, experimental and hidden, is there and acts on no click until it is shown.
  EXPECT_EQ(model.properties(adaptive, {"visible"}), (QVariantMap{{"visible", false}}));
  EXPECT_EQ(model.clicked(adaptive), std::nullopt);
  EXPECT_EQ(model.clicked(id_of(open, "Off")), "mode:off");

  // A new battery level: one property of one item.
  const auto drained = model.update(
      tray_menu_entries(with(with_controls(), [](Snapshot& s) { s.device->battery.left = 79; })));
  EXPECT_TRUE(drained.layouts.empty());
  ASSERT_EQ(drained.properties.size(), 1);
  EXPECT_EQ(drained.properties[0].id, battery);
  EXPECT_EQ(drained.properties[0].properties, (QVariantMap{{"label", "L 79% · R 75%"}}));

  // Another mode: the toggle states of the two entries it leaves and reaches.
  const auto ambient = model.update(tray_menu_entries(with(with_controls(), [](Snapshot& s) {
    s.device->battery.left = 79;
    s.device->settings.listeningMode = ListeningMode::Ambient;
  })));
  EXPECT_TRUE(ambient.layouts.empty());
  std::vector<std::pair<int, int>> toggled;
  for (const auto& item : ambient.properties) {
    EXPECT_EQ(item.properties.keys(), QStringList{"toggle-state"});
    toggled.emplace_back(item.id, item.properties.value("toggle-state").toInt());
  }
  EXPECT_THAT(toggled, ::testing::UnorderedElementsAre(std::pair(id_of(open, "Noise cancelling"), 0),
                                                       std::pair(id_of(open, "Ambient sound"), 1)));

  // Link, Bluetooth, hand-off and setting changes: property updates only, which bring a host's
  // copy to the menu, every entry in its place with its id.
  DbusMenuLayout copy = whole(model);
  for (const auto& step : same_pair_steps()) {
    const auto change = model.update(tray_menu_entries(step.snapshot));
    EXPECT_TRUE(change.layouts.empty()) << step.name;
    copy = applied(copy, change);
    EXPECT_EQ(dump(copy), dump(whole(model))) << step.name;
    if (step.snapshot.settings.show_experimental) {
      EXPECT_EQ(model.clicked(adaptive), "mode:adaptive");
    }
  }
  EXPECT_EQ(model.revision(), revision);
  EXPECT_EQ(ids(whole(model)), ids(first));

  // Hidden for want of capabilities, the submenus keep their entries, which act on no click.
  const auto gone = model.update(tray_menu_entries(link_down()));
  EXPECT_TRUE(gone.layouts.empty());
  copy = applied(copy, gone);
  EXPECT_EQ(ids(whole(model)), ids(first));
  EXPECT_EQ(model.clicked(id_of(open, "Off")), std::nullopt);

  // Another pair: a new layout of each submenu, not of the root. The entries that stay keep their
  // ids, a preset never seen gets a new one; only the items outside those layouts, and the
  // submenus themselves, are told their properties.
  const auto other = model.update(tray_menu_entries(other_pair()));
  EXPECT_EQ(other.layouts, (std::vector<int>{modes, eq}));
  EXPECT_GT(model.revision(), revision);
  const DbusMenuLayout moved = whole(model);
  EXPECT_EQ(shown(moved),
            "!Galaxy Buds2 Pro: connected Quick controls… !L 80% · R 75% - !Connect to Computer "
            "Release to Phone - Noise control[Ambient sound(r) Noise cancelling(r)* Off(r)] "
            "Equalizer[Normal(r) Soft(r)] - Open Corvane… Settings… - Quit Corvane");
  EXPECT_EQ(id_of(moved, "Ambient sound"), id_of(open, "Ambient sound"));
  EXPECT_EQ(id_of(moved, "Normal"), id_of(open, "Normal"));
  EXPECT_EQ(std::ranges::count(ids(open), id_of(moved, "Soft")), 0);
  EXPECT_EQ(model.clicked(id_of(moved, "Ambient sound")), "mode:ambient");
  std::vector<int> outside;
  for (const DbusMenuLayout& child : moved.children) outside.push_back(child.id);
  for (const auto& item : other.properties) EXPECT_EQ(std::ranges::count(outside, item.id), 1) << item.id;
  DbusMenuLayout refetched = applied(copy, other);
  for (DbusMenuLayout& child : refetched.children) {
    if (child.id == modes || child.id == eq) child = *model.layout(child.id, -1, {});
  }
  EXPECT_EQ(dump(refetched), dump(moved));

  // The same snapshot again tells nothing; the link going and coming with the same pair changes no
  // layout.
  const auto same = model.update(tray_menu_entries(other_pair()));
  EXPECT_TRUE(same.layouts.empty());
  EXPECT_TRUE(same.properties.isEmpty());
  EXPECT_TRUE(model.update(tray_menu_entries(link_down())).layouts.empty());
  EXPECT_TRUE(model.update(tray_menu_entries(other_pair())).layouts.empty());

  // Back to the first pair and menu: the first ids.
  EXPECT_EQ(model.update(tray_menu_entries(closed())).layouts, (std::vector<int>{modes, eq}));
  EXPECT_EQ(ids(whole(model)), ids(first));
}

TEST(DbusMenuModel, LayoutDepthPropertyNamesAndClicks) {
  DbusMenuModel model;
  model.update(
      tray_menu_entries(with(with_controls(), [](Snapshot& s) { s.devices[0].model_name = "Ana_Buds"; })));
  const DbusMenuLayout menu = whole(model);
  // The root answers too, as a menu of children.
  EXPECT_EQ(model.properties(0, {}), (QVariantMap{{"children-display", "submenu"}}));
  // "_" marks an access key in dbusmenu: the name's own is doubled.
  EXPECT_EQ(menu.children.front().properties.value("label"), "Ana__Buds: connected");

  const auto top = model.layout(0, 1, {QStringLiteral("label")});
  ASSERT_TRUE(top.has_value());
  const int modes = id_of(menu, "Noise control");
  for (const DbusMenuLayout& child : top->children) {
    EXPECT_TRUE(child.children.isEmpty());
    EXPECT_LE(child.properties.size(), 1);
  }
  const auto submenu = model.layout(modes, 0, {});
  ASSERT_TRUE(submenu.has_value());
  EXPECT_TRUE(submenu->children.isEmpty());
  EXPECT_EQ(model.layout(modes, -1, {})->children.size(), 4);
  EXPECT_EQ(model.layout(9999, -1, {}), std::nullopt);
  EXPECT_EQ(model.properties(9999, {}), std::nullopt);

  const struct {
    const char* label;
    std::optional<std::string> clicked;
  } cases[] = {
      {"Connect to Computer", std::nullopt},  // disabled: the link is up and the controls open
      {"Release to Phone", "release"},
      {"Noise control", std::nullopt},  // a submenu
      {"Bass Boost", "eq:bassBoost"},
      {"Ana__Buds: connected", std::nullopt},  // the status line
      {"Quit Corvane", "quit"},
  };
  for (const auto& c : cases) EXPECT_EQ(model.clicked(id_of(menu, c.label)), c.clicked) << c.label;
  EXPECT_EQ(model.clicked(0), std::nullopt);
  EXPECT_EQ(model.clicked(9999), std::nullopt);
  // A separator.
  EXPECT_EQ(model.clicked(menu.children[3].id), std::nullopt);
}

// The menu exported on a connection of its own, read and clicked by a dbusmenu client on another.
class DbusMenuOverBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = testing::SessionBus::start();
    if (!bus_) return testing::report(bus_.error());
    if (auto x = testing::tray_application(*bus_); !x) return testing::report(x.error());
    item_bus_.emplace(*bus_, "dbus-menu-item");
    auto item = StatusNotifierItem::create(item_bus_->connection(),
                                           {{}, [this](const std::string& id) { chosen_.push_back(id); }});
    ASSERT_TRUE(item.has_value()) << item.error();
    item_ = std::move(*item);
    service_ = item_->bus_name();
  }

  QDBusMessage call(const QString& member, const QVariantList& arguments) {
    auto message = QDBusMessage::createMethodCall(service_, "/MenuBar", "com.canonical.dbusmenu", member);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::BlockWithGui);
  }

  DbusMenuLayout fetch() {
    const QDBusMessage reply = call("GetLayout", {0, -1, QStringList()});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    if (reply.arguments().size() != 2) return {};
    revision_ = reply.arguments().at(0).toUInt();
    return qdbus_cast<DbusMenuLayout>(reply.arguments().at(1));
  }

  testing::Started<testing::SessionBus> bus_;
  std::optional<testing::BusConnection> item_bus_;
  std::unique_ptr<StatusNotifierItem> item_;
  QString service_;
  std::vector<std::string> chosen_;
  uint revision_ = 0;
};

TEST_F(DbusMenuOverBusTest, AClientReadsTheTreeFollowsItsSignalsAndClicksAMovedEntry) {
  const testing::DbusSignalCounter signals_seen(QDBusConnection::sessionBus(), service_, "/MenuBar",
                                                "com.canonical.dbusmenu",
                                                {"LayoutUpdated", "ItemsPropertiesUpdated"});
  item_->set_menu(tray_menu_entries(with_controls()));
  DbusMenuLayout menu = fetch();
  EXPECT_EQ(shown(menu),
            "!Galaxy Buds2 Pro: connected Quick controls… !L 80% · R 75% - !Connect to Computer "
            "Release to Phone - Noise control[Off(r) Noise cancelling(r)* Ambient sound(r)] "
            "Equalizer[Normal(r) Bass Boost(r)*] - Open Corvane… Settings… - Quit Corvane");
  ASSERT_TRUE(testing::process_events_until([&] { return signals_seen.count("LayoutUpdated") == 1; }));

  // What a libdbusmenu host asks for next: the root's properties among the others'.
  const int quit = id_of(menu, "Quit Corvane");
  QDBusMessage group =
      call("GetGroupProperties", {QVariant::fromValue(QList<int>{0, quit, 9999}), QStringList()});
  ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
  const auto items = qdbus_cast<DbusMenuItemPropertiesList>(group.arguments().at(0));
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0].id, 0);
  EXPECT_EQ(items[0].properties.value("children-display"), "submenu");
  EXPECT_EQ(items[1].properties.value("label"), "Quit Corvane");
  const QDBusMessage property = call("GetProperty", {quit, QStringLiteral("label")});
  EXPECT_EQ(property.arguments().value(0).value<QDBusVariant>().variant(), "Quit Corvane");
  EXPECT_EQ(call("GetLayout", {9999, -1, QStringList()}).type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(call("AboutToShow", {0}).arguments().value(0), false);

  // A property change: no new layout, one property update the client applies to its copy.
  item_->set_menu(tray_menu_entries(
      with(with_controls(), [](Snapshot& s) { s.device->settings.listeningMode = ListeningMode::Off; })));
  ASSERT_TRUE(
      testing::process_events_until([&] { return signals_seen.count("ItemsPropertiesUpdated") == 1; }));
  EXPECT_EQ(signals_seen.count("LayoutUpdated"), 1);

  // The modes move: a new layout, and a click on a moved entry acts on that entry.
  item_->set_menu(tray_menu_entries(with(with_controls(), [](Snapshot& s) {
    s.device->settings.listeningMode = ListeningMode::Off;
    s.capabilities->listeningModes = {ListeningMode::Ambient, ListeningMode::Anc, ListeningMode::Off};
  })));
  ASSERT_TRUE(testing::process_events_until([&] { return signals_seen.count("LayoutUpdated") == 2; }));
  const uint before = revision_;
  menu = fetch();
  EXPECT_GT(revision_, before);
  EXPECT_THAT(shown(menu),
              ::testing::HasSubstr("Noise control[Ambient sound(r) Noise cancelling(r) Off(r)*]"));
  const int ambient = id_of(menu, "Ambient sound");
  call("Event", {ambient, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
  // Events of other kinds, a disabled entry and an unknown id act on nothing.
  call("Event", {ambient, QStringLiteral("hovered"), QVariant::fromValue(QDBusVariant(QString())), 0u});
  call("Event", {id_of(menu, "Connect to Computer"), QStringLiteral("clicked"),
                 QVariant::fromValue(QDBusVariant(QString())), 0u});
  DbusMenuEventList events{{quit, "clicked", QDBusVariant(QString()), 0},
                           {9999, "clicked", QDBusVariant(QString()), 0}};
  const QDBusMessage grouped = call("EventGroup", {QVariant::fromValue(events)});
  EXPECT_EQ(qdbus_cast<QList<int>>(grouped.arguments().value(0)), QList<int>{9999});
  ASSERT_TRUE(testing::process_events_until([&] { return chosen_.size() == 2; }));
  // Any late third would be handled by now: the calls were answered in order.
  QCoreApplication::processEvents();
  EXPECT_THAT(chosen_, ::testing::ElementsAre("mode:ambient", "quit"));
}

// A peer may call the item with anything: the work of one call is bounded by the menu's size, and
// no argument can overflow.
TEST_F(DbusMenuOverBusTest, APeersCallsCostNoMoreThanTheMenuHolds) {
  item_->set_menu(tray_menu_entries(with_controls()));
  const DbusMenuLayout menu = fetch();
  const int quick = id_of(menu, "Quick controls…");
  const int quit = id_of(menu, "Quit Corvane");
  ASSERT_GT(quick, 0);

  // One id named 850 000 times, and unknown ones: each known item once, and the item stays on the
  // bus (a reply of 850 000 items would go over the bus's message limit and cost the connection).
  QList<int> many(850'000, quit);
  many.append({9999, -1, 9999});
  const QDBusMessage group = call("GetGroupProperties", {QVariant::fromValue(many), QStringList{"label"}});
  ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
  const auto items = qdbus_cast<DbusMenuItemPropertiesList>(group.arguments().at(0));
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].id, quit);
  EXPECT_EQ(items[0].properties, (QVariantMap{{"label", "Quit Corvane"}}));
  EXPECT_TRUE(item_bus_->connection().isConnected());

  // A great many property names are sorted out once per call, not once for each item.
  QStringList names;
  for (int i = 0; i < 100'000; ++i) names.append(QStringLiteral("x-%1").arg(i));
  names.append("label");
  const QDBusMessage named = call("GetLayout", {0, -1, names});
  ASSERT_EQ(named.type(), QDBusMessage::ReplyMessage) << named.errorMessage().toStdString();
  const auto labels = qdbus_cast<DbusMenuLayout>(named.arguments().at(1));
  ASSERT_FALSE(labels.children.isEmpty());
  EXPECT_EQ(labels.children.first().properties, (QVariantMap{{"label", "Galaxy Buds2 Pro: connected"}}));

  // 2 000 clicks on one entry in one call act once; a click after it shows that all were handled.
  DbusMenuEventList clicks(2000, {quick, "clicked", QDBusVariant(QString()), 0});
  clicks.append({9999, "clicked", QDBusVariant(QString()), 0});
  const QDBusMessage clicked = call("EventGroup", {QVariant::fromValue(clicks)});
  ASSERT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
  EXPECT_EQ(qdbus_cast<QList<int>>(clicked.arguments().value(0)), QList<int>{9999});
  call("Event", {quit, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
  ASSERT_TRUE(testing::process_events_until([&] { return chosen_.size() >= 2; }));
  EXPECT_THAT(chosen_, ::testing::ElementsAre("quick", "quit"));

  // No id it names exists: an error, as the protocol asks, and nothing acts.
  const QDBusMessage unknown =
      call("EventGroup",
           {QVariant::fromValue(DbusMenuEventList(50, {9999, "clicked", QDBusVariant(QString()), 0}))});
  EXPECT_EQ(unknown.type(), QDBusMessage::ErrorMessage);

  // Unknown ids are told back once each, and no more than a host could have held.
  QList<int> unknown_ids;
  for (int id = 10'000; id < 110'000; ++id) unknown_ids.append({id, id});
  const QDBusMessage about = call("AboutToShowGroup", {QVariant::fromValue(unknown_ids)});
  ASSERT_EQ(about.type(), QDBusMessage::ReplyMessage) << about.errorMessage().toStdString();
  const auto id_errors = qdbus_cast<QList<int>>(about.arguments().value(1));
  EXPECT_FALSE(id_errors.isEmpty());
  EXPECT_LE(id_errors.size(), 256);
  EXPECT_EQ(QSet<int>(id_errors.begin(), id_errors.end()).size(), id_errors.size());

  // Any negative depth is the whole tree; the lowest int does not overflow on the way down.
  const QDBusMessage deepest = call("GetLayout", {0, std::numeric_limits<int>::min(), QStringList()});
  ASSERT_EQ(deepest.type(), QDBusMessage::ReplyMessage) << deepest.errorMessage().toStdString();
  EXPECT_EQ(shown(qdbus_cast<DbusMenuLayout>(deepest.arguments().at(1))), shown(menu));
  EXPECT_EQ(chosen_.size(), 2u);
}

// Hosts that follow the menu over the bus as panels do, the menu open throughout: through the
// changes one pair of earbuds brings, neither hears of a new layout, so one that clears on
// LayoutUpdated keeps the menu open; another pair's modes and presets are new layouts of the
// submenus alone. Each host's copy is what a fresh GetLayout shows.
TEST_F(DbusMenuOverBusTest, HostsThatClearOrKeepTheirCopyFollowEveryChangeWithoutANewLayoutOfTheRoot) {
  const testing::DbusSignalCounter signals_seen(QDBusConnection::sessionBus(), service_, "/MenuBar",
                                                "com.canonical.dbusmenu", {"LayoutUpdated"});
  item_->set_menu(tray_menu_entries(with_controls()));
  // The first layout, before the hosts come.
  ASSERT_TRUE(testing::process_events_until([&] { return signals_seen.count("LayoutUpdated") == 1; }));
  testing::DbusMenuHost clearing(QDBusConnection::sessionBus(), service_, true);
  testing::DbusMenuHost keeping(QDBusConnection::sessionBus(), service_, false);
  const auto caught_up = [&] {
    const std::string fresh = dump(fetch(), true);
    return testing::process_events_until([&] {
      return !clearing.fetching() && !keeping.fetching() && dump(clearing.copy(), true) == fresh &&
             dump(keeping.copy(), true) == fresh;
    });
  };
  ASSERT_TRUE(caught_up());

  const auto steps = same_pair_steps();
  for (const auto& step : steps) {
    item_->set_menu(tray_menu_entries(step.snapshot));
    EXPECT_TRUE(caught_up()) << step.name << "\n"
                             << dump(keeping.copy(), true) << "\n"
                             << dump(fetch(), true);
  }
  // The last step's property update came after any layout an earlier one sent; each step was
  // followed through property updates.
  EXPECT_THAT(clearing.layouts(), ::testing::IsEmpty());
  EXPECT_THAT(keeping.layouts(), ::testing::IsEmpty());
  EXPECT_GE(keeping.property_updates(), static_cast<int>(steps.size()));
  EXPECT_EQ(clearing.property_updates(), keeping.property_updates());

  const DbusMenuLayout before = fetch();
  item_->set_menu(tray_menu_entries(other_pair()));
  EXPECT_TRUE(caught_up());
  const std::vector<int> submenus{id_of(before, "Noise control"), id_of(before, "Equalizer")};
  EXPECT_EQ(clearing.layouts(), submenus);
  EXPECT_EQ(keeping.layouts(), submenus);
  EXPECT_THAT(shown(keeping.copy()), ::testing::HasSubstr("Equalizer[Normal(r) Soft(r)]"));
}

TEST_F(DbusMenuOverBusTest, ItsOwnPropertiesAndIntrospection) {
  auto get_all =
      QDBusMessage::createMethodCall(service_, "/MenuBar", "org.freedesktop.DBus.Properties", "GetAll");
  get_all << QStringLiteral("com.canonical.dbusmenu");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get_all, QDBus::BlockWithGui);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  const auto properties = qdbus_cast<QVariantMap>(reply.arguments().at(0));
  EXPECT_EQ(properties.value("Version").toUInt(), 3u);
  EXPECT_EQ(properties.value("TextDirection"), "ltr");
  EXPECT_EQ(properties.value("Status"), "normal");
  EXPECT_TRUE(properties.contains("IconThemePath"));

  const auto introspect = QDBusMessage::createMethodCall(service_, "/MenuBar",
                                                         "org.freedesktop.DBus.Introspectable", "Introspect");
  const QString xml =
      QDBusConnection::sessionBus().call(introspect, QDBus::BlockWithGui).arguments().value(0).toString();
  for (const char* member : {"name=\"GetLayout\"", "type=\"(ia{sv}av)\"", "name=\"ItemsPropertiesUpdated\"",
                             "type=\"a(ia{sv})\"", "type=\"a(ias)\"", "type=\"a(isvu)\""})
    EXPECT_TRUE(xml.contains(QLatin1String(member))) << member << "\n" << xml.toStdString();
}

}  // namespace
}  // namespace corvane
