#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane_integration/tray/tray_menu.hpp"
#include "corvane_integration/tray/xembed_icon_image.hpp"
#include "corvane_integration/xcb_handles.hpp"
#include "runtime/log.hpp"

class QSocketNotifier;

namespace corvane {

struct XEmbedTrayOptions {
  // The X display; DISPLAY's when empty.
  std::string display{};
  runtime::Logger log{};
  // Every growing pause here, before a tray that let the icon go is asked again and before the
  // X display is connected to again once the connection is lost: the first, doubled each time up
  // to the longest.
  std::chrono::milliseconds first_pause{std::chrono::seconds(1)};
  std::chrono::milliseconds longest_pause{std::chrono::minutes(1)};
};

// The status-bar item in an XEmbed system tray (tint2, i3bar, stalonetray): a small window of our
// own on an X connection of its own, docked with the freedesktop system-tray protocol. It follows
// the tray manager as it comes, goes and restarts, and docks with each while it is to be shown.
// What the tray and other X clients send is outside input: nothing here waits on them, each
// request's reply is read with the events as it comes, and at rest nothing runs. Main thread.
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

  // Connects to the display and learns whether a tray manages it; fails without a display.
  [[nodiscard]] static std::expected<std::unique_ptr<XEmbedTrayIcon>, std::string> connect(Handlers handlers);
  [[nodiscard]] static std::expected<std::unique_ptr<XEmbedTrayIcon>, std::string> connect(
      Handlers handlers, XEmbedTrayOptions options);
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
  // The X connection is up; between its loss and the next connection it is not.
  [[nodiscard]] bool connected() const { return connection_ != nullptr; }
  [[nodiscard]] QMenu& menu() { return menu_; }

 private:
  using Clock = std::chrono::steady_clock;

  // A request whose reply is read with the events; its sequence number.
  struct Question {
    unsigned int sequence = 0;
  };
  // The window's pixels asked for, to draw the icon over them; dropped if the window changed since.
  struct ImageQuestion {
    Question question;
    xcb_window_t window = XCB_WINDOW_NONE;
    QRect area;
  };

  XEmbedTrayIcon(Handlers handlers, XEmbedTrayOptions options);

  // Takes a new connection: its atoms, its events, and what the tray is now.
  void attach(XcbConnection connection, int screen_number);
  void lose_connection();
  void reconnect();

  // Reads every event and reply waiting, then draws what needs it. Never waits for either, and
  // comes back on its own only while events remain unread.
  void drain();
  // Whether a reply came.
  bool read_replies();
  void handle(const xcb_generic_event_t& event);
  void on_button(const xcb_button_press_event_t& event, bool press);

  // The selection's owner may have changed: asked, unless a question is out already that the
  // server answers after the change. `sequence`: of the event that tells, if any.
  void owner_may_have_changed(std::optional<std::uint16_t> sequence);
  void take_owner(const xcb_get_selection_owner_reply_t* reply);
  void take_manager(const xcb_get_property_reply_t* reply);
  void forget_manager();

  // Makes the window and asks the manager to dock it, or withdraws it, as shown and manager say.
  void update_dock();
  void create_window();
  void withdraw();
  // The manager keeps its selection and gave the icon back: it is asked again after a pause.
  void let_go();
  void set_docked(bool docked);

  // Draws the icon, if it needs it and can be: docked, mapped, with a size. Whether it sent any
  // request.
  bool redraw();
  void take_image(const ImageQuestion& asked, const xcb_get_image_reply_t* reply);
  // The part of the window the icon is drawn in.
  [[nodiscard]] QRect icon_area() const;
  void put_image(const QImage& image, QPoint at);
  void write_name();
  // After requests made outside drain: their flush may have read events that the socket no longer
  // signals.
  void drain_later();
  void changed();

  Handlers handlers_;
  XEmbedTrayOptions options_;
  QMenu menu_;
  QTimer tooltip_delay_;
  std::vector<QImage> images_;
  QString tooltip_;
  bool shown_ = false;

  XcbConnection connection_;
  std::unique_ptr<QSocketNotifier> notifier_;
  const xcb_screen_t* screen_ = nullptr;
  QTimer reconnect_;
  std::chrono::milliseconds reconnect_pause_;
  Clock::time_point connected_since_;

  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t opcode_ = XCB_ATOM_NONE;
  xcb_atom_t manager_message_ = XCB_ATOM_NONE;
  xcb_atom_t tray_visual_ = XCB_ATOM_NONE;
  xcb_atom_t xembed_info_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_string_ = XCB_ATOM_NONE;

  // At most one question of each kind is out.
  std::optional<Question> owner_question_;
  bool ask_owner_again_ = false;
  // The owner found, until its visual tells that its window is still there.
  xcb_window_t candidate_ = XCB_WINDOW_NONE;
  std::optional<Question> manager_question_;
  std::optional<ImageQuestion> image_question_;

  xcb_window_t manager_ = XCB_WINDOW_NONE;
  // The visual the manager offers its icons; none for its own.
  xcb_visualid_t manager_visual_ = 0;
  QTimer redock_;
  std::chrono::milliseconds redock_pause_;
  Clock::time_point docked_since_;

  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_gcontext_t gc_ = 0;
  xcb_colormap_t colormap_ = 0;
  // The window's pixels as the server takes them; none for a visual the icon cannot be drawn in.
  std::optional<XPixelFormat> format_;
  bool argb_ = false;
  bool docked_ = false;
  bool mapped_ = false;
  bool dirty_ = false;
  QSize size_;
  bool drain_posted_ = false;
  bool change_posted_ = false;
};

}  // namespace corvane
