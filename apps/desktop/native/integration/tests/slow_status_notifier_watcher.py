'''A status-notifier watcher that owns its name before its object answers, as one still starting
up. Until its object is exported it refuses every call to it with UnknownObject and prints
"refused MEMBER" for each; it exports the object once it has refused --refuse registrations of an
item (never with a negative count). Then it lists the items as they register, drops each whose
name goes away, and has a host registered. It prints "owns NAME" once it owns its name; with
--queue it waits in line for a name that another watcher holds, and prints "queued" first. With
--silent it answers no call at all, as a hung one, and prints "ignored MEMBER" for each. With
--hold it stops once it owns its name, as one that hangs for a while, until it is sent SIGUSR1:
then it prints "released" and takes what was sent to it meanwhile in order. With --hang-after N it
answers N calls and then hangs in the same way before the next, printing "hung" first. With
--lag MS it answers every call to its object MS milliseconds late, as a busy one. With --error NAME
and --error-text TEXT its refusals carry that error name and text, as a watcher passing on an error
it met. With --misshapen N it answers its first N GetAll calls in the wrong shape, in turn: ai, a{ss},
and a{sv} whose values have the wrong types; it prints "misshapen SIGNATURE" for each. It prints
"registered NAME" for each item that registers, and "call INTERFACE MEMBER ARGUMENTS" for every
method call it gets. Sent SIGUSR2, it gives up its name and takes it back at once, as a watcher
that restarts, and prints "restarted".

Run with DBUS_SESSION_BUS_ADDRESS set: /usr/bin/python3 slow_status_notifier_watcher.py --refuse 1
'''

import argparse
import signal

import dbus
import dbus.bus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.kde.StatusNotifierWatcher'
PATH = '/StatusNotifierWatcher'
IFACE = 'org.kde.StatusNotifierWatcher'


class Watcher(dbus.service.Object):
    def __init__(self, bus, lag):
        super().__init__(bus, PATH)
        self.lag = lag
        self.items = []
        bus.add_signal_receiver(self.name_owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus',
                                'org.freedesktop.DBus', '/org/freedesktop/DBus')

    def answer(self, reply, work):
        """Does the work and replies with its result, at once or after the lag."""
        def now():
            result = work()
            reply() if result is None else reply(result)
            return False
        if self.lag > 0:
            GLib.timeout_add(self.lag, now)
        else:
            now()

    @dbus.service.method(IFACE, in_signature='s', out_signature='', async_callbacks=('reply', 'error'))
    def RegisterStatusNotifierItem(self, service, reply, error):
        def register():
            print('registered', service, flush=True)
            if service not in self.items:
                self.items.append(service)
            self.StatusNotifierItemRegistered(service)
        self.answer(reply, register)

    @dbus.service.method(IFACE, in_signature='s', out_signature='', async_callbacks=('reply', 'error'))
    def RegisterStatusNotifierHost(self, service, reply, error):
        self.answer(reply, self.StatusNotifierHostRegistered)

    @dbus.service.signal(IFACE, signature='s')
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature='s')
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature='')
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {
            'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
            'IsStatusNotifierHostRegistered': dbus.Boolean(True),
            'ProtocolVersion': dbus.Int32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v',
                         async_callbacks=('reply', 'error'))
    def Get(self, interface, name, reply, error):
        self.answer(reply, lambda: self.properties()[name])

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}',
                         async_callbacks=('reply', 'error'))
    def GetAll(self, interface, reply, error):
        self.answer(reply, self.properties)

    def name_owner_changed(self, name, old_owner, new_owner):
        if not new_owner and name in self.items:
            self.items.remove(name)
            self.StatusNotifierItemUnregistered(name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--refuse', type=int, default=1)
    parser.add_argument('--queue', action='store_true')
    parser.add_argument('--silent', action='store_true')
    parser.add_argument('--hold', action='store_true')
    parser.add_argument('--hang-after', type=int, default=-1)
    parser.add_argument('--lag', type=int, default=0)
    parser.add_argument('--error', default='org.freedesktop.DBus.Error.UnknownObject')
    parser.add_argument('--error-text', default='no object at ' + PATH + ' yet')
    parser.add_argument('--misshapen', type=int, default=0)
    args = parser.parse_args()
    refuse = args.refuse
    # Blocked from the start, so that a release sent early is kept for the wait.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})

    def owns(name):
        print('owns', name, flush=True)
        if args.hold:
            signal.sigwait({signal.SIGUSR1})
            print('released', flush=True)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    state = {'refused': 0, 'watcher': None, 'calls': 0, 'misshapen': 0}
    shapes = [
        ('ai', lambda: dbus.Array([1, 2, 3], signature='i')),
        ('a{ss}', lambda: dbus.Dictionary({'RegisteredStatusNotifierItems': ':1.1',
                                          'IsStatusNotifierHostRegistered': 'true'}, signature='ss')),
        ('a{sv}', lambda: dbus.Dictionary({'RegisteredStatusNotifierItems': dbus.Array([7], signature='i'),
                                          'IsStatusNotifierHostRegistered': dbus.String('yes')},
                                         signature='sv')),
    ]

    def export():
        state['watcher'] = Watcher(bus, args.lag)
        print('exported', flush=True)
        return False

    # Runs before any object sees the call: until the watcher exists, the call is answered here.
    def filter_calls(connection, message):
        if message.get_type() == dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            print('call', message.get_interface(), message.get_member(),
                  *[str(argument) for argument in message.get_args_list()], flush=True)
        if message.get_type() == dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL and message.get_path() == PATH:
            if state['calls'] == args.hang_after:
                print('hung', flush=True)
                signal.sigwait({signal.SIGUSR1})
                print('released', flush=True)
            state['calls'] += 1
        if args.silent and message.get_type() == dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            print('ignored', message.get_member(), flush=True)
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        if (state['watcher'] is not None and message.get_member() == 'GetAll' and
                state['misshapen'] < args.misshapen):
            signature, value = shapes[state['misshapen'] % len(shapes)]
            state['misshapen'] += 1
            reply = dbus.lowlevel.MethodReturnMessage(message)
            reply.append(value())
            connection.send_message(reply)
            print('misshapen', signature, flush=True)
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        if (state['watcher'] is not None or message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL or
                message.get_path() != PATH):
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        connection.send_message(dbus.lowlevel.ErrorMessage(message, args.error, args.error_text))
        print('refused', message.get_member(), flush=True)
        if message.get_member() == 'RegisterStatusNotifierItem':
            state['refused'] += 1
            if state['refused'] == refuse:
                GLib.idle_add(export)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(filter_calls)
    if args.queue:
        bus.add_signal_receiver(owns, 'NameAcquired', 'org.freedesktop.DBus', 'org.freedesktop.DBus',
                                '/org/freedesktop/DBus', arg0=NAME)
        name = dbus.service.BusName(NAME, bus)
        print('queued', flush=True)
    else:
        name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    if refuse == 0:
        export()
    if not args.queue:
        owns(name.get_name())

    def restart():
        bus.release_name(NAME)
        bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        print('restarted', flush=True)
        return True

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, restart)
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
