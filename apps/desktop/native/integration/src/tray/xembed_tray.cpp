#include "corvane_integration/tray/xembed_tray.hpp"

#include <fmt/format.h>
#include <xcb/xcbext.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <array>

#include "corvane_integration/tray/native_geometry.hpp"
#include "corvane_integration/tray/tray_qmenu.hpp"

namespace corvane {

namespace {

constexpr auto kXEmbedLogTarget = "corvane_lib::tray";
// The system-tray protocol's opcode and XEmbed's flag for a client that wants to be shown.
constexpr std::uint32_t kRequestDock = 0;
constexpr std::uint32_t kXEmbedMapped = 1;
// Until the manager gives it a size of its own.
constexpr std::uint16_t kFirstSide = 22;
// Events read in one turn of the event loop; the rest wait for the next.
constexpr int kEventsPerTurn = 256;
constexpr auto kTooltipDelay = std::chrono::milliseconds(600);
// The most the icon is drawn across, in the middle of whatever size the tray gives its window: the
// tray may give it up to 65535 pixels a side.
constexpr int kLargestSide = 256;

// The reply to a request, if it has come: none while it is out; a null reply for an error, or when
// the connection is lost meanwhile.
template <class Reply>
std::optional<XcbReply<Reply>> poll_reply(xcb_connection_t* c, unsigned int sequence) {
  void* reply = nullptr;
  // Errors of requests sent unchecked come with the events, and are dropped there.
  if (xcb_poll_for_reply(c, sequence, &reply, nullptr) == 0) return std::nullopt;
  return XcbReply<Reply>(static_cast<Reply*>(reply));
}

template <class Reply>
XcbReply<Reply> wait_reply(xcb_connection_t* c, unsigned int sequence) {
  return XcbReply<Reply>(static_cast<Reply*>(xcb_wait_for_reply(c, sequence, nullptr)));
}

// Whether an event that carries `event` as its sequence number came after the server had answered
// request `request`: an event carries the number of the last request the server had read.
bool after(std::uint16_t event, unsigned int request) {
  return static_cast<std::uint16_t>(event - static_cast<std::uint16_t>(request)) < 0x8000;
}

std::chrono::milliseconds doubled(std::chrono::milliseconds pause, std::chrono::milliseconds longest) {
  return std::min(pause * 2, longest);
}

}  // namespace

std::expected<std::unique_ptr<XEmbedTrayIcon>, std::string> XEmbedTrayIcon::connect(Handlers handlers) {
  return connect(std::move(handlers), XEmbedTrayOptions{});
}

std::expected<std::unique_ptr<XEmbedTrayIcon>, std::string> XEmbedTrayIcon::connect(
    Handlers handlers, XEmbedTrayOptions options) {
  int screen_number = 0;
  XcbConnection connection(
      xcb_connect(options.display.empty() ? nullptr : options.display.c_str(), &screen_number));
  if (const int error = xcb_connection_has_error(connection.get()); error != 0)
    return std::unexpected(fmt::format("cannot connect to the X display (xcb error {})", error));
  if (screen_number >= xcb_setup_roots_length(xcb_get_setup(connection.get())))
    return std::unexpected(std::string("the X display has no such screen"));
  std::unique_ptr<XEmbedTrayIcon> icon(new XEmbedTrayIcon(std::move(handlers), std::move(options)));
  icon->attach(std::move(connection), screen_number);
  return icon;
}

XEmbedTrayIcon::XEmbedTrayIcon(Handlers handlers, XEmbedTrayOptions options)
    : handlers_(std::move(handlers)),
      options_(std::move(options)),
      reconnect_pause_(options_.first_pause),
      redock_pause_(options_.first_pause) {
  tooltip_delay_.setSingleShot(true);
  tooltip_delay_.setInterval(kTooltipDelay);
  QObject::connect(&tooltip_delay_, &QTimer::timeout, this, [this] {
    // Plain text: a tooltip takes what looks like markup as rich text, and loads the files it names.
    if (!tooltip_.isEmpty()) QToolTip::showText(QCursor::pos(), Qt::convertFromPlainText(tooltip_));
  });
  redock_.setSingleShot(true);
  QObject::connect(&redock_, &QTimer::timeout, this, [this] {
    update_dock();
    if (connection_) xcb_flush(connection_.get());
    drain_later();
  });
  reconnect_.setSingleShot(true);
  QObject::connect(&reconnect_, &QTimer::timeout, this, [this] { reconnect(); });
}

XEmbedTrayIcon::~XEmbedTrayIcon() {
  // Before the connection closes its descriptor; closing it destroys the window.
  notifier_.reset();
}

void XEmbedTrayIcon::attach(XcbConnection connection, int screen_number) {
  connection_ = std::move(connection);
  connected_since_ = Clock::now();
  xcb_connection_t* c = connection_.get();
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  screen_ = screens.data;

  // All asked at once: one round trip to the server.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number);
  const std::array<std::pair<xcb_atom_t*, std::string_view>, 7> atoms{{
      {&selection_, selection},
      {&opcode_, "_NET_SYSTEM_TRAY_OPCODE"},
      {&manager_message_, "MANAGER"},
      {&tray_visual_, "_NET_SYSTEM_TRAY_VISUAL"},
      {&xembed_info_, "_XEMBED_INFO"},
      {&net_wm_name_, "_NET_WM_NAME"},
      {&utf8_string_, "UTF8_STRING"},
  }};
  std::array<xcb_intern_atom_cookie_t, atoms.size()> cookies{};
  for (std::size_t i = 0; i < atoms.size(); ++i)
    cookies[i] =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(atoms[i].second.size()), atoms[i].second.data());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    *atoms[i].first = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // A manager announces itself on the root window when it takes the selection.
  const std::uint32_t root_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen_->root, XCB_CW_EVENT_MASK, &root_events);

  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });

  // What the tray is now, known before this returns: the server answers both questions itself,
  // as it answered the connection. Later changes are followed from the event loop.
  owner_may_have_changed(std::nullopt);
  if (owner_question_)
    take_owner(wait_reply<xcb_get_selection_owner_reply_t>(c, owner_question_->sequence).get());
  if (manager_question_)
    take_manager(wait_reply<xcb_get_property_reply_t>(c, manager_question_->sequence).get());
  xcb_flush(c);
  drain_later();
}

