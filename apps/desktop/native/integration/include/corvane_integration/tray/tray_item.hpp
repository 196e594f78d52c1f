#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buds_service/snapshot.hpp"
#include "corvane_integration/tray/status_notifier_item.hpp"
#include "corvane_integration/tray/tray_menu.hpp"
#include "corvane_integration/tray/xembed_tray.hpp"

namespace corvane {

// The status-bar item: the icon with its connection badge, the menu and the tooltip, all redrawn
// from one snapshot, shown to status-notifier hosts and, where there is an X display, in an XEmbed
// tray while the desktop asks for it.
// Lives on the main thread; post_update may be called from any thread.
class TrayItem {
 public:
  struct Handlers {
    // A left click on the icon, with the icon's rectangle on screen, or a one-pixel one at the
    // point the host gives (at the pointer when it gives none).
    std::function<void(QRect)> on_activate;
    // A chosen menu item's id.
    std::function<void(const std::string&)> on_menu;
  };

  // Exports the item on `bus`; fails when it cannot be (the caller logs "system tray unavailable:
  // {}"). Asks nothing of the watcher: that is TrayRegistration's. `xembed` sets up the icon for
  // XEmbed trays, its log among them.
  [[nodiscard]] static std::expected<std::unique_ptr<TrayItem>, std::string> create(
      QDBusConnection bus, const buds_service::Snapshot& snapshot, Handlers handlers,
      std::vector<QImage> icons, XEmbedTrayOptions xembed = {});
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;
  ~TrayItem();

  // Badge, menu and tooltip from the snapshot, each announced only when it changes. Main thread.
  void update(const buds_service::Snapshot& snapshot);
  // The badge alone. Main thread.
  void update_badge(const buds_service::Snapshot& snapshot);

  // Hands the update to the main thread without waiting for it; dropped if the item is gone by then.
  void post_update(buds_service::Snapshot snapshot);
  void post_badge(buds_service::Snapshot snapshot);

  // Shows the item in the XEmbed tray too, now and in each that comes, or no longer.
  void show_in_xembed_tray(bool shown);
  // Docked in an XEmbed tray.
  [[nodiscard]] bool in_xembed_tray() const { return xembed_ && xembed_->docked(); }
  // An XEmbed tray manages the screen.
  [[nodiscard]] bool xembed_tray_available() const { return xembed_ && xembed_->manager_present(); }
  // Called from the event loop when either of the two above changes.
  void on_xembed_change(std::function<void()> on_change) { on_xembed_change_ = std::move(on_change); }
  // The XEmbed icon; null without an X display.
  [[nodiscard]] XEmbedTrayIcon* xembed() { return xembed_.get(); }

  [[nodiscard]] QString bus_name() const { return item_->bus_name(); }
  // The icon as drawn last, every size, with its badge; the tooltip.
  [[nodiscard]] const std::vector<QImage>& icon() const { return icon_; }
  [[nodiscard]] const QString& tooltip() const { return tooltip_; }

 private:
  TrayItem(std::unique_ptr<StatusNotifierItem> item, Handlers handlers, std::vector<QImage> glyphs,
           XEmbedTrayOptions xembed);

  Handlers handlers_;
  // The glyph at each size offered to the host (tray_icon_images).
  std::vector<QImage> glyphs_;
  // The indicator the icon shows; none before the first.
  std::optional<std::uint32_t> badge_;
  std::vector<QImage> icon_;
  QString tooltip_;
  std::vector<MenuEntry> entries_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::function<void()> on_xembed_change_;
  std::unique_ptr<XEmbedTrayIcon> xembed_;
};

}  // namespace corvane
