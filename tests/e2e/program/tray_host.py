#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A stand-in for a desktop panel's tray host, on the session bus named by
DBUS_SESSION_BUS_ADDRESS. It owns org.kde.StatusNotifierWatcher, accepts item registrations, and
talks to the registered item as a panel would, on the test's request.

Standard output, one line each:

    ready                               the watcher's name is ours
    registered <service>                an item registered (its bus name)
    reply <json>                        the answer to one request
    lost                                the name went to someone else (then it exits, status 1)

Standard input, one JSON request per line, answered in order with a `reply` line holding
{"ok": value} or {"error": text}:

    {"op": "properties"}                       every property of the last registered item
    {"op": "layout"}                           the item's menu: GetLayout(0, -1, [])
    {"op": "event", "id": 1}                   the menu's Event(id, "clicked", 0, 0)
    {"op": "call", "method": "Activate", "args": [10, 20]}    a method of the item

End of input ends it. Needs PyGObject (Debian: python3-gi)."""
import json
import os
import sys

from gi.repository import Gio, GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
ITEM = 'org.kde.StatusNotifierItem'
ITEM_PATH = '/StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


def plain(value):
    """A D-Bus value as JSON: byte arrays become lists of numbers, variants their content."""
    if isinstance(value, GLib.Variant):
        return plain(value.unpack())
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


def layout_node(node):
    number, properties, children = node
    return {'id': number, 'properties': plain(properties), 'children': [layout_node(c) for c in children]}


class Host:
    def __init__(self, bus):
        self.bus = bus
        self.items = []

    def call(self, name, path, interface, method, args, signature, reply_type=None):
        reply = self.bus.call_sync(name, path, interface, method,
                                   GLib.Variant(signature, tuple(args)) if signature else None,
                                   GLib.VariantType(reply_type) if reply_type else None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack() if reply is not None else None

    def item(self):
        if not self.items:
            raise RuntimeError('no item has registered')
        return self.items[-1]

    def answer(self, request):
        op = request['op']
        if op == 'properties':
            (values,) = self.call(self.item(), ITEM_PATH, 'org.freedesktop.DBus.Properties', 'GetAll', [ITEM],
                                  '(s)', '(a{sv})')
            return plain(values)
        if op == 'layout':
            (menu_path,) = self.call(self.item(), ITEM_PATH, 'org.freedesktop.DBus.Properties', 'Get',
                                     [ITEM, 'Menu'], '(ss)', '(v)')
            revision, root = self.call(self.item(), menu_path, MENU, 'GetLayout', [0, -1, []], '(iias)',
                                       '(u(ia{sv}av))')
            return layout_node(root)
        if op == 'event':
            (menu_path,) = self.call(self.item(), ITEM_PATH, 'org.freedesktop.DBus.Properties', 'Get',
                                     [ITEM, 'Menu'], '(ss)', '(v)')
            self.call(self.item(), menu_path, MENU, 'Event',
                      [request['id'], 'clicked', GLib.Variant('s', ''), 0], '(isvu)')
            return None
        if op == 'call':
            signature = '(is)' if request['method'] == 'Scroll' else '(ii)'
            self.call(self.item(), ITEM_PATH, ITEM, request['method'], request['args'], signature)
            return None
        raise RuntimeError('unknown request %r' % op)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    host = Host(bus)
    status = {'code': 0}

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == 'RegisterStatusNotifierItem':
            (service,) = parameters.unpack()
            host.items.append(service)
            invocation.return_value(None)
            say('registered %s' % service)
            connection.emit_signal(None, '/StatusNotifierWatcher', WATCHER, 'StatusNotifierItemRegistered',
                                   GLib.Variant('(s)', (service,)))
        elif method == 'RegisterStatusNotifierHost':
            invocation.return_value(None)
        else:
            invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownMethod', method)

    def on_property(connection, sender, path, interface, name):
        return {'RegisteredStatusNotifierItems': GLib.Variant('as', host.items),
                'IsStatusNotifierHostRegistered': GLib.Variant('b', True),
                'ProtocolVersion': GLib.Variant('i', 0)}.get(name)

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object('/StatusNotifierWatcher', node.interfaces[0], on_call, on_property, None)

    def on_name_lost(connection, sender, path, interface, signal, parameters):
        if parameters.unpack()[0] == WATCHER:
            say('lost')
            status['code'] = 1
            loop.quit()

    bus.signal_subscribe('org.freedesktop.DBus', 'org.freedesktop.DBus', 'NameLost', '/org/freedesktop/DBus',
                         None, Gio.DBusSignalFlags.NONE, on_name_lost)
    (owner,) = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                             'RequestName', GLib.Variant('(su)', (WATCHER, 4)),  # 4: do not queue
                             GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, -1, None).unpack()
    if owner != 1:  # not the primary owner
        say('lost')
        return 1
    say('ready')

    pending = {'text': b''}

    def on_input(fd, condition):
        data = os.read(fd, 65536)
        if not data:
            loop.quit()
            return False
        pending['text'] += data
        while b'\n' in pending['text']:
            line, pending['text'] = pending['text'].split(b'\n', 1)
            if not line.strip():
                continue
            try:
                say('reply ' + json.dumps({'ok': host.answer(json.loads(line))}))
            except Exception as error:  # the test reads the reason
                say('reply ' + json.dumps({'error': str(error)}))
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()
    return status['code']


if __name__ == '__main__':
    sys.exit(main())
