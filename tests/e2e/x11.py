"""Small X11 requests the end-to-end tests need and xdotool lacks without a window manager.

    python3 x11.py close <window id>      sends the close request a window manager sends (WM_DELETE_WINDOW)
    python3 x11.py desktop <window id>    prints the window's _NET_WM_DESKTOP, or "none"
    python3 x11.py states <window id>     prints the window's _NET_WM_STATE atoms, one line, space-separated
    python3 x11.py hints <window id>      prints the window's least and largest size: "minW minH maxW maxH"
                                          (0 where the window sets none)
    python3 x11.py events <window id>     prints the events any client selected on the window, as one number
    python3 x11.py owner <selection>      prints the window that holds the selection, or "none"
"""
import ctypes
import ctypes.util
import sys


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def window_property(x11, display, window: int, name: bytes, longest: int) -> list:
    """The window's format-32 property, at most `longest` items; empty when it has none."""
    actual_type = ctypes.c_ulong()
    actual_format = ctypes.c_int()
    count = ctypes.c_ulong()
    after = ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ulong)()
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
        ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
    ]
    x11.XFree.argtypes = [ctypes.c_void_p]
    atom = x11.XInternAtom(display, name, 0)
    status = x11.XGetWindowProperty(display, window, atom, 0, longest, 0, 0, ctypes.byref(actual_type),
                                    ctypes.byref(actual_format), ctypes.byref(count), ctypes.byref(after),
                                    ctypes.byref(data))
    values = [data[i] for i in range(count.value)] if status == 0 else []
    if data:
        x11.XFree(data)
    return values


def desktop(x11, display, window: int) -> int:
    values = window_property(x11, display, window, b"_NET_WM_DESKTOP", 1)
    # Format-32 properties come back as C longs.
    print(values[0] & 0xFFFFFFFF if values else "none")
    return 0


def states(x11, display, window: int) -> int:
    x11.XGetAtomName.restype = ctypes.c_char_p
    x11.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    atoms = window_property(x11, display, window, b"_NET_WM_STATE", 64)
    print(" ".join(x11.XGetAtomName(display, atom).decode() for atom in atoms))
    return 0


class SizeHints(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_long),
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("min_width", ctypes.c_int), ("min_height", ctypes.c_int),
        ("max_width", ctypes.c_int), ("max_height", ctypes.c_int),
        ("width_inc", ctypes.c_int), ("height_inc", ctypes.c_int),
        ("min_aspect", ctypes.c_int * 2), ("max_aspect", ctypes.c_int * 2),
        ("base_width", ctypes.c_int), ("base_height", ctypes.c_int), ("win_gravity", ctypes.c_int),
    ]


def hints(x11, display, window: int) -> int:
    x11.XGetWMNormalHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(SizeHints),
                                      ctypes.POINTER(ctypes.c_long)]
    size = SizeHints()
    supplied = ctypes.c_long()
    if not x11.XGetWMNormalHints(display, window, ctypes.byref(size), ctypes.byref(supplied)):
        print("0 0 0 0")
        return 0
    has_min = size.flags & (1 << 4)  # PMinSize
    has_max = size.flags & (1 << 5)  # PMaxSize
    print(size.min_width if has_min else 0, size.min_height if has_min else 0,
          size.max_width if has_max else 0, size.max_height if has_max else 0)
    return 0


class WindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


def events(x11, display, window: int) -> int:
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
    attributes = WindowAttributes()
    if not x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
        print("no such window", file=sys.stderr)
        return 1
    print(attributes.all_event_masks)
    return 0


def owner(x11, display, selection: str) -> int:
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    window = x11.XGetSelectionOwner(display, x11.XInternAtom(display, selection.encode(), 0))
    print(hex(window) if window else "none")
    return 0


def main() -> int:
    commands = ("close", "desktop", "events", "hints", "owner", "states")
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    if sys.argv[1] == "owner":
        result = owner(x11, display, sys.argv[2])
        x11.XCloseDisplay(display)
        return result
    window = int(sys.argv[2], 0)
    if sys.argv[1] in ("desktop", "events", "hints", "states"):
        read = {"desktop": desktop, "events": events, "hints": hints, "states": states}[sys.argv[1]]
        result = read(x11, display, window)
        x11.XCloseDisplay(display)
        return result
    event = Event()
    event.client.type = 33  # ClientMessage
    event.client.window = window
    event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
