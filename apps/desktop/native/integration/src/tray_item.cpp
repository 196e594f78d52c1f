#include "corvane_integration/tray_item.hpp"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <algorithm>

#include "corvane_integration/badge.hpp"
#include "corvane_integration/tray_menu.hpp"
#include "corvane_integration/tray_qmenu.hpp"

namespace corvane {

namespace {

// Qt's status-notifier item drops the position a host's Activate carries and has no geometry, but
// on X11 the pointer is on the icon when it is clicked: where it is stands in for the icon.
QRect clicked_icon(const QRect& geometry) {
  return geometry.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : geometry;
}

}  // namespace

std::expected<std::unique_ptr<TrayItem>, std::string> TrayItem::create(const buds_service::Snapshot& snapshot,
                                                                       Handlers handlers,
                                                                       std::vector<QImage> icons) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return std::unexpected(std::string("no status-notifier host is running"));
  }
  if (icons.empty() || std::ranges::any_of(icons, &QImage::isNull))
    return std::unexpected(std::string("the status-bar icon is empty"));
  std::unique_ptr<TrayItem> item(new TrayItem(std::move(handlers), std::move(icons)));
  // Registered first: a menu set before the item exists on the bus is not exported.
  item->update_badge(snapshot);
  item->tray_->show();
  // The one menu of the item's life: hosts fetch its layout once and then follow its signals, so a
  // menu handed over later would leave them showing the first one.
  item->tray_->setContextMenu(item->menu_.get());
  // Qt makes a platform menu only for a menu it exports over D-Bus, whose labels read otherwise.
  item->labels_ = item->menu_->platformMenu() != nullptr ? MenuLabels::Exported : MenuLabels::Drawn;
  item->update(snapshot);
  return item;
}

TrayItem::TrayItem(Handlers handlers, std::vector<QImage> icons)
    : handlers_(std::move(handlers)),
      icons_(std::move(icons)),
      tray_(std::make_unique<QSystemTrayIcon>()),
      menu_(std::make_unique<QMenu>()) {
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Only the primary click: the menu has its own button, double clicks and the
                     // middle button do nothing.
                     if (reason == QSystemTrayIcon::Trigger && handlers_.on_activate) {
                       handlers_.on_activate(clicked_icon(tray_->geometry()));
                     }
                   });
}

TrayItem::~TrayItem() {
  if (tray_) tray_->setContextMenu(nullptr);
}

// Hosts redraw the icon and the tooltip at every announcement, which Qt makes at every set: each is
// set only when it changes.
void TrayItem::update_badge(const buds_service::Snapshot& snapshot) {
  const std::uint32_t indicator = tray_indicator(snapshot);
  if (indicator == badge_) return;
  badge_ = indicator;
  // Every size goes to the host, which takes the one its panel needs.
  QIcon icon;
  for (const QImage& image : icons_) icon.addPixmap(QPixmap::fromImage(draw_tray_badge(image, indicator)));
  tray_->setIcon(icon);
}

void TrayItem::update(const buds_service::Snapshot& snapshot) {
  update_badge(snapshot);
  sync_tray_menu(
      *menu_, tray_menu_entries(snapshot),
      [this](const std::string& id) {
        if (handlers_.on_menu) handlers_.on_menu(id);
      },
      labels_);
  if (const QString tooltip = QString::fromStdString(tray_tooltip(snapshot)); tooltip != tray_->toolTip())
    tray_->setToolTip(tooltip);
}

void TrayItem::post_update(buds_service::Snapshot snapshot) {
  QMetaObject::invokeMethod(
      tray_.get(), [this, snapshot = std::move(snapshot)] { update(snapshot); }, Qt::QueuedConnection);
}

void TrayItem::post_badge(buds_service::Snapshot snapshot) {
  QMetaObject::invokeMethod(
      tray_.get(), [this, snapshot = std::move(snapshot)] { update_badge(snapshot); }, Qt::QueuedConnection);
}

}  // namespace corvane
