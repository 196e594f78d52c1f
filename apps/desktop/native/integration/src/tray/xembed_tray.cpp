#include "corvane_integration/tray/xembed_tray.hpp"

#include <fmt/format.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QToolTip>
#include <QtEndian>
#include <algorithm>
#include <array>

#include "corvane_integration/tray/native_geometry.hpp"
#include "corvane_integration/tray/tray_qmenu.hpp"
#include "corvane_integration/tray/xembed_icon_image.hpp"

namespace corvane {

namespace {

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

// Whether images of this depth go to the server as they lie in a QImage's memory: 32 bits a pixel
// in the host's byte order, red, green and blue in the visual's usual places.
bool takes_qimage_pixels(const xcb_setup_t& setup, const xcb_visualtype_t* visual, std::uint8_t depth) {
  if (visual == nullptr || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff)
    return false;
  const auto host_order =
      QSysInfo::ByteOrder == QSysInfo::LittleEndian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST;
  if (setup.image_byte_order != host_order) return false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem > 0; xcb_format_next(&formats)) {
    if (formats.data->depth == depth) return formats.data->bits_per_pixel == 32;
  }
  return false;
}

}  // namespace

std::expected<std::unique_ptr<XEmbedTrayIcon>, std::string> XEmbedTrayIcon::connect(Handlers handlers,
                                                                                    const char* display) {
  int screen_number = 0;
  XcbConnection connection(xcb_connect(display, &screen_number));
  if (const int error = xcb_connection_has_error(connection.get()); error != 0)
    return std::unexpected(fmt::format("cannot connect to the X display (xcb error {})", error));
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::unexpected(std::string("the X display has no such screen"));
  return std::unique_ptr<XEmbedTrayIcon>(
      new XEmbedTrayIcon(std::move(connection), screen_number, std::move(handlers)));
}

XEmbedTrayIcon::XEmbedTrayIcon(XcbConnection connection, int screen_number, Handlers handlers)
    : connection_(std::move(connection)), handlers_(std::move(handlers)) {
  xcb_connection_t* c = connection_.get();
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  screen_ = screens.data;

  selection_ = intern_atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number));
  opcode_ = intern_atom(c, "_NET_SYSTEM_TRAY_OPCODE");
  manager_message_ = intern_atom(c, "MANAGER");
  tray_visual_ = intern_atom(c, "_NET_SYSTEM_TRAY_VISUAL");
  xembed_info_ = intern_atom(c, "_XEMBED_INFO");
  net_wm_name_ = intern_atom(c, "_NET_WM_NAME");
  utf8_string_ = intern_atom(c, "UTF8_STRING");

  // A manager announces itself on the root window when it takes the selection.
  const std::uint32_t root_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen_->root, XCB_CW_EVENT_MASK, &root_events);

  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
  tooltip_delay_.setSingleShot(true);
  tooltip_delay_.setInterval(kTooltipDelay);
  QObject::connect(&tooltip_delay_, &QTimer::timeout, this, [this] {
    if (!tooltip_.isEmpty()) QToolTip::showText(QCursor::pos(), tooltip_);
  });
  find_manager();
  xcb_flush(c);
  drain_later();
}

XEmbedTrayIcon::~XEmbedTrayIcon() {
  // Before the connection closes its descriptor; closing it destroys the window.
  notifier_.reset();
}

void XEmbedTrayIcon::set_icon(const std::vector<QImage>& images) {
  images_ = images;
  dirty_ = true;
  drain_later();
}

void XEmbedTrayIcon::set_tooltip(const QString& text) {
  tooltip_ = text;
  write_name();
  xcb_flush(connection_.get());
}

void XEmbedTrayIcon::set_menu(const std::vector<MenuEntry>& entries) {
  sync_tray_menu(menu_, entries, [this](const std::string& id) {
    if (handlers_.on_menu) handlers_.on_menu(id);
  });
}