void XEmbedTrayIcon::lose_connection() {
  const int error = xcb_connection_has_error(connection_.get());
  // A connection that lasted is a new start; one lost again at once waits longer each time.
  if (Clock::now() - connected_since_ >= options_.longest_pause) reconnect_pause_ = options_.first_pause;
  options_.log.warn(kXEmbedLogTarget,
                    runtime::msg("the XEmbed tray's X connection was lost; connecting again in {} ms",
                                 reconnect_pause_.count()),
                    runtime::field("error", error));
  // Deleted later: this may run inside its own signal.
  notifier_->setEnabled(false);
  notifier_.release()->deleteLater();
  connection_.reset();
  screen_ = nullptr;
  owner_question_.reset();
  ask_owner_again_ = false;
  candidate_ = XCB_WINDOW_NONE;
  manager_question_.reset();
  image_question_.reset();
  manager_ = XCB_WINDOW_NONE;
  manager_visual_ = 0;
  redock_.stop();
  redock_pause_ = options_.first_pause;
  window_ = XCB_WINDOW_NONE;
  gc_ = 0;
  colormap_ = 0;
  format_.reset();
  mapped_ = false;
  size_ = QSize();
  tooltip_delay_.stop();
  set_docked(false);
  changed();
  reconnect_.start(reconnect_pause_);
  reconnect_pause_ = doubled(reconnect_pause_, options_.longest_pause);
}

void XEmbedTrayIcon::reconnect() {
  int screen_number = 0;
  XcbConnection connection(
      xcb_connect(options_.display.empty() ? nullptr : options_.display.c_str(), &screen_number));
  if (const int error = xcb_connection_has_error(connection.get());
      error != 0 || screen_number >= xcb_setup_roots_length(xcb_get_setup(connection.get()))) {
    options_.log.debug(
        kXEmbedLogTarget,
        runtime::msg("cannot connect to the X display yet; trying again in {} ms", reconnect_pause_.count()));
    reconnect_.start(reconnect_pause_);
    reconnect_pause_ = doubled(reconnect_pause_, options_.longest_pause);
    return;
  }
  attach(std::move(connection), screen_number);
  options_.log.info(kXEmbedLogTarget, "the XEmbed tray's X connection is back");
  update_dock();
  xcb_flush(connection_.get());
  changed();
}

