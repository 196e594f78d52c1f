#include "corvane_integration/tray/tray_item.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <thread>

#include "corvane_integration/tray/badge.hpp"
#include "dbus_signal_counter.hpp"
#include "snapshot_fixtures.hpp"
#include "test_environment.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// An earbuds name that a widget reading rich text would take as markup: an image whose source it
// would open, bold type and an entity.
constexpr const char* kMarkupName = R"(<img src="/dev/zero"> <b>Buds</b> &amp;)";

// A private session bus; the item on a connection of its own, read by a host on another.
class TrayItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = testing::SessionBus::start();
    if (!bus_) return testing::report(bus_.error());
    if (auto x = testing::tray_application(*bus_); !x) return testing::report(x.error());
    item_bus_.emplace(*bus_, "tray-item");
  }

  std::unique_ptr<TrayItem> create(const buds_service::Snapshot& snapshot, TrayItem::Handlers handlers = {}) {
    auto item = TrayItem::create(item_bus_->connection(), snapshot, std::move(handlers), tray_icon_images());
    EXPECT_TRUE(item.has_value()) << item.error();
    return item ? std::move(*item) : nullptr;
  }

  testing::Started<testing::SessionBus> bus_;
  std::optional<testing::BusConnection> item_bus_;
};

// One of the item's properties as a host reads it.

void item_call(const QString& service, const char* member, const QVariantList& arguments) {
  auto call = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                             QString::fromLatin1(member));
  call.setArguments(arguments);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << member << ": " << reply.errorMessage().toStdString();
}

QColor badge_pixel(const std::vector<QImage>& icon) {
  const auto largest = std::ranges::max_element(icon, {}, &QImage::width);
  return largest == icon.end() ? QColor() : QColor::fromRgba(largest->pixel(29, 7));
}

TEST_F(TrayItemTest, ShowsHostsWhatTheyRememberItByAndFollowsTheSnapshot) {
  std::vector<std::string> chosen;
  std::vector<QRect> clicks;
  auto snapshot = testing::connected_snapshot();
  snapshot.devices[0].model_name = "Tom & Jerry";
  const auto item = create(snapshot, {[&](QRect icon) { clicks.push_back(icon); },
                                      [&](const std::string& id) { chosen.push_back(id); }});
  ASSERT_NE(item, nullptr);
  const QString service = item->bus_name();
  EXPECT_EQ(service, item_bus_->connection().baseService());

  // Panels remember an item's place and visibility by these.
  EXPECT_EQ(testing::item_property(service, "Id"), "Corvane");
  EXPECT_EQ(testing::item_property(service, "Title"), "Corvane");
  EXPECT_EQ(testing::item_property(service, "Category"), "ApplicationStatus");
  EXPECT_EQ(testing::item_property(service, "Status"), "Active");
  EXPECT_EQ(testing::item_property(service, "ItemIsMenu"), false);
  EXPECT_EQ(testing::item_property(service, "Menu").value<QDBusObjectPath>().path(), "/MenuBar");
  EXPECT_EQ(item->tooltip(), "Corvane · Tom & Jerry: connected");
  EXPECT_EQ(badge_pixel(item->icon()), badge_colour(kIndicatorGreen));
  EXPECT_EQ(testing::exported_menu_labels(service),
            (QStringList{"Tom & Jerry: connected", "Quick controls…", "", "Connect to Computer",
                         "Release to Phone", "", "Open Corvane…", "Settings…", "", "Quit Corvane"}));

  // An update posted from another thread is applied on the main thread, without waiting.
  auto disconnected = testing::connected_snapshot();
  disconnected.link = buds_service::LinkState::Disconnected;
  std::thread([&] { item->post_update(disconnected); }).join();
  EXPECT_EQ(item->tooltip(), "Corvane · Tom & Jerry: connected");
  ASSERT_TRUE(testing::process_events_until(
      [&] { return item->tooltip() == "Corvane · Galaxy Buds2 Pro: not connected"; }));
  EXPECT_EQ(badge_pixel(item->icon()), badge_colour(kIndicatorRed));
  EXPECT_EQ(testing::exported_menu_labels(service).value(0), "Galaxy Buds2 Pro: not connected");

  // A left click where the host says; a host that says nothing clicks where the pointer is. The
  // host shows the menu itself: the other buttons do nothing.
  QCursor::setPos(120, 470);
  ASSERT_TRUE(testing::process_events_until([] { return QCursor::pos() == QPoint(120, 470); }));
  item_call(service, "ContextMenu", {10, 20});
  item_call(service, "SecondaryActivate", {10, 20});
  item_call(service, "Scroll", {1, QStringLiteral("vertical")});
  item_call(service, "Activate", {600, 12});
  item_call(service, "Activate", {0, 0});
  // Any int may come: a point off the screen is clamped to it, and nothing overflows.
  item_call(service, "Activate", {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()});
  const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
  EXPECT_THAT(clicks, ::testing::ElementsAre(QRect(600, 12, 1, 1), QRect(120, 470, 1, 1),
                                             QRect(screen.right(), screen.top(), 1, 1)));
  EXPECT_TRUE(chosen.empty());
}

