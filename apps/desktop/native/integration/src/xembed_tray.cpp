/*
 * Shows the status-bar item through Qt's QSystemTrayIcon, with a context menu that sync_tray_menu
 * updates in place from menu entries. A primary click reports the icon's screen rectangle to
 * on_activate, and a chosen menu entry reports its id to on_menu.
 */
#include "corvane_integration/xembed_tray.hpp"

#include <QCursor>
#include <QIcon>
#include <QPixmap>

#include "corvane_integration/tray_qmenu.hpp"

namespace corvane {

XEmbedTrayIcon::XEmbedTrayIcon(std::function<void(QRect)> on_activate,
                               std::function<void(const std::string&)> on_menu)
    : on_menu_(std::move(on_menu)) {
  icon_.setContextMenu(&menu_);
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                   [this, on_activate = std::move(on_activate)](QSystemTrayIcon::ActivationReason reason) {
                     // Only the primary click: the menu has its own button.
                     if (reason != QSystemTrayIcon::Trigger || !on_activate) return;
                     const QRect geometry = icon_.geometry();
                     // When the host gives the icon no geometry, the pointer position is reported
                     // as a one-pixel rectangle.
                     on_activate(geometry.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : geometry);
                   });
}

void XEmbedTrayIcon::set_icon(const std::vector<QImage>& images) {
  QIcon icon;
  // Each image adds one pixmap size to the icon, leaving Qt to choose among them for the tray.
  for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
  icon_.setIcon(icon);
}

void XEmbedTrayIcon::set_tooltip(const QString& text) { icon_.setToolTip(text); }

void XEmbedTrayIcon::set_menu(const std::vector<MenuEntry>& entries) {
  sync_tray_menu(menu_, entries, [this](const std::string& id) {
    if (on_menu_) on_menu_(id);
  });
}

}  // namespace corvane