void XEmbedTrayIcon::set_icon(const std::vector<QImage>& images) {
  images_ = images;
  dirty_ = true;
  // Drawn now if it can be; otherwise the dock, the map or the size that makes it possible draws it.
  if (docked_ && mapped_) drain_later();
}

void XEmbedTrayIcon::set_tooltip(const QString& text) {
  tooltip_ = text;
  if (!connection_) return;
  write_name();
  xcb_flush(connection_.get());
  drain_later();
}

void XEmbedTrayIcon::set_menu(const std::vector<MenuEntry>& entries) {
  sync_tray_menu(menu_, entries, [this](const std::string& id) {
    if (handlers_.on_menu) handlers_.on_menu(id);
  });
}

void XEmbedTrayIcon::set_shown(bool shown) {
  shown_ = shown;
  if (!connection_) return;
  update_dock();
  xcb_flush(connection_.get());
  drain_later();
}

void XEmbedTrayIcon::drain_later() {
  if (std::exchange(drain_posted_, true)) return;
  QMetaObject::invokeMethod(
      this, [this] { drain(); }, Qt::QueuedConnection);
}

void XEmbedTrayIcon::changed() {
  if (std::exchange(change_posted_, true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        change_posted_ = false;
        if (handlers_.on_change) handlers_.on_change();
      },
      Qt::QueuedConnection);
}

void XEmbedTrayIcon::drain() {
  drain_posted_ = false;
  if (!connection_) return;
  xcb_connection_t* c = connection_.get();
  int budget = kEventsPerTurn;
  // Until a round brings nothing new: a reply, or a flush, may have read events from the socket
  // that it no longer signals.
  for (bool progress = true; progress && budget > 0 && xcb_connection_has_error(c) == 0;) {
    progress = false;
    for (; budget > 0; --budget) {
      const XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
      if (!event) break;
      handle(*event);
      progress = true;
    }
    progress = read_replies() || progress;
    progress = redraw() || progress;
    xcb_flush(c);
  }
  // The X server closed the connection, or it broke.
  if (xcb_connection_has_error(c) != 0) return lose_connection();
  if (budget == 0) drain_later();
}

bool XEmbedTrayIcon::read_replies() {
  xcb_connection_t* c = connection_.get();
  bool any = false;
  if (owner_question_) {
    if (auto reply = poll_reply<xcb_get_selection_owner_reply_t>(c, owner_question_->sequence)) {
      take_owner(reply->get());
      any = true;
    }
  }
  if (manager_question_) {
    if (auto reply = poll_reply<xcb_get_property_reply_t>(c, manager_question_->sequence)) {
      take_manager(reply->get());
      any = true;
    }
  }
  if (image_question_) {
    if (auto reply = poll_reply<xcb_get_image_reply_t>(c, image_question_->question.sequence)) {
      take_image(*std::exchange(image_question_, std::nullopt), reply->get());
      any = true;
    }
  }
  return any;
}

