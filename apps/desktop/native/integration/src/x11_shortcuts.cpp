/*
 * Grabs global key combinations on the X root window through XCB and reports their presses by id.
 * connect opens the connection and finds the root of the requested screen, and the constructor
 * loads key symbols and works out which modifier bit Num Lock uses. register_shortcut grabs every
 * keycode of a keysym under four lock variants and records the grabs. listen watches the
 * connection's socket, and take_pressed matches each queued key press against the recorded grabs
 * while following keyboard-map changes.
 */
#include <X11/keysym.h>
#include <fmt/format.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QSocketNotifier>
#include <array>
#include <cstdlib>

#include "corvane_integration/global_shortcuts.hpp"
#include "corvane_integration/xcb_handles.hpp"

namespace corvane {

namespace {

// Turns the accelerator's own modifier flags into X masks, with Alt taken as Mod1 and Super as
// Mod4.
std::uint16_t x_modifiers(std::uint8_t modifiers) {
  std::uint16_t mask = 0;
  if ((modifiers & kModShift) != 0) mask |= XCB_MOD_MASK_SHIFT;
  if ((modifiers & kModControl) != 0) mask |= XCB_MOD_MASK_CONTROL;
  if ((modifiers & kModAlt) != 0) mask |= XCB_MOD_MASK_1;
  if ((modifiers & kModSuper) != 0) mask |= XCB_MOD_MASK_4;
  return mask;
}

// XCB_ACCESS is the error a grab gets when another client already holds that key and modifier
// combination.
std::string x_error_text(const xcb_generic_error_t& error) {
  if (error.error_code == XCB_ACCESS) return "the key combination is already grabbed by another program";
  return fmt::format("X error {} (major opcode {})", error.error_code, error.major_code);
}

}  // namespace

std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> X11GlobalShortcuts::connect(
    const char* display) {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display, &screen_number);
  // xcb_connect returns a connection object even when it fails, so the error is tested and the
  // object is still disconnected.
  if (const int error = xcb_connection_has_error(connection); error != 0) {
    xcb_disconnect(connection);
    return std::unexpected(fmt::format("cannot connect to the X display (xcb error {})", error));
  }
  auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Walks to the screen named in the display string. For example, ":0.1" gives screen_number 1,
  // which is one step past the first root; rem reaching zero means there is no such screen.
  for (int i = 0; i < screen_number && iterator.rem > 0; ++i) xcb_screen_next(&iterator);
  if (iterator.rem == 0) {
    xcb_disconnect(connection);
    return std::unexpected(std::string("the X display has no such screen"));
  }
  return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(connection, iterator.data->root));
}

X11GlobalShortcuts::X11GlobalShortcuts(xcb_connection_t* connection, std::uint32_t root)
    : connection_(connection), symbols_(xcb_key_symbols_alloc(connection)), root_(root) {
  find_lock_masks();
}

// The notifier goes first so that no read callback runs while the connection is being torn down. A
// failed final sync is ignored here.
X11GlobalShortcuts::~X11GlobalShortcuts() {
  notifier_.reset();
  (void)unregister_all();
  xcb_key_symbols_free(symbols_);
  xcb_disconnect(connection_);
}

void X11GlobalShortcuts::find_lock_masks() {
  // Num Lock sits on whichever ModN the keyboard map puts it; Mod2 on most.
  num_lock_mask_ = XCB_MOD_MASK_2;
  XcbReply<xcb_keycode_t> num_lock_codes(xcb_key_symbols_get_keycode(symbols_, XK_Num_Lock));
  XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
      xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
  // If either lookup fails, the Mod2 default set above stays.
  if (!num_lock_codes || !mapping) return;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
  const int per_modifier = mapping->keycodes_per_modifier;
  // The modifier map has eight rows (Shift, Lock, Control, Mod1 to Mod5), each
  // keycodes_per_modifier wide. The row that holds a Num Lock keycode gives the mask, so row 4
  // gives 1 << 4, which is Mod2.
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < per_modifier; ++k) {
      const xcb_keycode_t code = codes[modifier * per_modifier + k];
      if (code == XCB_NO_SYMBOL) continue;
      // The keycode list from xcb_key_symbols_get_keycode ends with XCB_NO_SYMBOL.
      for (const xcb_keycode_t* n = num_lock_codes.get(); *n != XCB_NO_SYMBOL; ++n) {
        if (*n == code) {
          num_lock_mask_ = static_cast<std::uint16_t>(1u << modifier);
          return;
        }
      }
    }
  }
}

