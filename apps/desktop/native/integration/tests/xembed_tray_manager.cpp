/*
 * Test helpers that act as a minimal XEmbed system tray on a given display, read back a window's
 * pixels and map state, switch server access control, and launch Xvfb at a chosen depth. start
 * claims the _NET_SYSTEM_TRAY_S0 selection with an override-redirect panel window and announces it
 * with a MANAGER client message. It then hands the connection to a background thread whose run
 * loop handles dock requests and the docked icon's map, unmap, reparent and destroy events. dock
 * reparents the icon into its own socket window, then applies the configured Mode to show how
 * clients cope with different tray behaviours. The counters and the current icon are shared
 * between that thread and test queries under mutex_.
 */
#include "xembed_tray_manager.hpp"

#include <poll.h>

#include <array>
#include <bit>

namespace corvane::testing {

namespace {

// Value in data32[1] of a _NET_SYSTEM_TRAY_OPCODE message that asks the tray to dock the window
// named in data32[2].
constexpr std::uint32_t kRequestDock = 0;
// Bit in the second word of _XEMBED_INFO that asks the embedder to map the client.
constexpr std::uint32_t kXEmbedMappedFlag = 1;

// The window's own depth: a reply's depth is the drawable's.
XcbVisual first_visual_of_depth(const xcb_screen_t& screen, std::uint8_t depth) {
  // Returns the first TrueColor visual at the requested depth, or an empty XcbVisual when the
  // screen has none; start asks for depth 32 to offer ARGB.
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
    if (depths.data->depth != depth) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals))
      if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return {visuals.data, depth};
  }
  return {};
}

// The pixel that shows `rgb` in a TrueColor visual: each channel scaled to its mask.
std::uint32_t pixel_of(const xcb_visualtype_t* visual, std::uint32_t rgb) {
  // A null or non-TrueColor visual gets the colour value back unchanged.
  if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return rgb;
  const auto channel = [](std::uint32_t value, std::uint32_t mask) {
    const int shift = std::countr_zero(mask);
    // Scales an 8-bit channel to the mask's width: for mask 0xf800 the shift is 11 and mask>>shift
    // is 31, so 255 becomes 255*31/255 = 31, shifted back to 0xf800.
    return (value * (mask >> shift) / 255) << shift;
  };
  return channel(qRed(rgb), visual->red_mask) | channel(qGreen(rgb), visual->green_mask) |
         channel(qBlue(rgb), visual->blue_mask);
}

}  // namespace

Started<std::unique_ptr<XEmbedTrayManager>> XEmbedTrayManager::start(const std::string& display,
                                                                     Options options) {
  std::unique_ptr<XEmbedTrayManager> tray(new XEmbedTrayManager());
  tray->held_ = options.held;
  tray->mode_ = options.mode;
  // The tray has a connection of its own, so the events its thread reads never mix with the test's
  // connections.
  tray->connection_.reset(xcb_connect(display.c_str(), nullptr));
  xcb_connection_t* c = tray->connection_.get();
  // Returning here frees the partly built object; no thread has been started yet.
  if (xcb_connection_has_error(c) != 0)
    return std::unexpected(Unavailable{false, "the stand-in tray cannot connect to " + display});
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  tray->screen_ = screen;
  const xcb_atom_t selection = intern_atom(c, "_NET_SYSTEM_TRAY_S0");
  const xcb_atom_t manager = intern_atom(c, "MANAGER");
  tray->opcode_ = intern_atom(c, "_NET_SYSTEM_TRAY_OPCODE");
  tray->xembed_info_ = intern_atom(c, "_XEMBED_INFO");

  // The panel: a plain window of the panel's colour where the icons go, on top of nothing.
  tray->panel_ = xcb_generate_id(c);
  // The colour is converted for the root visual, which both the panel and every socket are created
  // with, so they share one background pixel.
  tray->panel_pixel_ = pixel_of(find_visual(*screen, screen->root_visual).type, kPanelColour);
  // Values follow the mask's bit order: background pixel, override_redirect on, then substructure
  // notify so that events on the sockets reach run.
  const std::array<std::uint32_t, 3> panel_values{tray->panel_pixel_, 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  // Offset 8 px up and left of kIconRect, so a socket at 8,8 inside the panel lands exactly on
  // kIconRect.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, tray->panel_, screen->root, kIconRect.x() - 8, kIconRect.y() - 8,
                    200, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, panel_values.data());
  xcb_map_window(c, tray->panel_);
  // Advertises a 32-bit TrueColor visual through _NET_SYSTEM_TRAY_VISUAL so icons can choose ARGB;
  // start fails if the server offers none.
  if (options.argb) {
    const XcbVisual argb = first_visual_of_depth(*screen, 32);
    if (argb.type == nullptr)
      return std::unexpected(Unavailable{false, display + " offers no 32-bit visual"});
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, tray->panel_, intern_atom(c, "_NET_SYSTEM_TRAY_VISUAL"),
                        XCB_ATOM_VISUALID, 32, 1, &argb.type->visual_id);
  }
  // The selection is owned before the announcement, so clients that react to MANAGER already find
  // an owner.
  xcb_set_selection_owner(c, tray->panel_, selection, XCB_CURRENT_TIME);
  xcb_client_message_event_t announce{};
  announce.response_type = XCB_CLIENT_MESSAGE;
  announce.format = 32;
  announce.window = screen->root;
  announce.type = manager;
  announce.data.data32[0] = XCB_CURRENT_TIME;
  announce.data.data32[1] = selection;
  announce.data.data32[2] = tray->panel_;
  // StructureNotify on the root is the mask under which clients watch for a new tray.
  xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&announce));
  // Announced once the server has seen it all.
  const XcbReply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // A null reply means the connection broke during setup, so no thread is started.
  if (!sync) return std::unexpected(Unavailable{false, "the stand-in tray lost its connection"});
  // The thread gets a raw pointer; the destructor joins it first, so the object outlives run.
  tray->thread_ = std::jthread([raw = tray.get()](const std::stop_token& stop) { raw->run(stop); });
  return tray;
}

