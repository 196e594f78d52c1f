#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane_integration/tray/tray_menu.hpp"
#include "corvane_integration/xcb_handles.hpp"

class QSocketNotifier;

namespace corvane {

// The status-bar item in an XEmbed system tray (tint2, i3bar, stalonetray): a small window of our
// own on an X connection of its own, docked with the freedesktop system-tray protocol. It follows
// the tray manager as it comes, goes and restarts, and docks with each while it is to be shown.
// Nothing here waits on the manager: the connection's events are read as they come, from the
// event loop. Main thread.
class XEmbedTrayIcon final : public QObject {
 public:
  struct Handlers {
    // A left click, with the icon's rectangle on screen.
    std::function<void(QRect)> on_activate;
    // A chosen menu item's id.
    std::function<void(const std::string&)> on_menu;
    // Whether a manager is there, or whether the icon is docked, changed; from the event loop.
    std::function<void()> on_change;
  };

  // Connects to `display` (DISPLAY when null); fails without one.
  [[nodiscard]] static std::expected<std::unique_ptr<XEmbedTrayIcon>, std::string> connect(
      Handlers handlers, const char* display = nullptr);
  ~XEmbedTrayIcon() override;
  XEmbedTrayIcon(const XEmbedTrayIcon&) = delete;
  XEmbedTrayIcon& operator=(const XEmbedTrayIcon&) = delete;

  void set_icon(const std::vector<QImage>& images);
  void set_tooltip(const QString& text);
  void set_menu(const std::vector<MenuEntry>& entries);
  // Docks with the manager, now and with each that comes, or leaves it.
  void set_shown(bool shown);

  // A manager owns the tray selection of the screen.
  [[nodiscard]] bool manager_present() const { return manager_ != XCB_WINDOW_NONE; }
  // The manager has taken the icon into a window of its own.
  [[nodiscard]] bool docked() const { return docked_; }
  // The icon's window while there is one; none otherwise.
  [[nodiscard]] xcb_window_t window() const { return window_; }
  // The size the tray gave the window, as last told; empty without one.
  [[nodiscard]] QSize size() const { return size_; }
  [[nodiscard]] QMenu& menu() { return menu_; }

 private:
  XEmbedTrayIcon(XcbConnection connection, int screen_number, Handlers handlers);

  // Reads every event waiting, then draws what needs it. Never waits for an event.
  void drain();
  void handle(const xcb_generic_event_t& event);
  void on_button(const xcb_button_press_event_t& event, bool press);
  // The selection's owner now, followed until it goes.
  void find_manager();
  void forget_manager();
  // Makes the window and asks the manager to dock it, or withdraws it, as shown and manager say.
  void update_dock();
  void create_window();
  void withdraw();
  void set_docked(bool docked);
  void redraw();
  // At `at` in the window.
  void put_image(const QImage& image, QPoint at);
  void write_name();
  // After requests made outside drain: their replies may have brought events along that the
  // socket no longer signals.
  void drain_later();
  void changed();

  XcbConnection connection_;
  const xcb_screen_t* screen_ = nullptr;
  Handlers handlers_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QMenu menu_;
  QTimer tooltip_delay_;
  std::vector<QImage> images_;
  QString tooltip_;

  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t opcode_ = XCB_ATOM_NONE;
  xcb_atom_t manager_message_ = XCB_ATOM_NONE;
  xcb_atom_t tray_visual_ = XCB_ATOM_NONE;
  xcb_atom_t xembed_info_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_string_ = XCB_ATOM_NONE;

  bool shown_ = false;
  xcb_window_t manager_ = XCB_WINDOW_NONE;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_gcontext_t gc_ = 0;
  xcb_colormap_t colormap_ = 0;
  std::uint8_t depth_ = 0;
  bool argb_ = false;
  // The server takes the window's pixels as a QImage holds them.
  bool pixels_ = false;
  bool docked_ = false;
  bool mapped_ = false;
  bool dirty_ = false;
  QSize size_;
  bool drain_posted_ = false;
  bool change_posted_ = false;
};

}  // namespace corvane
