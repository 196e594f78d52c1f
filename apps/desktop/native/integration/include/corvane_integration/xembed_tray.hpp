#pragma once

#include <QImage>
#include <QMenu>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <string>
#include <vector>

#include "corvane_integration/tray_menu.hpp"

namespace corvane {

// The status-bar item in an XEmbed system tray, for a desktop without a status-notifier watcher:
// Qt's tray icon with a menu it draws itself. Make it only while no watcher owns its name: Qt's
// tray then settles for XEmbed without a question to the watcher. Main thread.
class XEmbedTrayIcon {
 public:
  XEmbedTrayIcon(std::function<void(QRect)> on_activate, std::function<void(const std::string&)> on_menu);
  XEmbedTrayIcon(const XEmbedTrayIcon&) = delete;
  XEmbedTrayIcon& operator=(const XEmbedTrayIcon&) = delete;

  void set_icon(const std::vector<QImage>& images);
  void set_tooltip(const QString& text);
  void set_menu(const std::vector<MenuEntry>& entries);
  void show() { icon_.show(); }

 private:
  std::function<void(const std::string&)> on_menu_;
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace corvane
