#!/usr/bin/python3
"""The desktop side of the session bus as the end-to-end tests read it: the status-notifier items,
their menus and icons, and the calls a dbusmock notification server received. Prints JSON."""

import ctypes
import ctypes.util
import json
import sys
import time

import dbus

WATCHER = ('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
NOTIFICATIONS = ('org.freedesktop.Notifications', '/org/freedesktop/Notifications')


def bus():
    return dbus.SessionBus()


def items():
    watcher = bus().get_object(*WATCHER)
    return [str(i) for i in watcher.Get('org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems',
                                        dbus_interface='org.freedesktop.DBus.Properties')]


def layout_node(node):
    item_id, props, children = node
    return {
        'id': int(item_id),
        'label': str(props.get('label', '')),
        'type': str(props.get('type', 'standard')),
        'enabled': bool(props.get('enabled', True)),
        'toggleType': str(props.get('toggle-type', '')),
        'toggleState': int(props.get('toggle-state', -1)),
        'children': shown_children(children),
    }


def shown_children(children):
    """The items a panel shows: those whose `visible` is true."""
    return [layout_node(child) for child in children if bool(child[1].get('visible', True))]


def menu(service):
    proxy = bus().get_object(service, '/MenuBar')
    _, root = proxy.GetLayout(0, -1, dbus.Array([], signature='s'), dbus_interface='com.canonical.dbusmenu')
    return layout_node(root)['children']


def click(service, item_id):
    proxy = bus().get_object(service, '/MenuBar')
    proxy.Event(dbus.Int32(int(item_id)), 'clicked', dbus.String('', variant_level=1), dbus.UInt32(0),
                dbus_interface='com.canonical.dbusmenu')
    return True


def click_group(service, *item_ids):
    """Clicks sent as one EventGroup, as some hosts send them; answers the ids the menu does not know."""
    proxy = bus().get_object(service, '/MenuBar')
    events = dbus.Array([dbus.Struct((dbus.Int32(int(i)), 'clicked', dbus.String('', variant_level=1),
                                      dbus.UInt32(0))) for i in item_ids], signature='(isvu)')
    return [int(i) for i in proxy.EventGroup(events, dbus_interface='com.canonical.dbusmenu')]


def activate(service, x='0', y='0'):
    """A click on the icon; a host passes where on the screen it was."""
    proxy = bus().get_object(service, '/StatusNotifierItem')
    proxy.Activate(dbus.Int32(int(x)), dbus.Int32(int(y)), dbus_interface='org.kde.StatusNotifierItem')
    return True


def activate_twice(service):
    """Two clicks on the icon moments apart, from one prepared connection, as a quick double
    click: the second comes well within the reopen guard of an automatic hide."""
    proxy = bus().get_object(service, '/StatusNotifierItem')
    for _ in range(2):
        proxy.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface='org.kde.StatusNotifierItem')
    return True


def focus_and_activate(window, service):
    """Gives the focus to a window and at once activates the item, as a click on the icon does
    while another window takes the focus. The call is made ready first and the focus is moved
    here, so the two reach the program moments apart even on a busy machine."""
    proxy = bus().get_object(service, '/StatusNotifierItem')
    x = xlib()
    x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    display = x.XOpenDisplay(None)
    revert_to_parent, current_time = 2, 0
    x.XSetInputFocus(display, int(window), revert_to_parent, current_time)
    x.XSync(display, 0)
    proxy.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface='org.kde.StatusNotifierItem')
    x.XCloseDisplay(display)
    return True


def item_property(service, name):
    proxy = bus().get_object(service, '/StatusNotifierItem')
    return proxy.Get('org.kde.StatusNotifierItem', name, dbus_interface='org.freedesktop.DBus.Properties')


def badge(service):
    """The colour at the badge's centre of the largest icon image, as [r, g, b, a]."""
    pixmaps = item_property(service, 'IconPixmap')
    width, height, data = max(pixmaps, key=lambda p: int(p[0]))
    width, height = int(width), int(height)
    # Top right corner, 7/18 of the width across; ARGB32 in network byte order.
    side = width * 7 / 18
    x, y = int(width - side / 2), int(side / 2)
    offset = (y * width + x) * 4
    a, r, g, b = (int(v) for v in data[offset:offset + 4])
    return [r, g, b, a]


def tooltip(service):
    _, _, title, _ = item_property(service, 'ToolTip')
    return str(title)


def owner_pid(name):
    """The process id of a name's owner as the bus sees it, in the bus's process-id namespace."""
    proxy = bus().get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
    return int(proxy.GetConnectionUnixProcessID(name, dbus_interface='org.freedesktop.DBus'))


def has_owner(name):
    proxy = bus().get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
    return bool(proxy.NameHasOwner(name, dbus_interface='org.freedesktop.DBus'))


def notifications():
    proxy = bus().get_object(*NOTIFICATIONS)
    calls = proxy.GetCalls(dbus_interface='org.freedesktop.DBus.Mock')
    return [[str(args[0]), str(args[3]), str(args[4])] for _, method, args in calls if method == 'Notify']


def xlib():
    x = ctypes.CDLL(ctypes.util.find_library('X11'))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def grab(key, *modifiers):
    """Holds a key combination as another program would, until killed: "grab r control alt"."""
    masks = {'shift': 1, 'control': 4, 'alt': 8, 'super': 64}
    x = xlib()
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                           ctypes.c_int, ctypes.c_int]
    display = x.XOpenDisplay(None)
    code = x.XKeysymToKeycode(display, x.XStringToKeysym(key.encode()))
    mask = sum(masks[m] for m in modifiers)
    x.XGrabKey(display, code, mask, x.XDefaultRootWindow(display), 1, 1, 1)
    x.XSync(display, 0)
    print(json.dumps('grabbed'), flush=True)
    while True:
        time.sleep(3600)


def main(argv):
    command, args = argv[1], argv[2:]
    result = {
        'items': items,
        'menu': menu,
        'click': click,
        'click-group': click_group,
        'activate': activate,
        'activate-twice': activate_twice,
        'focus-activate': focus_and_activate,
        'badge': badge,
        'tooltip': tooltip,
        'notifications': notifications,
        'owner-pid': owner_pid,
        'has-owner': has_owner,
        'grab': grab,
    }[command](*args)
    print(json.dumps(result))


if __name__ == '__main__':
    main(sys.argv)