XEmbedTrayManager::~XEmbedTrayManager() {
  // Assigning an empty jthread requests stop and joins, so run has returned before connection_ is
  // destroyed.
  thread_ = std::jthread();
  // Closing the connection destroys the panel; the icons in the save-set go back to the root.
}

void XEmbedTrayManager::run(const std::stop_token& stop) {
  xcb_connection_t* c = connection_.get();
  // Polling the connection's socket wakes the loop on events but still checks the stop token at
  // least every 20 ms.
  pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
  while (!stop.stop_requested() && xcb_connection_has_error(c) == 0) {
    // While held_ is set nothing is read, so dock requests stay unanswered.
    if (held_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ::poll(&fd, 1, 20);
    while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
      // Masking with 0x7f drops the bit that marks events delivered through SendEvent, so the
      // clients' dock messages match too.
      const auto type = event->response_type & 0x7f;
      if (type == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        // Only dock requests are acted on; other tray opcodes are ignored.
        if (message->type == opcode_ && message->data.data32[1] == kRequestDock)
          dock(message->data.data32[2]);
      } else if (type == XCB_MAP_NOTIFY) {
        const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        const std::scoped_lock lock(mutex_);
        // The icon counts as visible only after its own MapNotify, which icon() waits for.
        if (icon_ && mapped->window == icon_->window) mapped_ = true;
      } else if (type == XCB_DESTROY_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_REPARENT_NOTIFY) {
        // The socket's child: the icon went, was hidden or taken away.
        const auto* gone = reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get());
        // A reparent into the socket is the tray's own embedding step, not a loss, so it is
        // skipped.
        if (type == XCB_REPARENT_NOTIFY &&
            reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get())->parent == socket_)
          continue;
        const std::scoped_lock lock(mutex_);
        // Events for other windows are ignored; for the icon, the tray forgets it and, after a
        // destroy, also removes its socket.
        if (icon_ && gone->window == icon_->window) {
          icon_.reset();
          mapped_ = false;
          // std::exchange clears socket_, so a later event cannot destroy the same window again.
          if (type == XCB_DESTROY_NOTIFY) xcb_destroy_window(c, std::exchange(socket_, 0));
          xcb_flush(c);
        }
      }
    }
  }
}

