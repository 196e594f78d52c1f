'''status-notifier watcher mock template

A watcher with a registered host, so that programs show their status-bar items over
StatusNotifierItem; the registered items are kept in RegisteredStatusNotifierItems. With the
parameter {"host": false} no host is registered until one calls RegisterStatusNotifierHost, as when
the panel starts after the watcher. UnregisterStatusNotifierHost, which no real watcher has, stands
for the host leaving: no host is registered any more, and the watcher says so.
ForgetStatusNotifierHost stands for a watcher that sees its host's connection go and says nothing:
its property alone tells that no host is registered any more.
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': dbus.Boolean(parameters.get('host', True)),
        'ProtocolVersion': dbus.Int32(0),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '',
         'self.Set("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", '
         'self.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems") + [args[0]]); '
         'self.EmitSignal("org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", "s", [args[0]])'),
        ('RegisterStatusNotifierHost', 's', '',
         'self.Set("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered", True); '
         'self.EmitSignal("org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", "", [])'),
        ('UnregisterStatusNotifierHost', '', '',
         'self.Set("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered", False); '
         'self.EmitSignal("org.kde.StatusNotifierWatcher", "StatusNotifierHostUnregistered", "", [])'),
        ('ForgetStatusNotifierHost', '', '',
         'self.Set("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered", False)'),
    ])
