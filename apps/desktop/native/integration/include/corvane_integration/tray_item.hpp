#pragma once

#include <QImage>
#include <QMenu>
#include <QRect>
#include <QSystemTrayIcon>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buds_service/snapshot.hpp"
#include "corvane_integration/tray_qmenu.hpp"

namespace corvane {

// The status-bar item: the icon with its connection badge, the menu and the tooltip, all redrawn
// from one snapshot. Lives on the main thread; post_update may be called from any thread.
class TrayItem {
 public:
  struct Handlers {
    // A left click on the icon, with the icon's rectangle on screen, or a one-pixel one at the
    // pointer when the panel host does not tell.
    std::function<void(QRect)> on_activate;
    // A chosen menu item's id.
    std::function<void(const std::string&)> on_menu;
  };

  // Fails when no status-notifier host runs (the caller logs "system tray unavailable: {}").
  // Asks Qt, which keeps its first answer for good and waits for the watcher's: call it only once
  // the watcher has answered that something can show the item (find_tray_host).
  [[nodiscard]] static std::expected<std::unique_ptr<TrayItem>, std::string> create(
      const buds_service::Snapshot& snapshot, Handlers handlers, std::vector<QImage> icons);
  ~TrayItem();
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  // Badge, menu and tooltip from the snapshot; the menu changes in place. Main thread.
  void update(const buds_service::Snapshot& snapshot);
  // The badge alone. Main thread.
  void update_badge(const buds_service::Snapshot& snapshot);

  // Hands the update to the main thread without waiting for it; dropped if the item is gone by then.
  void post_update(buds_service::Snapshot snapshot);
  void post_badge(buds_service::Snapshot snapshot);

  [[nodiscard]] QSystemTrayIcon& icon() { return *tray_; }
  [[nodiscard]] QMenu* menu() { return menu_.get(); }

 private:
  TrayItem(Handlers handlers, std::vector<QImage> icons);

  Handlers handlers_;
  // The glyph at each size offered to the host (tray_icon_images).
  std::vector<QImage> icons_;
  // The indicator the icon shows; none before the first.
  std::optional<std::uint32_t> badge_;
  // Known once the menu is the item's.
  MenuLabels labels_ = MenuLabels::Drawn;
  std::unique_ptr<QSystemTrayIcon> tray_;
  // Changed in place for the item's life.
  std::unique_ptr<QMenu> menu_;
};

}  // namespace corvane
