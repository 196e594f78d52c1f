#!/usr/bin/python3
"""A status-notifier host as the panels' trays are: it reads an item's menu path once, fetches the
menu's layout once and from then on changes its own copy only on the menu's signals (LayoutUpdated,
ItemsPropertiesUpdated) and on an AboutToShow that answers true. It shows, and so prints, the items
whose `visible` is true. Clicks name the ids of its copy.

    tray_host.py SERVICE

Reads one request a line on standard input and answers each with one line of JSON:
    layout      the copy, as desktop_bus.py's menu prints a layout, the signals seen so far, the parent
                of each LayoutUpdated and the ids the property updates named
    show        what a right click does first: AboutToShow on the root, then the copy as "layout"
    click ID    the Event "clicked" for an id of the copy
    fresh       the layout the program holds now, read afresh for comparison; the copy stays as it is
"""

import json
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

MENU_IFACE = 'com.canonical.dbusmenu'
ITEM_IFACE = 'org.kde.StatusNotifierItem'
WATCHER = ('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
# What an item has when the layout or an update leaves a property out.
DEFAULTS = {'label': '', 'type': 'standard', 'enabled': True, 'visible': True, 'toggle-type': '',
            'toggle-state': -1}


class Host:
    def __init__(self, bus, service):
        self.bus = bus
        self.service = service
        item = bus.get_object(service, '/StatusNotifierItem')
        path = item.Get(ITEM_IFACE, 'Menu', dbus_interface='org.freedesktop.DBus.Properties')
        self.menu = dbus.Interface(bus.get_object(service, path), MENU_IFACE)
        self.signals = {'LayoutUpdated': 0, 'ItemsPropertiesUpdated': 0}
        # The parent each LayoutUpdated named, in order: a host on libdbusmenu-qt closes an open menu
        # on one for the root.
        self.layouts = []
        # The ids each ItemsPropertiesUpdated named as updated, in order.
        self.updated = []
        self.errors = []
        # Subscribed before the one fetch, so that no change between the two is missed.
        self.menu.connect_to_signal('LayoutUpdated', self.layout_updated)
        self.menu.connect_to_signal('ItemsPropertiesUpdated', self.properties_updated)
        self.root = self.fetch(0)

    def fetch(self, parent):
        _, node = self.menu.GetLayout(dbus.Int32(parent), dbus.Int32(-1), dbus.Array([], signature='s'))
        return self.node(node)

    def node(self, raw):
        item_id, props, children = raw
        return {'id': int(item_id), 'props': {str(k): unwrap(v) for k, v in props.items()},
                'children': [self.node(child) for child in children]}

    def find(self, item_id, node=None):
        node = node or self.root
        if node['id'] == item_id:
            return node
        for child in node['children']:
            found = self.find(item_id, child)
            if found:
                return found
        return None

    def layout_updated(self, _revision, parent):
        self.signals['LayoutUpdated'] += 1
        self.layouts.append(int(parent))
        self.refetch(int(parent))

    def refetch(self, parent):
        try:
            fresh = self.fetch(parent)
        except dbus.DBusException as error:
            self.errors.append(f'GetLayout({parent}): {error.get_dbus_message()}')
            return
        node = self.find(parent)
        if node is None or parent == 0:
            self.root = fresh if parent == 0 else self.fetch(0)
        else:
            node['props'], node['children'] = fresh['props'], fresh['children']

    def properties_updated(self, updated, removed):
        self.signals['ItemsPropertiesUpdated'] += 1
        for item_id, props in updated:
            self.updated.append(int(item_id))
            node = self.find(int(item_id))
            if node:
                node['props'].update({str(k): unwrap(v) for k, v in props.items()})
        for item_id, names in removed:
            node = self.find(int(item_id))
            if node:
                for name in names:
                    node['props'].pop(str(name), None)

    def layout(self):
        return {'menu': shown_children(self.root), 'signals': dict(self.signals), 'layouts': list(self.layouts),
                'updated': list(self.updated), 'errors': list(self.errors)}

    def show(self):
        if self.menu.AboutToShow(dbus.Int32(0)):
            self.refetch(0)
        return self.layout()

    def click(self, item_id):
        self.menu.Event(dbus.Int32(int(item_id)), 'clicked', dbus.String('', variant_level=1),
                        dbus.UInt32(int(time.time()) & 0xFFFFFFFF))
        return True


def unwrap(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.Byte, dbus.Int16, dbus.UInt16)):
        return int(value)
    if isinstance(value, dbus.String):
        return str(value)
    return None


def shown_children(node):
    """The children a host shows: those whose `visible` is true."""
    return [shown(child) for child in node['children'] if {**DEFAULTS, **child['props']}['visible']]


def shown(node):
    props = {**DEFAULTS, **node['props']}
    return {
        'id': node['id'],
        'label': props['label'],
        'type': props['type'],
        'enabled': bool(props['enabled']),
        'visible': bool(props['visible']),
        'toggleType': props['toggle-type'],
        'toggleState': int(props['toggle-state']),
        'children': shown_children(node),
    }


def main(argv):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    host = Host(bus, argv[1])
    watcher = bus.get_object(*WATCHER)
    watcher.RegisterStatusNotifierHost(f'org.kde.StatusNotifierHost-{bus.get_unique_name()}',
                                       dbus_interface=WATCHER[0])
    loop = GLib.MainLoop()

    def request(source, _condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        try:
            if words[0] == 'layout':
                answer = host.layout()
            elif words[0] == 'show':
                answer = host.show()
            elif words[0] == 'fresh':
                answer = shown_children(host.fetch(0))
            elif words[0] == 'click':
                answer = host.click(words[1])
            else:
                answer = {'error': f'unknown request {words[0]}'}
        except dbus.DBusException as error:
            answer = {'error': error.get_dbus_message()}
        print(json.dumps(answer), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, request)
    print(json.dumps('ready'), flush=True)
    loop.run()


if __name__ == '__main__':
    main(sys.argv)
