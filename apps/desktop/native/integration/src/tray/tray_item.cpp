#include "corvane_integration/tray/tray_item.hpp"

#include <QCursor>
#include <algorithm>

#include "corvane_integration/tray/badge.hpp"
#include "corvane_integration/tray/native_geometry.hpp"

namespace corvane {

namespace {

// Hosts that do not tell where the click was send the origin; on X11 the pointer is on the icon
// when it is clicked, so where it is stands in for the icon. A host's point is in the X server's
// pixels and may be any int: brought onto a screen and into Qt's points, which QCursor gives.
QRect clicked_at(QPoint point) {
  return QRect(point.isNull() ? QCursor::pos() : from_native_on_screen(point), QSize(1, 1));
}

}  // namespace

std::expected<std::unique_ptr<TrayItem>, std::string> TrayItem::create(QDBusConnection bus,
                                                                       const buds_service::Snapshot& snapshot,
                                                                       Handlers handlers,
                                                                       std::vector<QImage> icons,
                                                                       XEmbedTrayOptions xembed) {
  if (icons.empty() || std::ranges::any_of(icons, &QImage::isNull))
    return std::unexpected(std::string("the status-bar icon is empty"));
  StatusNotifierItem::Handlers item_handlers;
  if (handlers.on_activate)
    item_handlers.on_activate = [on_activate = handlers.on_activate](QPoint at) {
      on_activate(clicked_at(at));
    };
  item_handlers.on_menu = handlers.on_menu;
  auto item = StatusNotifierItem::create(std::move(bus), std::move(item_handlers));
  if (!item) return std::unexpected(item.error());
  std::unique_ptr<TrayItem> tray(
      new TrayItem(std::move(*item), std::move(handlers), std::move(icons), std::move(xembed)));
  tray->update(snapshot);
  return tray;
}

TrayItem::TrayItem(std::unique_ptr<StatusNotifierItem> item, Handlers handlers, std::vector<QImage> glyphs,
                   XEmbedTrayOptions xembed_options)
    : handlers_(std::move(handlers)), glyphs_(std::move(glyphs)), item_(std::move(item)) {
  // Without an X display there is no XEmbed tray to show it in.
  auto xembed = XEmbedTrayIcon::connect({handlers_.on_activate, handlers_.on_menu,
                                         [this] {
                                           if (on_xembed_change_) on_xembed_change_();
                                         }},
                                        std::move(xembed_options));
  if (xembed) xembed_ = std::move(*xembed);
}

TrayItem::~TrayItem() = default;

// Hosts redraw the icon and the tooltip at every announcement: each is set only when it changes.
void TrayItem::update_badge(const buds_service::Snapshot& snapshot) {
  const std::uint32_t indicator = tray_indicator(snapshot);
  if (indicator == badge_) return;
  badge_ = indicator;
  icon_.clear();
  // Every size goes to the host, which takes the one its panel needs.
  for (const QImage& glyph : glyphs_) icon_.push_back(draw_tray_badge(glyph, indicator));
  item_->set_icon(icon_);
  if (xembed_) xembed_->set_icon(icon_);
}

void TrayItem::update(const buds_service::Snapshot& snapshot) {
  update_badge(snapshot);
  if (auto entries = tray_menu_entries(snapshot); entries != entries_) {
    entries_ = std::move(entries);
    item_->set_menu(entries_);
    if (xembed_) xembed_->set_menu(entries_);
  }
  if (QString tooltip = QString::fromStdString(tray_tooltip(snapshot)); tooltip != tooltip_) {
    tooltip_ = std::move(tooltip);
    item_->set_tooltip(tooltip_);
    if (xembed_) xembed_->set_tooltip(tooltip_);
  }
}

void TrayItem::post_update(buds_service::Snapshot snapshot) {
  QMetaObject::invokeMethod(
      item_.get(), [this, snapshot = std::move(snapshot)] { update(snapshot); }, Qt::QueuedConnection);
}

void TrayItem::post_badge(buds_service::Snapshot snapshot) {
  QMetaObject::invokeMethod(
      item_.get(), [this, snapshot = std::move(snapshot)] { update_badge(snapshot); }, Qt::QueuedConnection);
}

void TrayItem::show_in_xembed_tray(bool shown) {
  if (xembed_) xembed_->set_shown(shown);
}

}  // namespace corvane
