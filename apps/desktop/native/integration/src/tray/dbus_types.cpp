/*
 * Registers the tray's D-Bus structures with Qt once per process, turns a QImage into the byte
 * layout the item sends, and marshals each structure to and from a QDBusArgument. Each pair of
 * stream operators writes and reads the same fields in the same order inside one structure, so a
 * field added on one side must be added on the other. Layouts nest: children go out as an array of
 * variants that each hold a whole layout, and come back recursively. register_dbus_types has to
 * run before any of these types crosses the bus.
 */
#include "corvane_integration/tray/dbus_types.hpp"

#include <QDBusMetaType>
#include <mutex>

namespace corvane {

void register_dbus_types() {
  // Qt's type registry is process-wide; registering twice is harmless but not free.
  static std::once_flag registered;
  // std::call_once runs the lambda once even when several threads call together; every later call
  // returns without registering.
  std::call_once(registered, [] {
    qDBusRegisterMetaType<DbusImage>();
    qDBusRegisterMetaType<DbusImageList>();
    qDBusRegisterMetaType<DbusToolTip>();
    qDBusRegisterMetaType<DbusMenuLayout>();
    qDBusRegisterMetaType<DbusMenuItemProperties>();
    qDBusRegisterMetaType<DbusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DbusMenuItemKeys>();
    qDBusRegisterMetaType<DbusMenuItemKeysList>();
    qDBusRegisterMetaType<DbusMenuEvent>();
    qDBusRegisterMetaType<DbusMenuEventList>();
    // The adaptors' signatures name the lists by these.
    qRegisterMetaType<DbusImageList>("corvane::DbusImageList");
    qRegisterMetaType<DbusMenuItemPropertiesList>("corvane::DbusMenuItemPropertiesList");
    qRegisterMetaType<DbusMenuItemKeysList>("corvane::DbusMenuItemKeysList");
    qRegisterMetaType<DbusMenuEventList>("corvane::DbusMenuEventList");
  });
}

DbusImage dbus_image(const QImage& image) {
  // Converting first gives every source format the same 32-bit pixel words, and ARGB32 is not
  // premultiplied, so alpha and colour keep their own values.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  DbusImage out{argb.width(), argb.height(), {}};
  // Four bytes a pixel, e.g. 16x16 gives 1024; the width is widened to qsizetype before
  // multiplying, so the product is computed in that type rather than int.
  out.argb.resize(qsizetype(argb.width()) * argb.height() * 4);
  auto* bytes = reinterpret_cast<uchar*>(out.argb.data());
  for (int y = 0; y < argb.height(); ++y) {
    // Rows may be padded past width times four, so each row is read from its own scan line rather
    // than one running pointer.
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x, bytes += 4) {
      const QRgb pixel = line[x];
      // Bytes go out alpha, red, green, blue whatever the machine's byte order: opaque red,
      // 0xFFFF0000, becomes FF FF 00 00.
      bytes[0] = static_cast<uchar>(qAlpha(pixel));
      bytes[1] = static_cast<uchar>(qRed(pixel));
      bytes[2] = static_cast<uchar>(qGreen(pixel));
      bytes[3] = static_cast<uchar>(qBlue(pixel));
    }
  }
  return out;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusImage& image) {
  argument.beginStructure();
  argument << image.width << image.height << image.argb;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusImage& image) {
  argument.beginStructure();
  argument >> image.width >> image.height >> image.argb;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusToolTip& tooltip) {
  argument.beginStructure();
  argument << tooltip.icon_name << tooltip.images << tooltip.title << tooltip.text;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusToolTip& tooltip) {
  argument.beginStructure();
  argument >> tooltip.icon_name >> tooltip.images >> tooltip.title >> tooltip.text;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuLayout& layout) {
  argument.beginStructure();
  argument << layout.id << layout.properties;
  // The element type is named up front, so an empty children list still marshals as an array of
  // variants.
  argument.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DbusMenuLayout& child : layout.children) argument << QDBusVariant(QVariant::fromValue(child));
  argument.endArray();
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuLayout& layout) {
  argument.beginStructure();
  argument >> layout.id >> layout.properties;
  // Cleared first, so reading into a reused layout does not append to its old children.
  layout.children.clear();
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    DbusMenuLayout node;
    // The variant arrives holding a raw QDBusArgument, not a layout, so it is read with this same
    // operator, one level down.
    child.variant().value<QDBusArgument>() >> node;
    layout.children.append(std::move(node));
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemProperties& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemProperties& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemKeys& item) {
  argument.beginStructure();
  argument << item.id << item.names;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemKeys& item) {
  argument.beginStructure();
  argument >> item.id >> item.names;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuEvent& event) {
  argument.beginStructure();
  argument << event.id << event.event << event.data << event.timestamp;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuEvent& event) {
  argument.beginStructure();
  argument >> event.id >> event.event >> event.data >> event.timestamp;
  argument.endStructure();
  return argument;
}

}  // namespace corvane
