#include "corvane_integration/tray/status_notifier_item.hpp"

namespace corvane {

namespace {

constexpr auto kItemPath = "/StatusNotifierItem";
constexpr auto kMenuPath = "/MenuBar";

}  // namespace

std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(
    QDBusConnection bus, Handlers handlers) {
  if (!bus.isConnected()) return std::unexpected(std::string("the session bus is not connected"));
  register_dbus_types();
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, std::move(handlers)));
  // The adaptors belong to the objects they export.
  new DbusMenuAdaptor(item->menu_);
  new StatusNotifierItemAdaptor(*item);
  if (!bus.registerObject(QString::fromLatin1(kMenuPath), &item->menu_, QDBusConnection::ExportAdaptors))
    return std::unexpected(std::string("another object is exported at ") + kMenuPath);
  if (!bus.registerObject(QString::fromLatin1(kItemPath), item.get(), QDBusConnection::ExportAdaptors)) {
    bus.unregisterObject(QString::fromLatin1(kMenuPath));
    return std::unexpected(std::string("another object is exported at ") + kItemPath);
  }
  item->exported_ = true;
  return item;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, Handlers handlers)
    : bus_(std::move(bus)), handlers_(std::move(handlers)), menu_([this](const std::string& id) {
        if (handlers_.on_menu) handlers_.on_menu(id);
      }) {
  tooltip_.title = QStringLiteral("Corvane");
}

StatusNotifierItem::~StatusNotifierItem() {
  // The paths may be another item's.
  if (!exported_) return;
  bus_.unregisterObject(QString::fromLatin1(kItemPath));
  bus_.unregisterObject(QString::fromLatin1(kMenuPath));
}

void StatusNotifierItem::set_icon(const std::vector<QImage>& images) {
  icon_.clear();
  for (const QImage& image : images) icon_.append(dbus_image(image));
  Q_EMIT icon_changed();
}

void StatusNotifierItem::set_tooltip(const QString& text) {
  // The title, which the protocol makes plain text, as it is; the description, which hosts read as
  // markup, stays empty. Escaped, the title would read "&lt;" in every host that keeps to that.
  tooltip_.title = text;
  Q_EMIT tooltip_changed();
}

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem& item)
    : QDBusAbstractAdaptor(&item), item_(item) {
  QObject::connect(&item, &StatusNotifierItem::icon_changed, this, &StatusNotifierItemAdaptor::NewIcon);
  QObject::connect(&item, &StatusNotifierItem::tooltip_changed, this, &StatusNotifierItemAdaptor::NewToolTip);
}

QDBusObjectPath StatusNotifierItemAdaptor::menu() const {
  return QDBusObjectPath(QString::fromLatin1(kMenuPath));
}

void StatusNotifierItemAdaptor::Activate(int x, int y) {
  // At once, in the order of the focus changes around it: a click that takes the focus from the
  // quick panel must find the panel's own hide already done.
  if (item_.handlers().on_activate) item_.handlers().on_activate(QPoint(x, y));
}

void StatusNotifierItemAdaptor::ContextMenu(int, int) {}

void StatusNotifierItemAdaptor::SecondaryActivate(int, int) {}

void StatusNotifierItemAdaptor::Scroll(int, const QString&) {}

}  // namespace corvane