void XEmbedTrayIcon::handle(const xcb_generic_event_t& event) {
  // The server's own account of a window, never another client's word for it.
  const bool sent = (event.response_type & 0x80) != 0;
  switch (event.response_type & 0x7f) {
    case 0:
      // An error: a window that went meanwhile, the manager's or ours.
      return;
    case XCB_CLIENT_MESSAGE: {
      const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
      if (message.type == manager_message_ && message.format == 32 && message.data.data32[1] == selection_)
        owner_may_have_changed(message.sequence);
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
      if (sent || destroyed.window == XCB_WINDOW_NONE) return;
      if (destroyed.window == manager_) {
        forget_manager();
        // Another may hold the selection already; if not, the next announces itself.
        owner_may_have_changed(destroyed.sequence);
      } else if (destroyed.window == candidate_) {
        candidate_ = XCB_WINDOW_NONE;
        owner_may_have_changed(destroyed.sequence);
      } else if (destroyed.window == window_) {
        // With the window the manager embedded it in: gone from the server already.
        window_ = XCB_WINDOW_NONE;
        let_go();
      }
      return;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& reparented = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      if (sent || reparented.window != window_ || window_ == XCB_WINDOW_NONE) return;
      if (reparented.parent != screen_->root) {
        docked_since_ = Clock::now();
        dirty_ = true;
        return set_docked(true);
      }
      // Let go of, as by a manager that exits: never left on the screen as a window of its own.
      return let_go();
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto& configured = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (sent || configured.window != window_ || window_ == XCB_WINDOW_NONE) return;
      if (const QSize size(configured.width, configured.height); size != size_) {
        size_ = size;
        dirty_ = true;
      }
      return;
    }
    case XCB_MAP_NOTIFY:
      if (!sent && reinterpret_cast<const xcb_map_notify_event_t&>(event).window == window_ &&
          window_ != XCB_WINDOW_NONE) {
        mapped_ = true;
        dirty_ = true;
      }
      return;
    case XCB_UNMAP_NOTIFY:
      if (!sent && reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window == window_)
        mapped_ = false;
      return;
    case XCB_EXPOSE: {
      const auto& exposed = reinterpret_cast<const xcb_expose_event_t&>(event);
      if (exposed.window == window_ && window_ != XCB_WINDOW_NONE && exposed.count == 0) dirty_ = true;
      return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(event);
      if (button.event == window_ && window_ != XCB_WINDOW_NONE)
        on_button(button, (event.response_type & 0x7f) == XCB_BUTTON_PRESS);
      return;
    }
    case XCB_ENTER_NOTIFY:
      if (reinterpret_cast<const xcb_enter_notify_event_t&>(event).event == window_ &&
          window_ != XCB_WINDOW_NONE)
        tooltip_delay_.start();
      return;
    case XCB_LEAVE_NOTIFY:
      if (reinterpret_cast<const xcb_leave_notify_event_t&>(event).event == window_ &&
          window_ != XCB_WINDOW_NONE) {
        tooltip_delay_.stop();
        QToolTip::hideText();
      }
      return;
    default:
      return;
  }
}

void XEmbedTrayIcon::on_button(const xcb_button_press_event_t& event, bool press) {
  tooltip_delay_.stop();
  QToolTip::hideText();
  const QPoint at(event.root_x, event.root_y);
  if (press && event.detail == XCB_BUTTON_INDEX_3) {
    // The press grabbed the pointer for this connection: let go of it, for the menu's own grab.
    xcb_ungrab_pointer(connection_.get(), event.time);
    xcb_flush(connection_.get());
    menu_.popup(from_native(QRect(at, QSize(1, 1))).topLeft());
    return;
  }
  // Released over the icon: a click. Released elsewhere, the user changed their mind.
  if (press || event.detail != XCB_BUTTON_INDEX_1 || !handlers_.on_activate) return;
  if (event.event_x < 0 || event.event_y < 0 || event.event_x >= size_.width() ||
      event.event_y >= size_.height())
    return;
  const QPoint origin(event.root_x - event.event_x, event.root_y - event.event_y);
  handlers_.on_activate(from_native(QRect(origin, size_)));
}

void XEmbedTrayIcon::owner_may_have_changed(std::optional<std::uint16_t> sequence) {
  if (owner_question_) {
    // Told before the server answered the question out: its answer tells already. Any number of
    // announcements thus cost one question, and one more for those that came after it.
    if (sequence && after(*sequence, owner_question_->sequence)) ask_owner_again_ = true;
    return;
  }
  owner_question_ = Question{xcb_get_selection_owner(connection_.get(), selection_).sequence};
}

void XEmbedTrayIcon::take_owner(const xcb_get_selection_owner_reply_t* reply) {
  owner_question_.reset();
  if (std::exchange(ask_owner_again_, false)) owner_may_have_changed(std::nullopt);
  const xcb_window_t found = reply != nullptr ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  if (found == manager_ && found != XCB_WINDOW_NONE) return update_dock();
  if (found == candidate_ && found != XCB_WINDOW_NONE) return;
  forget_manager();
  if (manager_question_) {
    xcb_discard_reply(connection_.get(), manager_question_->sequence);
    manager_question_.reset();
  }
  candidate_ = found;
  if (found == XCB_WINDOW_NONE) return;
  xcb_connection_t* c = connection_.get();
  // Its end is its window's destruction. The visual it offers, asked after: an error for it tells
  // that the window went before it could be followed, and the next manager announces itself.
  const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, found, XCB_CW_EVENT_MASK, &events);
  manager_question_ = Question{xcb_get_property(c, 0, found, tray_visual_, XCB_ATOM_VISUALID, 0, 1).sequence};
}

