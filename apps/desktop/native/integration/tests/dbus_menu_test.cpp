#include "corvane_integration/dbus_menu.hpp"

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

#include "corvane_integration/status_notifier_item.hpp"
#include "dbus_signal_counter.hpp"
#include "snapshot_fixtures.hpp"
#include "test_environment.hpp"

namespace corvane {
namespace {

using buds_core::ListeningMode;
using buds_service::Snapshot;
using testing::with;
using testing::with_controls;

// A layout in one line: labels ("-" for separators), "!" before a disabled item, "(r)" after a
// radio entry and "*" after one that is on, children in brackets; ids left out.
std::string shown(const DbusMenuLayout& node) {
  std::string out;
  for (const DbusMenuLayout& child : node.children) {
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

Snapshot closed() {
  return with(with_controls(), [](Snapshot& s) {
    s.control = buds_service::ControlStatus::Closed{};
    s.device.reset();
  });
}

TEST(DbusMenuModel, KeepsEachEntrysIdAndTellsEachChangeTheLeastWay) {
  DbusMenuModel model;
  EXPECT_TRUE(model.update(tray_menu_entries(closed())).layout);
  const DbusMenuLayout first = whole(model);
  EXPECT_EQ(shown(first),
            "!Galaxy Buds2 Pro: connected (controls unavailable) Quick controls… - Connect to Computer "
            "Release to Phone - Open Corvane… Settings… - Quit Corvane");
  const std::uint32_t revision = model.revision();

  // The controls open: a new layout, and every entry that stays keeps its id.
  const auto opened = model.update(tray_menu_entries(with_controls()));
  EXPECT_TRUE(opened.layout);
  EXPECT_TRUE(opened.properties.isEmpty());
  EXPECT_GT(model.revision(), revision);
  const DbusMenuLayout open = whole(model);
  EXPECT_EQ(shown(open),
            "!Galaxy Buds2 Pro: connected Quick controls… !L 80% · R 75% - !Connect to Computer "
            "Release to Phone - Noise control[Off(r) Noise cancelling(r)* Ambient sound(r)] "
            "Equalizer[Normal(r) Bass Boost(r)*] - Open Corvane… Settings… - Quit Corvane");
  EXPECT_EQ(id_of(open, "Quick controls…"), id_of(first, "Quick controls…"));
  EXPECT_EQ(id_of(open, "Quit Corvane"), id_of(first, "Quit Corvane"));
  EXPECT_EQ(first.children.front().id, open.children.front().id);

  // A new battery level: one property of one item, the layout as it was.
  const int battery = id_of(open, "L 80% · R 75%");
  const auto drained = model.update(
      tray_menu_entries(with(with_controls(), [](Snapshot& s) { s.device->battery.left = 79; })));
  EXPECT_FALSE(drained.layout);
  ASSERT_EQ(drained.properties.size(), 1);
  EXPECT_EQ(drained.properties[0].id, battery);
  EXPECT_EQ(drained.properties[0].properties, (QVariantMap{{"label", "L 79% · R 75%"}}));

  // Another mode: the toggle states of the two entries it leaves and reaches.
  const auto ambient = model.update(tray_menu_entries(with(with_controls(), [](Snapshot& s) {
    s.device->battery.left = 79;
    s.device->settings.listeningMode = ListeningMode::Ambient;
  })));
  EXPECT_FALSE(ambient.layout);
  std::vector<std::pair<int, int>> toggled;
  for (const auto& item : ambient.properties) {
    EXPECT_EQ(item.properties.keys(), QStringList{"toggle-state"});
    toggled.emplace_back(item.id, item.properties.value("toggle-state").toInt());
  }
  EXPECT_THAT(toggled, ::testing::UnorderedElementsAre(std::pair(id_of(open, "Noise cancelling"), 0),
                                                       std::pair(id_of(open, "Ambient sound"), 1)));

  // Another pair's order of the same modes: the entries move with their ids.
  EXPECT_TRUE(model
                  .update(tray_menu_entries(with(with_controls(),
                                                 [](Snapshot& s) {
                                                   s.capabilities->listeningModes = {ListeningMode::Ambient,
                                                                                     ListeningMode::Anc,
                                                                                     ListeningMode::Off};
                                                 })))
                  .layout);
  const DbusMenuLayout moved = whole(model);
  std::vector<int> before = ids(open);
  std::vector<int> after = ids(moved);
  std::ranges::sort(before);
  std::ranges::sort(after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(model.clicked(id_of(moved, "Ambient sound")), "mode:ambient");

  // The same snapshot again tells nothing.
  const auto same = model.update(tray_menu_entries(with(with_controls(), [](Snapshot& s) {
    s.capabilities->listeningModes = {ListeningMode::Ambient, ListeningMode::Anc, ListeningMode::Off};
  })));
  EXPECT_FALSE(same.layout);
  EXPECT_TRUE(same.properties.isEmpty());

  // Back to the first menu: the first ids.
  model.update(tray_menu_entries(closed()));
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
  EXPECT_EQ(model.layout(modes, -1, {})->children.size(), 3);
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