void XEmbedTrayIcon::set_shown(bool shown) {
  shown_ = shown;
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
  xcb_connection_t* c = connection_.get();
  int read = 0;
  for (; read < kEventsPerTurn; ++read) {
    const XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
    if (!event) break;
    handle(*event);
  }
  redraw();
  // The image's round trip may have read events that the socket no longer signals.
  for (; read < kEventsPerTurn; ++read) {
    const XcbReply<xcb_generic_event_t> event(xcb_poll_for_queued_event(c));
    if (!event) break;
    handle(*event);
  }
  if (read == kEventsPerTurn || dirty_) drain_later();
  xcb_flush(c);
  if (xcb_connection_has_error(c) != 0) {
    // The X server is gone: nothing more comes from it.
    notifier_->setEnabled(false);
    manager_ = XCB_WINDOW_NONE;
    window_ = XCB_WINDOW_NONE;
    mapped_ = false;
    set_docked(false);
    changed();
  }
}

void XEmbedTrayIcon::handle(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case 0:
      // An error: a window that went meanwhile, the manager's or ours.
      return;
    case XCB_CLIENT_MESSAGE: {
      const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
      if (message.type == manager_message_ && message.format == 32 && message.data.data32[1] == selection_)
        find_manager();
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
      if (destroyed.window == manager_ && manager_ != XCB_WINDOW_NONE) {
        forget_manager();
        // Another may hold the selection already; if not, the next announces itself.
        find_manager();
      } else if (destroyed.window == window_ && window_ != XCB_WINDOW_NONE) {
        // With the manager's window: gone from the server already.
        window_ = XCB_WINDOW_NONE;
        withdraw();
      }
      return;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& reparented = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      if (reparented.window != window_ || window_ == XCB_WINDOW_NONE) return;
      if (reparented.parent != screen_->root) return set_docked(true);
      // Let go of, as by a manager that exits: never left on the screen as a window of its own.
      // The manager that follows gets a new one.
      return withdraw();
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto& configured = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (configured.window != window_ || window_ == XCB_WINDOW_NONE) return;
      if (const QSize size(configured.width, configured.height); size != size_) {
        size_ = size;
        dirty_ = true;
      }
      return;
    }
    case XCB_MAP_NOTIFY:
      if (reinterpret_cast<const xcb_map_notify_event_t&>(event).window == window_ &&
          window_ != XCB_WINDOW_NONE) {
        mapped_ = true;
        dirty_ = true;
      }
      return;
    case XCB_UNMAP_NOTIFY:
      if (reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window == window_) mapped_ = false;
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
      if (reinterpret_cast<const xcb_enter_notify_event_t&>(event).event == window_) tooltip_delay_.start();
      return;
    case XCB_LEAVE_NOTIFY:
      if (reinterpret_cast<const xcb_leave_notify_event_t&>(event).event == window_) {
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

void XEmbedTrayIcon::find_manager() {
  xcb_connection_t* c = connection_.get();
  const XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
  const xcb_window_t found = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
  if (found == manager_) return update_dock();
  forget_manager();
  if (found != XCB_WINDOW_NONE) {
    // Its end is its window's destruction.
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_change_window_attributes_checked(c, found, XCB_CW_EVENT_MASK, &events)));
    // Gone already: the next manager announces itself.
    if (!error) manager_ = found;
  }
  update_dock();
  changed();
}

void XEmbedTrayIcon::forget_manager() {
  if (manager_ == XCB_WINDOW_NONE) return;
  manager_ = XCB_WINDOW_NONE;
  withdraw();
  changed();
}

void XEmbedTrayIcon::update_dock() {
  if (shown_ && manager_present()) {
    if (window_ == XCB_WINDOW_NONE) create_window();
  } else {
    withdraw();
  }
}