std::expected<void, std::string> X11GlobalShortcuts::register_shortcut(const Accelerator& accelerator) {
  XcbReply<xcb_keycode_t> keycodes(xcb_key_symbols_get_keycode(symbols_, accelerator.keysym));
  // A keysym may map to several keycodes, or to none on this keyboard map.
  if (!keycodes || *keycodes == XCB_NO_SYMBOL) {
    return std::unexpected(std::string("the key is not on this keyboard"));
  }
  const std::uint16_t modifiers = x_modifiers(accelerator.modifiers);
  // X matches the modifier state exactly, so each combination is grabbed bare and with Caps Lock,
  // Num Lock, or both. Otherwise a lit lock key would hide the press.
  const std::array<std::uint16_t, 4> locks{0, XCB_MOD_MASK_LOCK, num_lock_mask_,
                                           static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock_mask_)};
  std::vector<Grab> added;
  for (const xcb_keycode_t* code = keycodes.get(); *code != XCB_NO_SYMBOL; ++code) {
    // Listed before its variants are grabbed, so that a refusal part-way lets go of those already had.
    added.push_back({*code, modifiers, accelerator.id()});
    for (const std::uint16_t lock : locks) {
      const auto cookie =
          xcb_grab_key_checked(connection_, 1, root_, static_cast<std::uint16_t>(modifiers | lock), *code,
                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      // Each checked grab is waited on, so a refusal is tied to this shortcut rather than arriving
      // later as an unrelated error.
      XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
      if (error) {
        // Undoes every grab made for this accelerator and leaves grabs_ unchanged.
        for (const Grab& grab : added) ungrab(grab);
        xcb_flush(connection_);
        return std::unexpected(x_error_text(*error));
      }
    }
  }
  // Grabs are recorded only once every keycode and lock variant has succeeded.
  grabs_.insert(grabs_.end(), added.begin(), added.end());
  // Presses read while waiting for the answers are queued already and raise no signal.
  if (notifier_)
    QMetaObject::invokeMethod(
        notifier_.get(), [this] { deliver_pressed(); }, Qt::QueuedConnection);
  return {};
}

void X11GlobalShortcuts::ungrab(const Grab& grab) {
  const std::array<std::uint16_t, 4> locks{0, XCB_MOD_MASK_LOCK, num_lock_mask_,
                                           static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock_mask_)};
  for (const std::uint16_t lock : locks) {
    // Ungrabbing a variant this client never grabbed is harmless: the server ignores it.
    xcb_ungrab_key(connection_, grab.keycode, root_, static_cast<std::uint16_t>(grab.modifiers | lock));
  }
}

std::expected<void, std::string> X11GlobalShortcuts::unregister_all() {
  for (const Grab& grab : grabs_) ungrab(grab);
  grabs_.clear();
  // A round trip, so that the keys are free for other programs when this returns.
  XcbReply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  // No reply means the connection is broken. grabs_ is already empty at that point.
  if (!sync) return std::unexpected(std::string("the X connection is broken"));
  return {};
}

std::vector<std::uint32_t> X11GlobalShortcuts::take_pressed() {
  std::vector<std::uint32_t> pressed;
  // Lock bits are dropped and only the four mapped modifiers are kept, so a press with state
  // Control|Mod2 (Num Lock on) matches the grab stored as Control.
  const std::uint16_t ignored = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock_mask_);
  const std::uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
    // Masking off the top bit, which marks events sent by another client, lets those events be
    // handled like the server's own.
    const auto type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
      // Later look-ups of key codes follow the new keyboard map.
      xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(event.get()));
      continue;
    }
    if (type != XCB_KEY_PRESS) continue;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
    const std::uint16_t state = static_cast<std::uint16_t>(press->state & ~ignored & relevant);
    // The first matching grab wins, so each press yields at most one id.
    for (const Grab& grab : grabs_) {
      if (grab.keycode == press->detail && grab.modifiers == state) {
        pressed.push_back(grab.id);
        break;
      }
    }
  }
  return pressed;
}

int X11GlobalShortcuts::file_descriptor() const { return xcb_get_file_descriptor(connection_); }

// Presses already read into XCB's queue raise no socket signal, so the queue is drained at once
// after the notifier is set up.
void X11GlobalShortcuts::listen(std::function<void(std::uint32_t)> on_pressed) {
  on_pressed_ = std::move(on_pressed);
  notifier_ = std::make_unique<QSocketNotifier>(file_descriptor(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { deliver_pressed(); });
  deliver_pressed();
}

void X11GlobalShortcuts::deliver_pressed() {
  for (const std::uint32_t id : take_pressed()) {
    if (on_pressed_) on_pressed_(id);
  }
}

}  // namespace corvane