// Under display scaling: Qt's points are two of the X server's pixels across.
class ScaledTrayItemTest : public TrayItemTest {
 protected:
  void SetUp() override {
    // Read when the application is made, which each test of this process does once.
    ::setenv("QT_SCALE_FACTOR", "2", 1);
    TrayItemTest::SetUp();
  }
};

TEST_F(ScaledTrayItemTest, TheHostsPointIsTakenInTheXServersPixels) {
  std::vector<QRect> clicks;
  const auto item = create(testing::connected_snapshot(), {[&](QRect icon) { clicks.push_back(icon); }, {}});
  ASSERT_NE(item, nullptr);
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_EQ(screen->devicePixelRatio(), 2.0);
  const QRect points = screen->geometry();
  ASSERT_EQ(points.size(), QSize(320, 240));

  // Near the top right corner of the 640-pixel screen, as a panel at the top reports it.
  item_call(item->bus_name(), "Activate", {623, 15});
  // Off the screen either way: clamped to its edge, in points.
  item_call(item->bus_name(), "Activate", {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()});
  item_call(item->bus_name(), "Activate", {-5000, 100000});
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_THAT(clicks[0].x(), ::testing::AnyOf(311, 312));
  EXPECT_THAT(clicks[0].y(), ::testing::AnyOf(7, 8));
  EXPECT_EQ(clicks[0].size(), QSize(1, 1));
  EXPECT_EQ(clicks[1], QRect(points.right(), points.top(), 1, 1));
  EXPECT_EQ(clicks[2], QRect(points.left(), points.bottom(), 1, 1));
}

