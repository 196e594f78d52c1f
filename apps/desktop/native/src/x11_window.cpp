/*
 * XCB helpers for the X11 session. keep_panel_apart marks a widget's window to sit on every
 * desktop and to stay out of the taskbar and pager. It does this both by writing the window
 * properties and by sending the matching client messages to the root window, and it returns early
 * unless the platform is xcb. The two probes each open their own connection to the default display
 * and close it again. Atom lookups that fail give XCB_ATOM_NONE, which the callers treat as 0 and
 * skip.
 */
#include "corvane/x11_window.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

// XCB hands replies out as malloc'd memory, so they are released with free.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

// only_if_exists is 0, so the atom is created if the server lacks it; XCB_ATOM_NONE comes back
// only when there is no reply.
xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Window managers take changes to a mapped window only as a client message to the root window.
void tell_window_manager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                         std::array<std::uint32_t, 3> data) {
  // The message goes to the root of the first screen the setup lists.
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (screen == nullptr) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  // Format 32 means data32 is read as words; the two words after the three copied stay zero from
  // the value-initialisation.
  message.format = 32;
  message.window = window;
  message.type = type;
  std::copy(data.begin(), data.end(), message.data.data32);
  // Propagate is 0; the substructure masks are the ones window managers listen on for such
  // requests.
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
}

}  // namespace

void keep_panel_apart(QWidget& window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  // Source indication 1 in these messages marks the request as coming from an ordinary
  // application.
  constexpr std::uint32_t kFromApplication = 1;

  // Every desktop: all bits set. Qt clears the property when it maps the window, so it is written
  // after each show as well as asked of the window manager.
  if (const xcb_atom_t desktop = intern(connection, "_NET_WM_DESKTOP"); desktop != 0) {
    const std::uint32_t all = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    tell_window_manager(connection, id, desktop, {all, kFromApplication, 0});
  }

  // Out of the taskbar and the pager, and sticky; the states Qt sets itself are kept.
  const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
  if (state == 0) return;
  std::vector<xcb_atom_t> present;
  {
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (reply && reply->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
      // The value length is in bytes, so dividing by 4 gives the count of 32-bit atoms.
      present.assign(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
    }
  }
  constexpr std::uint32_t kAdd = 1;
  for (const std::string_view name :
       {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"}) {
    const xcb_atom_t atom = intern(connection, name);
    if (atom == 0) continue;
    // Appending only when absent keeps the property free of duplicates; the message is sent either
    // way.
    if (std::find(present.begin(), present.end(), atom) == present.end()) {
      xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &atom);
    }
    // Action kAdd with a single property; the unused second property slot is 0.
    tell_window_manager(connection, id, state, {kAdd, atom, 0});
  }
  // Sends every queued property change and message at once.
  xcb_flush(connection);
}

bool x11_display_reachable() {
  // xcb_connect returns a connection object even on failure, and that object still has to be
  // disconnected.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}

bool x11_direct_rendering() {
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                                &xcb_disconnect);
  // The unique_ptr disconnects on every return path, this early one included.
  if (xcb_connection_has_error(connection.get()) != 0) return false;
  // DRI3 is queried before DRI2, and any_of stops at the first extension that is present.
  return std::ranges::any_of(std::array<std::string_view, 2>{"DRI3", "DRI2"}, [&](std::string_view name) {
    const std::unique_ptr<xcb_query_extension_reply_t, FreeReply> reply(xcb_query_extension_reply(
        connection.get(),
        xcb_query_extension(connection.get(), static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply && reply->present != 0;
  });
}

}  // namespace corvane
