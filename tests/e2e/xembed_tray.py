#!/usr/bin/python3
"""A stand-in XEmbed system tray (as tint2, stalonetray or a panel's notification area are): it takes
the tray selection of screen 0, announces itself on the root window and answers each dock request
as MODE says, until it is ended.

    python3 xembed_tray.py MODE

    show    embeds the icon in a window of its own in the panel, at 24x24, and shows it
    never   reads each dock request and does nothing with it
    hide    embeds and shows the icon, then hides it: unmapped, and given 16x16

Prints one line for each step, for a test to wait on:
    ready PANEL          the selection is held by the window PANEL and announced
    asked ICON           a dock request for the window ICON came
    docked ICON          ICON is in the tray and shown (show, hide)
    hidden ICON          ICON is unmapped and has its other size (hide)
    gone ICON            ICON left the tray: destroyed, or taken away by its owner
Ends when another client takes the selection ("lost the selection").
"""
import ctypes
import ctypes.util
import sys

CLIENT_MESSAGE, DESTROY_NOTIFY, REPARENT_NOTIFY, SELECTION_CLEAR = 33, 17, 21, 29
SUBSTRUCTURE_NOTIFY_MASK, STRUCTURE_NOTIFY_MASK = 1 << 19, 1 << 17
CW_BACK_PIXEL, CW_OVERRIDE_REDIRECT, CW_EVENT_MASK = 1 << 1, 1 << 9, 1 << 11
REQUEST_DOCK, XEMBED_EMBEDDED_NOTIFY = 0, 0
PANEL_COLOUR = 0x3C3F41
SHOWN_SIDE, HIDDEN_SIDE = 24, 16


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class DestroyWindow(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class Reparent(ctypes.Structure):
    _fields_ = DestroyWindow._fields_ + [("parent", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("destroyed", DestroyWindow),
                ("reparented", Reparent), ("pad", ctypes.c_long * 24)]


class SetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


def xlib():
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    display, window, atom = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong
    signatures = {
        "XOpenDisplay": (display, [ctypes.c_char_p]),
        "XDefaultRootWindow": (window, [display]),
        "XInternAtom": (atom, [display, ctypes.c_char_p, ctypes.c_int]),
        "XCreateWindow": (window, [display, window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(SetWindowAttributes)]),
        "XMapWindow": (ctypes.c_int, [display, window]),
        "XUnmapWindow": (ctypes.c_int, [display, window]),
        "XDestroyWindow": (ctypes.c_int, [display, window]),
        "XResizeWindow": (ctypes.c_int, [display, window, ctypes.c_uint, ctypes.c_uint]),
        "XReparentWindow": (ctypes.c_int, [display, window, window, ctypes.c_int, ctypes.c_int]),
        "XAddToSaveSet": (ctypes.c_int, [display, window]),
        "XSetSelectionOwner": (ctypes.c_int, [display, atom, window, ctypes.c_ulong]),
        "XGetSelectionOwner": (window, [display, atom]),
        "XSendEvent": (ctypes.c_int, [display, window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]),
        "XNextEvent": (ctypes.c_int, [display, ctypes.POINTER(Event)]),
        "XSync": (ctypes.c_int, [display, ctypes.c_int]),
        "XSetErrorHandler": (ctypes.c_void_p, [ctypes.c_void_p]),
    }
    for name, (result, arguments) in signatures.items():
        getattr(x, name).restype = result
        getattr(x, name).argtypes = arguments
    return x


# An icon may go at any moment, between its request and the tray's answer: the errors that earns
# are expected, as any tray expects them (Xlib's own handler would end the process).
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda _display, _error: 0)


def say(*words):
    print(*words, flush=True)


class Tray:
    def __init__(self, x, display, mode):
        self.x, self.display, self.mode = x, display, mode
        self.root = x.XDefaultRootWindow(display)
        self.selection = self.atom(b"_NET_SYSTEM_TRAY_S0")
        self.opcode = self.atom(b"_NET_SYSTEM_TRAY_OPCODE")
        self.xembed = self.atom(b"_XEMBED")
        # The icons in the tray, each with the window it sits in.
        self.sockets = {}
        self.panel = self.window(self.root, 0, 0, 200, 40, override_redirect=True)

    def atom(self, name):
        return self.x.XInternAtom(self.display, name, 0)

    def window(self, parent, x, y, width, height, override_redirect=False):
        attributes = SetWindowAttributes(background_pixel=PANEL_COLOUR, event_mask=SUBSTRUCTURE_NOTIFY_MASK,
                                         override_redirect=int(override_redirect))
        mask = CW_BACK_PIXEL | CW_EVENT_MASK | (CW_OVERRIDE_REDIRECT if override_redirect else 0)
        window = self.x.XCreateWindow(self.display, parent, x, y, width, height, 0, 0, 1, None, mask,
                                      ctypes.byref(attributes))
        self.x.XMapWindow(self.display, window)
        return window

    def take_selection(self):
        # A tray left over from another test would take the icon from this one.
        if self.x.XGetSelectionOwner(self.display, self.selection) != 0:
            raise SystemExit("another tray holds _NET_SYSTEM_TRAY_S0")
        self.x.XSetSelectionOwner(self.display, self.selection, self.panel, 0)
        if self.x.XGetSelectionOwner(self.display, self.selection) != self.panel:
            raise SystemExit("the selection _NET_SYSTEM_TRAY_S0 was not given")
        announce = Event()
        announce.client.type = CLIENT_MESSAGE
        announce.client.window = self.root
        announce.client.message_type = self.atom(b"MANAGER")
        announce.client.format = 32
        announce.client.data[:3] = [0, self.selection, self.panel]
        self.x.XSendEvent(self.display, self.root, 0, STRUCTURE_NOTIFY_MASK, ctypes.byref(announce))
        self.x.XSync(self.display, 0)
        say("ready", hex(self.panel))

    def dock(self, icon):
        say("asked", hex(icon))
        if self.mode == "never" or icon in self.sockets:
            return
        socket = self.window(self.panel, 8 + 28 * len(self.sockets), 8, SHOWN_SIDE, SHOWN_SIDE)
        self.sockets[icon] = socket
        # Back to the root, not destroyed, when this tray ends.
        self.x.XAddToSaveSet(self.display, icon)
        self.x.XReparentWindow(self.display, icon, socket, 0, 0)
        self.x.XResizeWindow(self.display, icon, SHOWN_SIDE, SHOWN_SIDE)
        self.x.XMapWindow(self.display, icon)
        embedded = Event()
        embedded.client.type = CLIENT_MESSAGE
        embedded.client.window = icon
        embedded.client.message_type = self.xembed
        embedded.client.format = 32
        embedded.client.data[:5] = [0, XEMBED_EMBEDDED_NOTIFY, 0, socket, 0]
        self.x.XSendEvent(self.display, icon, 0, 0, ctypes.byref(embedded))
        self.x.XSync(self.display, 0)
        say("docked", hex(icon))
        if self.mode == "hide":
            self.x.XUnmapWindow(self.display, icon)
            self.x.XResizeWindow(self.display, icon, HIDDEN_SIDE, HIDDEN_SIDE)
            self.x.XSync(self.display, 0)
            say("hidden", hex(icon))

    def gone(self, icon):
        socket = self.sockets.pop(icon, None)
        if socket is None:
            return
        self.x.XDestroyWindow(self.display, socket)
        self.x.XSync(self.display, 0)
        say("gone", hex(icon))

    def run(self):
        event = Event()
        while True:
            self.x.XNextEvent(self.display, ctypes.byref(event))
            if event.type == CLIENT_MESSAGE:
                message = event.client
                if message.message_type == self.opcode and message.data[1] == REQUEST_DOCK:
                    self.dock(message.data[2] & 0xFFFFFFFF)
            elif event.type == DESTROY_NOTIFY:
                self.gone(event.destroyed.window)
            elif event.type == REPARENT_NOTIFY:
                moved = event.reparented
                if moved.window in self.sockets and moved.parent != self.sockets[moved.window]:
                    self.gone(moved.window)
            elif event.type == SELECTION_CLEAR:
                raise SystemExit("lost the selection")


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("show", "never", "hide"):
        print(__doc__, file=sys.stderr)
        return 2
    x = xlib()
    x.XSetErrorHandler(ctypes.cast(ERROR_HANDLER, ctypes.c_void_p))
    display = x.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    tray = Tray(x, display, sys.argv[1])
    tray.take_selection()
    tray.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