TEST_F(TrayItemTest, AnnouncesTheIconAndTooltipOnlyWhenTheyChange) {
  const auto with_battery = [](int left) {
    return testing::with(testing::connected_snapshot(), [left](buds_service::Snapshot& s) {
      buds_core::DeviceState device(buds_core::BudsModel::Buds2Pro);
      device.battery.left = left;
      device.battery.right = 75;
      s.device = device;
    });
  };
  const auto item = create(with_battery(80));
  ASSERT_NE(item, nullptr);
  TrayItem& tray = *item;
  const QString service = tray.bus_name();
  const testing::DbusSignalCounter item_signals(QDBusConnection::sessionBus(), service, "/StatusNotifierItem",
                                                "org.kde.StatusNotifierItem", {"NewIcon", "NewToolTip"});
  const testing::DbusSignalCounter menu_signals(QDBusConnection::sessionBus(), service, "/MenuBar",
                                                "com.canonical.dbusmenu", {"ItemsPropertiesUpdated"});

  // Three battery changes: the menu's battery line changes, the badge and the tooltip do not.
  for (const int left : {79, 78, 77}) tray.update(with_battery(left));
  ASSERT_TRUE(
      testing::process_events_until([&] { return menu_signals.count("ItemsPropertiesUpdated") >= 3; }));
  // The controls close: the tooltip changes alone. Its announcement comes after any the battery
  // changes would have sent.
  tray.update(testing::with(with_battery(77), [](buds_service::Snapshot& s) {
    s.control = buds_service::ControlStatus::Closed{};
  }));
  ASSERT_TRUE(testing::process_events_until([&] { return item_signals.count("NewToolTip") > 0; }));
  EXPECT_EQ(item_signals.count("NewToolTip"), 1);
  EXPECT_EQ(item_signals.count("NewIcon"), 0);

  // The link drops: the badge turns red.
  tray.update(testing::with(
      with_battery(77), [](buds_service::Snapshot& s) { s.link = buds_service::LinkState::Disconnected; }));
  ASSERT_TRUE(testing::process_events_until([&] { return item_signals.count("NewIcon") > 0; }));
  EXPECT_EQ(item_signals.count("NewIcon"), 1);
  EXPECT_EQ(badge_pixel(tray.icon()), badge_colour(kIndicatorRed));
}

TEST_F(TrayItemTest, ExportedMenuShowsNamesWhole) {
  auto snapshot = testing::connected_snapshot();
  const auto item = create(snapshot);
  ASSERT_NE(item, nullptr);
  const QString service = item->bus_name();
  // The host reads "_" as the mark of an access key and hides it.
  for (const char* name : {"Ana_Buds", "Tom & Jerry", "A & B & C", "__x_&_y&", "a&&b__", kMarkupName}) {
    snapshot.devices[0].model_name = name;
    item->update(snapshot);
    const QStringList labels = testing::exported_menu_labels(service);
    ASSERT_FALSE(labels.isEmpty()) << name;
    EXPECT_EQ(testing::shown_exported_label(labels.first()).toStdString(), std::string(name) + ": connected");
  }
}

// A name that looks like markup is text wherever it goes: the tooltip's title, which the protocol
// makes plain text, carries it as it is, and its description, which hosts read as markup, stays
// empty, so that no host is asked to load what it names.
TEST_F(TrayItemTest, ANameThatLooksLikeMarkupIsTheTooltipsPlainTitle) {
  auto snapshot = testing::connected_snapshot();
  snapshot.devices[0].model_name = kMarkupName;
  const auto item = create(snapshot);
  ASSERT_NE(item, nullptr);
  const QString expected = QString::fromUtf8("Corvane · ") + QString::fromUtf8(kMarkupName) + ": connected";
  EXPECT_EQ(item->tooltip(), expected);
  const auto tooltip =
      qdbus_cast<DbusToolTip>(testing::item_property(item->bus_name(), "ToolTip").value<QDBusArgument>());
  EXPECT_EQ(tooltip.title, expected);
  EXPECT_EQ(tooltip.text, QString());
}

// The icon images the item offers the host over D-Bus (IconPixmap), each as ARGB32.
std::vector<QImage> exported_icons(const QString& service) {
  auto get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                            "Get");
  get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui);
  std::vector<QImage> images;
  if (reply.type() != QDBusMessage::ReplyMessage) return images;
  const auto list = reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray argb;  // network byte order
    list.beginStructure();
    list >> width >> height >> argb;
    list.endStructure();
    if (width <= 0 || height <= 0 || argb.size() != qsizetype(width) * height * 4) continue;
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const auto* p = reinterpret_cast<const uchar*>(argb.constData()) + (y * width + x) * 4;
        image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
      }
    }
    images.push_back(image);
  }
  list.endArray();
  return images;
}