void XEmbedTrayIcon::create_window() {
  xcb_connection_t* c = connection_.get();
  // The tray's visual for its icons, when it has one: a 32-bit one lets the icon draw its own
  // transparency.
  XcbVisual visual;
  const XcbReply<xcb_get_property_reply_t> offered(xcb_get_property_reply(
      c, xcb_get_property(c, 0, manager_, tray_visual_, XCB_ATOM_VISUALID, 0, 1), nullptr));
  if (offered && offered->type == XCB_ATOM_VISUALID && offered->format == 32 &&
      xcb_get_property_value_length(offered.get()) == 4) {
    visual =
        find_visual(*screen_, *static_cast<const xcb_visualid_t*>(xcb_get_property_value(offered.get())));
  }
  argb_ = visual.type != nullptr && visual.depth == 32;
  window_ = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                               XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
  if (argb_) {
    colormap_ = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual.type->visual_id);
    // Cleared to transparent; a border pixel and a colormap are a must for a visual not the root's.
    const std::array<std::uint32_t, 4> values{0, 0, events, colormap_};
    xcb_create_window(c, 32, window_, screen_->root, 0, 0, kFirstSide, kFirstSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual.type->visual_id,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                      values.data());
    depth_ = 32;
    pixels_ = takes_qimage_pixels(*xcb_get_setup(c), visual.type, depth_);
  } else {
    // Cleared to what the tray shows behind it, for the icon to be drawn over.
    const std::array<std::uint32_t, 2> values{XCB_BACK_PIXMAP_PARENT_RELATIVE, events};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, kFirstSide, kFirstSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values.data());
    depth_ = screen_->root_depth;
    pixels_ =
        takes_qimage_pixels(*xcb_get_setup(c), find_visual(*screen_, screen_->root_visual).type, depth_);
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

void XEmbedTrayIcon::redraw() {
  if (!dirty_ || window_ == XCB_WINDOW_NONE || !mapped_ || size_.isEmpty()) return;
  dirty_ = false;
  if (!pixels_) return;
  const QSize drawn = size_.boundedTo(QSize(kLargestSide, kLargestSide));
  const QPoint at((size_.width() - drawn.width()) / 2, (size_.height() - drawn.height()) / 2);
  if (argb_) {
    QImage ground(drawn, QImage::Format_ARGB32_Premultiplied);
    ground.fill(Qt::transparent);
    return put_image(compose_tray_icon(std::move(ground), images_), at);
  }
  xcb_connection_t* c = connection_.get();
  xcb_clear_area(c, 0, window_, 0, 0, 0, 0);
  xcb_generic_error_t* failed = nullptr;
  const XcbReply<xcb_get_image_reply_t> shown(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, static_cast<std::int16_t>(at.x()),
                    static_cast<std::int16_t>(at.y()), static_cast<std::uint16_t>(drawn.width()),
                    static_cast<std::uint16_t>(drawn.height()), ~0u),
      &failed));
  const XcbReply<xcb_generic_error_t> error(failed);
  const auto bytes_per_line = static_cast<qsizetype>(drawn.width()) * 4;
  if (!shown || shown->depth != depth_ ||
      xcb_get_image_data_length(shown.get()) < bytes_per_line * drawn.height())
    return;
  const QImage ground(xcb_get_image_data(shown.get()), drawn.width(), drawn.height(), bytes_per_line,
                      QImage::Format_RGB32);
  put_image(compose_tray_icon(ground.copy(), images_), at);
}

void XEmbedTrayIcon::put_image(const QImage& image, QPoint at) {
  xcb_connection_t* c = connection_.get();
  const auto bytes_per_line = static_cast<std::uint32_t>(image.bytesPerLine());
  // In strips that each fit in one request.
  constexpr std::uint32_t kRequestHeader = 24;
  const std::uint32_t most = xcb_get_maximum_request_length(c) * 4 - kRequestHeader;
  const int rows = std::max(1, static_cast<int>(most / bytes_per_line));
  for (int y = 0; y < image.height(); y += rows) {
    const int strip = std::min(rows, image.height() - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(image.width()),
                  static_cast<std::uint16_t>(strip), static_cast<std::int16_t>(at.x()),
                  static_cast<std::int16_t>(at.y() + y), 0, depth_,
                  bytes_per_line * static_cast<std::uint32_t>(strip), image.constScanLine(y));
  }
}

}  // namespace corvane