void XEmbedTrayManager::dock(xcb_window_t icon) {
  xcb_connection_t* c = connection_.get();
  {
    const std::scoped_lock lock(mutex_);
    // Every request is counted, including those that NeverEmbeds mode then ignores.
    ++requests_;
  }
  if (mode_ == Mode::NeverEmbeds) return;
  Docked docked{icon, std::nullopt};
  const XcbReply<xcb_get_property_reply_t> info(
      xcb_get_property_reply(c, xcb_get_property(c, 0, icon, xembed_info_, xembed_info_, 0, 2), nullptr));
  if (info && info->format == 32 && xcb_get_property_value_length(info.get()) == 8) {
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(info.get()));
    docked.info = std::pair(values[0], values[1]);
  }
  // A window of its own for each icon, as trays keep them.
  socket_ = xcb_generate_id(c);
  const std::array<std::uint32_t, 2> values{panel_pixel_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  // At 8,8 inside the panel, the socket covers kIconRect on screen.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, socket_, panel_, 8, 8, kIconRect.width(), kIconRect.height(), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values.data());
  xcb_map_window(c, socket_);
  // Through the save-set, the icon goes back to the root if this connection closes while the icon
  // is embedded.
  xcb_change_save_set(c, XCB_SET_MODE_INSERT, icon);
  xcb_reparent_window(c, icon, socket_, 0, 0);
  const std::array<std::uint32_t, 2> size{static_cast<std::uint32_t>(kIconRect.width()),
                                          static_cast<std::uint32_t>(kIconRect.height())};
  xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size.data());
  // The icon is mapped only when its XEMBED_MAPPED flag asks for it; without _XEMBED_INFO it keeps
  // its current map state.
  if (docked.info && (docked.info->second & kXEmbedMappedFlag) != 0) xcb_map_window(c, icon);
  switch (mode_) {
    // Embeds the icon, then unmaps it and shrinks it to kHiddenSize.
    case Mode::Hides: {
      xcb_unmap_window(c, icon);
      const std::array<std::uint32_t, 2> hidden{static_cast<std::uint32_t>(kHiddenSize.width()),
                                                static_cast<std::uint32_t>(kHiddenSize.height())};
      xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, hidden.data());
      break;
    }
    // Hands the icon back to the root and drops both its save-set entry and its socket, so it ends
    // up unembedded.
    case Mode::LetsGoToRoot:
      xcb_reparent_window(c, icon, screen_->root, 0, 0);
      xcb_change_save_set(c, XCB_SET_MODE_DELETE, icon);
      xcb_destroy_window(c, std::exchange(socket_, 0));
      break;
    // Destroying the socket while the icon is inside it destroys the icon window as well, since X
    // destroys all subwindows of a destroyed window.
    case Mode::DestroysEmbedder:
      xcb_destroy_window(c, std::exchange(socket_, 0));
      break;
    case Mode::Embeds:
    case Mode::NeverEmbeds:
      break;
  }
  xcb_flush(c);
  const std::scoped_lock lock(mutex_);
  // dock_times_ gets one entry for each request that reaches this point, whereas requests_ also
  // counts requests that NeverEmbeds mode ignored.
  dock_times_.push_back(std::chrono::steady_clock::now());
  icon_ = docked;
  // Resetting mapped_ keeps icon() empty until this icon's MapNotify arrives.
  mapped_ = false;
}

std::optional<XEmbedTrayManager::Docked> XEmbedTrayManager::icon() const {
  const std::scoped_lock lock(mutex_);
  // Returns the docked icon only once it has been seen mapped.
  return mapped_ ? icon_ : std::nullopt;
}

int XEmbedTrayManager::docks() const {
  const std::scoped_lock lock(mutex_);
  return static_cast<int>(dock_times_.size());
}

std::vector<std::chrono::steady_clock::time_point> XEmbedTrayManager::dock_times() const {
  const std::scoped_lock lock(mutex_);
  return dock_times_;
}

int XEmbedTrayManager::requests() const {
  const std::scoped_lock lock(mutex_);
  return requests_;
}

// gtest's printer hook for Mode, so test output shows readable names.
void PrintTo(XEmbedTrayManager::Mode mode, std::ostream* out) {
  using Mode = XEmbedTrayManager::Mode;
  switch (mode) {
    case Mode::Embeds:
      *out << "embeds";
      return;
    case Mode::NeverEmbeds:
      *out << "never embeds";
      return;
    case Mode::Hides:
      *out << "hides";
      return;
    case Mode::LetsGoToRoot:
      *out << "lets go to the root";
      return;
    case Mode::DestroysEmbedder:
      *out << "destroys its embedder";
      return;
  }
}

