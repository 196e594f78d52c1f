#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace corvane {

// The structures that the status-notifier item and its dbusmenu speak, each with the D-Bus
// signature beside it.

// (iiay): one icon image, ARGB32 in network byte order.
struct DbusImage {
  int width = 0;
  int height = 0;
  QByteArray argb;
};
using DbusImageList = QList<DbusImage>;

// (sa(iiay)ss): an item's tooltip.
struct DbusToolTip {
  QString icon_name;
  DbusImageList images;
  QString title;
  QString text;
};

// (ia{sv}av): a menu item with its children, each child a variant holding the same structure.
struct DbusMenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<DbusMenuLayout> children;
};

// (ia{sv}): a menu item's properties.
struct DbusMenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using DbusMenuItemPropertiesList = QList<DbusMenuItemProperties>;

// (ias): the names of properties a menu item no longer has.
struct DbusMenuItemKeys {
  int id = 0;
  QStringList names;
};
using DbusMenuItemKeysList = QList<DbusMenuItemKeys>;

// (isvu): one event of an EventGroup.
struct DbusMenuEvent {
  int id = 0;
  QString event;
  QDBusVariant data;
  uint timestamp = 0;
};
using DbusMenuEventList = QList<DbusMenuEvent>;

// Registers the types above with Qt's type system and QtDBus; before any is sent or exported.
void register_dbus_types();

// The image as a host reads it: 32-bit ARGB, not premultiplied, each pixel's bytes A, R, G, B.
[[nodiscard]] DbusImage dbus_image(const QImage& image);

QDBusArgument& operator<<(QDBusArgument& argument, const DbusImage& image);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusImage& image);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusToolTip& tooltip);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusToolTip& tooltip);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuEvent& event);

}  // namespace corvane

Q_DECLARE_METATYPE(corvane::DbusImage)
Q_DECLARE_METATYPE(corvane::DbusToolTip)
Q_DECLARE_METATYPE(corvane::DbusMenuLayout)
Q_DECLARE_METATYPE(corvane::DbusMenuItemProperties)
Q_DECLARE_METATYPE(corvane::DbusMenuItemKeys)
Q_DECLARE_METATYPE(corvane::DbusMenuEvent)
