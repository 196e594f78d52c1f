#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace corvane {

// xcb hands out replies, events and errors allocated with malloc.
struct XcbFree {
  void operator()(void* pointer) const { std::free(pointer); }  // NOLINT: xcb allocates with malloc
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
// A connection of one's own to an X display, closed when this goes; the server then destroys every
// window the connection made.
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// The atom of `name`, made if the server does not know it yet; none (0) on a broken connection.
[[nodiscard]] inline xcb_atom_t intern_atom(xcb_connection_t* connection, std::string_view name) {
  const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The screen's visual of this id, with its depth; null when it offers none such.
struct XcbVisual {
  const xcb_visualtype_t* type = nullptr;
  std::uint8_t depth = 0;
};
[[nodiscard]] inline XcbVisual find_visual(const xcb_screen_t& screen, xcb_visualid_t id) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == id) return {visuals.data, depths.data->depth};
    }
  }
  return {};
}

}  // namespace corvane