void XEmbedTrayIcon::take_manager(const xcb_get_property_reply_t* reply) {
  manager_question_.reset();
  const xcb_window_t found = std::exchange(candidate_, XCB_WINDOW_NONE);
  if (reply == nullptr || found == XCB_WINDOW_NONE) return;
  manager_ = found;
  manager_visual_ = 0;
  if (reply->type == XCB_ATOM_VISUALID && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
    manager_visual_ = *static_cast<const xcb_visualid_t*>(xcb_get_property_value(reply));
  // A new manager gets the icon at once.
  redock_.stop();
  redock_pause_ = options_.first_pause;
  update_dock();
  changed();
}

void XEmbedTrayIcon::forget_manager() {
  if (manager_ == XCB_WINDOW_NONE) return;
  manager_ = XCB_WINDOW_NONE;
  manager_visual_ = 0;
  redock_.stop();
  redock_pause_ = options_.first_pause;
  withdraw();
  changed();
}

void XEmbedTrayIcon::update_dock() {
  if (!connection_) return;
  if (shown_ && manager_present()) {
    if (window_ == XCB_WINDOW_NONE && !redock_.isActive()) create_window();
  } else {
    withdraw();
  }
}

void XEmbedTrayIcon::create_window() {
  xcb_connection_t* c = connection_.get();
  // The tray's visual for its icons, when it has one: a 32-bit one lets the icon draw its own
  // transparency.
  const XcbVisual visual = manager_visual_ != 0 ? find_visual(*screen_, manager_visual_) : XcbVisual{};
  argb_ = visual.type != nullptr && visual.depth == 32;
  window_ = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                               XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
  const xcb_setup_t& setup = *xcb_get_setup(c);
  if (argb_) {
    colormap_ = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual.type->visual_id);
    // Cleared to transparent; a border pixel and a colormap are a must for a visual not the root's.
    const std::array<std::uint32_t, 4> values{0, 0, events, colormap_};
    xcb_create_window(c, 32, window_, screen_->root, 0, 0, kFirstSide, kFirstSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual.type->visual_id,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                      values.data());
    format_ = x_pixel_format(setup, *visual.type, 32);
  } else {
    // Cleared to what the tray shows behind it, for the icon to be drawn over.
    const std::array<std::uint32_t, 2> values{XCB_BACK_PIXMAP_PARENT_RELATIVE, events};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, kFirstSide, kFirstSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values.data());
    const XcbVisual root = find_visual(*screen_, screen_->root_visual);
    format_.reset();
    if (root.type != nullptr) format_ = x_pixel_format(setup, *root.type, screen_->root_depth);
  }
  size_ = QSize(kFirstSide, kFirstSide);
  gc_ = xcb_generate_id(c);
  xcb_create_gc(c, gc_, window_, 0, nullptr);
  const std::array<std::uint32_t, 2> info{0, kXEmbedMapped};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, xembed_info_, xembed_info_, 32, info.size(),
                      info.data());
  constexpr std::string_view kClass("corvane\0Corvane\0", 16);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, kClass.size(),
                      kClass.data());
  write_name();

  xcb_client_message_event_t dock{};
  dock.response_type = XCB_CLIENT_MESSAGE;
  dock.format = 32;
  dock.window = manager_;
  dock.type = opcode_;
  dock.data.data32[0] = XCB_CURRENT_TIME;
  dock.data.data32[1] = kRequestDock;
  dock.data.data32[2] = window_;
  xcb_send_event(c, 0, manager_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&dock));
}

void XEmbedTrayIcon::withdraw() {
  xcb_connection_t* c = connection_.get();
  // Destroyed rather than kept: the next manager may offer another visual. A window the server
  // destroyed already only earns an error, which is dropped.
  if (window_ != XCB_WINDOW_NONE) xcb_destroy_window(c, window_);
  if (gc_ != 0) xcb_free_gc(c, gc_);
  if (colormap_ != 0) xcb_free_colormap(c, colormap_);
  window_ = XCB_WINDOW_NONE;
  gc_ = 0;
  colormap_ = 0;
  mapped_ = false;
  size_ = QSize();
  tooltip_delay_.stop();
  set_docked(false);
}