TEST_F(TrayItemTest, ExportedGlyphReadsOnLightAndDarkPanels) {
  const auto item = create(testing::connected_snapshot());
  ASSERT_NE(item, nullptr);
  std::vector<QImage> icons = exported_icons(item->bus_name());
  std::ranges::sort(icons, {}, &QImage::width);
  std::vector<int> sides;
  for (const QImage& icon : icons) sides.push_back(icon.width());
  // Hosts take the size their panel needs and scale what they get no better than to a blur.
  for (const int wanted : {16, 22, 24, 32})
    EXPECT_TRUE(std::ranges::find(sides, wanted) != sides.end()) << "no " << wanted << " px image";

  const std::pair<const char*, QColor> panels[] = {{"light", QColor(0xf2, 0xf2, 0xf2)},
                                                   {"dark", QColor(0x23, 0x23, 0x26)}};
  // Kept for a look by eye: every size side by side, each eight times enlarged.
  constexpr int kZoom = 8;
  int strip_width = 0;
  for (const QImage& icon : icons) strip_width += (icon.width() + 4) * kZoom;
  for (const auto& [name, panel] : panels) {
    QImage strip(strip_width, 36 * kZoom, QImage::Format_RGB32);
    strip.fill(panel);
    int strip_x = 0;
    for (const QImage& icon : icons) {
      const int side = icon.width();
      QImage shown(icon.size(), QImage::Format_RGB32);
      shown.fill(panel);
      QPainter painter(&shown);
      painter.drawImage(0, 0, icon);
      painter.end();
      QPainter(&strip).drawImage(strip_x, 0, shown.scaled(shown.size() * kZoom));
      strip_x += (side + 4) * kZoom;

      // Across the middle row, below the badge, one letter a pixel: clear ".", white "w", black
      // "k", anything else "?", which is an edge that fell between two pixels. Six black bars with
      // white between them and a white halo at least two pixels wide outside, which is what
      // outlines the bars on a dark panel.
      std::string row;
      for (int x = 0; x < side; ++x) {
        const QRgb p = icon.pixel(x, side / 2);
        row += qAlpha(p) == 0                   ? '.'
               : p == qRgba(255, 255, 255, 255) ? 'w'
               : p == qRgba(0, 0, 0, 255)       ? 'k'
                                                : '?';
      }
      EXPECT_TRUE(std::regex_match(row, std::regex(R"(\.*w{2,}k+(w+k+){5}w{2,}\.*)")))
          << side << " px: " << row;

      // Each of the six bars stands out somewhere along its middle, below the badge.
      const int below_badge = static_cast<int>(std::ceil(badge_rect(icon.size()).bottom()));
      int bars = 0;
      for (int x = 0; x < side; ++x) {
        if (row[x] != 'k' || (x > 0 && row[x - 1] == 'k')) continue;
        int end = x;
        while (end < side && row[end] == 'k') ++end;
        int contrast = 0;
        for (int y = below_badge; y < side; ++y)
          contrast =
              std::max(contrast, std::abs(qGray(shown.pixel((x + end - 1) / 2, y)) - qGray(panel.rgb())));
        EXPECT_GE(contrast, 100) << "bar " << bars << " at " << side << " px on the " << name << " panel";
        ++bars;
      }
    }
    QDir().mkpath(CORVANE_TEST_ARTIFACTS);
    strip.save(QStringLiteral(CORVANE_TEST_ARTIFACTS "/tray-icon-on-%1.png").arg(name));
  }
}

TEST_F(TrayItemTest, IsUnavailableWithoutABusOrWhereAnotherHoldsItsPaths) {
  const auto none = TrayItem::create(QDBusConnection(QStringLiteral("none")), testing::connected_snapshot(),
                                     {}, tray_icon_images());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "the session bus is not connected");

  const auto first = create(testing::connected_snapshot());
  ASSERT_NE(first, nullptr);
  const auto second =
      TrayItem::create(item_bus_->connection(), testing::connected_snapshot(), {}, tray_icon_images());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "another object is exported at /MenuBar");
  // The first is untouched.
  EXPECT_EQ(testing::exported_menu_labels(first->bus_name()).value(0), "Galaxy Buds2 Pro: connected");
}

}  // namespace
}  // namespace corvane