// Opens its own connection, reads the window's geometry and visual, and decodes a Z-pixmap
// GetImage of the whole window; an empty QImage means some step failed or the visual is not
// TrueColor.
QImage window_image(const std::string& display, std::uint32_t window) {
  const XcbConnection connection(xcb_connect(display.c_str(), nullptr));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c) != 0) return {};
  const XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  const XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  if (!geometry || !attributes) return {};
  const xcb_setup_t& setup = *xcb_get_setup(c);
  const XcbVisual visual = find_visual(*xcb_setup_roots_iterator(&setup).data, attributes->visual);
  if (visual.type == nullptr || visual.type->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return {};
  int bits_per_pixel = 0;
  int pad = 0;
  // The last pixmap format at the window's depth supplies the bits per pixel and the scanline
  // padding.
  for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem > 0; xcb_format_next(&formats)) {
    if (formats.data->depth != geometry->depth) continue;
    bits_per_pixel = formats.data->bits_per_pixel;
    pad = formats.data->scanline_pad;
  }
  // Only pixel sizes of whole bytes are decoded.
  if (bits_per_pixel % 8 != 0 || bits_per_pixel == 0 || pad == 0) return {};
  const XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u),
      nullptr));
  const int bytes = bits_per_pixel / 8;
  // Rows round up to the padding: a width of 21 at 24 bpp with 32-bit padding is 504 bits, rounded
  // to 512, which gives 64 bytes per line.
  const int bytes_per_line = (geometry->width * bits_per_pixel + pad - 1) / pad * pad / 8;
  if (!image || xcb_get_image_data_length(image.get()) < bytes_per_line * geometry->height) return {};
  const std::uint32_t rgb = visual.type->red_mask | visual.type->green_mask | visual.type->blue_mask;
  // At depth 32 the bits outside the colour masks hold alpha; every other depth is treated as
  // opaque.
  const std::uint32_t alpha = geometry->depth == 32 ? ~rgb : 0;
  // Each channel scaled from its bits to eight.
  const auto channel = [](std::uint32_t pixel, std::uint32_t mask) {
    const int shift = std::countr_zero(mask);
    const std::uint32_t most = mask >> shift;
    // The inverse of the scaling in pixel_of: a 5-bit value of 31 maps back to 255.
    return static_cast<int>(((pixel & mask) >> shift) * 255 / most);
  };
  QImage decoded(geometry->width, geometry->height,
                 alpha != 0 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  const std::uint8_t* data = xcb_get_image_data(image.get());
  for (int y = 0; y < geometry->height; ++y) {
    for (int x = 0; x < geometry->width; ++x) {
      const std::uint8_t* at = data + y * bytes_per_line + x * bytes;
      std::uint32_t pixel = 0;
      for (int i = 0; i < bytes; ++i) {
        // Assembles the pixel from its bytes in the server's image byte order.
        const int byte = setup.image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? i : bytes - 1 - i;
        pixel |= static_cast<std::uint32_t>(at[byte]) << (8 * i);
      }
      decoded.setPixel(
          x, y,
          qRgba(channel(pixel, visual.type->red_mask), channel(pixel, visual.type->green_mask),
                channel(pixel, visual.type->blue_mask), alpha != 0 ? channel(pixel, alpha) : 255));
    }
  }
  return decoded;
}

bool window_viewable(const std::string& display, std::uint32_t window) {
  const XcbConnection connection(xcb_connect(display.c_str(), nullptr));
  xcb_connection_t* c = connection.get();
  const XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  // Viewable means mapped with every ancestor mapped; a failed query counts as not viewable.
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// With admit false, every listed host and the local family are removed before access control is
// enforced, so new connections are refused while existing ones stay open.
void admit_new_clients(xcb_connection_t* connection, bool admit) {
  if (!admit) {
    // Every host it lets in, struck off, and the list enforced.
    const XcbReply<xcb_list_hosts_reply_t> hosts(
        xcb_list_hosts_reply(connection, xcb_list_hosts(connection), nullptr));
    // Local connections too, as `xhost -local:` asks: that family stands for them all.
    constexpr std::uint8_t kFamilyLocalHost = 252;
    xcb_change_hosts(connection, XCB_HOST_MODE_DELETE, kFamilyLocalHost, 0, nullptr);
    if (hosts) {
      for (auto host = xcb_list_hosts_hosts_iterator(hosts.get()); host.rem > 0; xcb_host_next(&host)) {
        xcb_change_hosts(connection, XCB_HOST_MODE_DELETE, host.data->family,
                         static_cast<std::uint16_t>(xcb_host_address_length(host.data)),
                         xcb_host_address(host.data));
      }
    }
  }
  xcb_set_access_control(connection, admit ? XCB_ACCESS_CONTROL_DISABLE : XCB_ACCESS_CONTROL_ENABLE);
  // A checked no-op round trip waits until the server has processed the changes; any error it
  // returns is freed and ignored.
  XcbReply<xcb_generic_error_t>(xcb_request_check(connection, xcb_no_operation_checked(connection)));
}

Started<XServerAtDepth> XServerAtDepth::start(int depth) {
  // Xvfb picks a free display itself and writes its number to the descriptor once it takes clients.
  auto child = Child::start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                             "320x240x" + std::to_string(depth)},
                            {}, true, 3);
  if (!child) return std::unexpected(child.error());
  const auto number = child->read_line(std::chrono::seconds(30));
  // Getting no line, or an empty one, within 30 s is reported together with the child's failure
  // details.
  if (!number || number->empty()) return std::unexpected(child->failure("Xvfb gave no display within 30 s"));
  XServerAtDepth server;
  server.child_ = std::move(*child);
  // The number Xvfb wrote becomes a display string such as :5.
  server.display_ = ":" + *number;
  return server;
}

}  // namespace corvane::testing