void XEmbedTrayIcon::let_go() {
  const bool lasted = docked_ && Clock::now() - docked_since_ >= options_.longest_pause;
  withdraw();
  if (manager_ == XCB_WINDOW_NONE) return;
  // A tray that exits lets go first and then its window goes, which ends the pause; one that stays
  // and gives the icon back each time it gets it is asked again ever more slowly.
  if (lasted) redock_pause_ = options_.first_pause;
  redock_.start(redock_pause_);
  redock_pause_ = doubled(redock_pause_, options_.longest_pause);
}

void XEmbedTrayIcon::set_docked(bool docked) {
  if (std::exchange(docked_, docked) != docked) changed();
}

void XEmbedTrayIcon::write_name() {
  if (window_ == XCB_WINDOW_NONE) return;
  xcb_connection_t* c = connection_.get();
  const QByteArray latin1 = tooltip_.toLatin1();
  const QByteArray utf8 = tooltip_.toUtf8();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(latin1.size()), latin1.constData());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, net_wm_name_, utf8_string_, 8,
                      static_cast<std::uint32_t>(utf8.size()), utf8.constData());
}

QRect XEmbedTrayIcon::icon_area() const {
  const QSize drawn = size_.boundedTo(QSize(kLargestSide, kLargestSide));
  return {QPoint((size_.width() - drawn.width()) / 2, (size_.height() - drawn.height()) / 2), drawn};
}

bool XEmbedTrayIcon::redraw() {
  // Waits for the event that makes drawing possible, or for the ground it asked for.
  if (!dirty_ || image_question_ || window_ == XCB_WINDOW_NONE || !docked_ || !mapped_ || size_.isEmpty())
    return false;
  dirty_ = false;
  if (!format_) return false;
  const QRect area = icon_area();
  if (argb_) {
    QImage ground(area.size(), QImage::Format_ARGB32_Premultiplied);
    ground.fill(Qt::transparent);
    put_image(compose_tray_icon(std::move(ground), images_), area.topLeft());
    return true;
  }
  // What the tray shows behind the icon, to draw it over.
  xcb_connection_t* c = connection_.get();
  xcb_clear_area(c, 0, window_, 0, 0, 0, 0);
  image_question_ = ImageQuestion{
      {xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, static_cast<std::int16_t>(area.x()),
                     static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                     static_cast<std::uint16_t>(area.height()), ~0u)
           .sequence},
      window_,
      area};
  return true;
}

void XEmbedTrayIcon::take_image(const ImageQuestion& asked, const xcb_get_image_reply_t* reply) {
  // A window that went, changed size or was hidden meanwhile: the event that told so asks anew.
  if (reply == nullptr || asked.window != window_ || asked.area != icon_area() || !format_ ||
      reply->depth != format_->depth)
    return;
  const QImage ground = from_x_pixels(
      {xcb_get_image_data(reply), static_cast<std::size_t>(std::max(xcb_get_image_data_length(reply), 0))},
      asked.area.size(), *format_);
  if (ground.isNull()) return;
  put_image(compose_tray_icon(ground, images_), asked.area.topLeft());
}

void XEmbedTrayIcon::put_image(const QImage& image, QPoint at) {
  xcb_connection_t* c = connection_.get();
  const std::vector<std::uint8_t> pixels = to_x_pixels(image, *format_);
  const std::uint32_t bytes_per_line = x_bytes_per_line(*format_, image.width());
  // In strips that each fit in one request.
  constexpr std::uint32_t kRequestHeader = 24;
  const std::uint32_t most = xcb_get_maximum_request_length(c) * 4 - kRequestHeader;
  const int rows = std::max(1, static_cast<int>(most / bytes_per_line));
  for (int y = 0; y < image.height(); y += rows) {
    const int strip = std::min(rows, image.height() - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(image.width()),
                  static_cast<std::uint16_t>(strip), static_cast<std::int16_t>(at.x()),
                  static_cast<std::int16_t>(at.y() + y), 0, format_->depth,
                  bytes_per_line * static_cast<std::uint32_t>(strip),
                  pixels.data() + static_cast<std::size_t>(y) * bytes_per_line);
  }
}

}  // namespace corvane
