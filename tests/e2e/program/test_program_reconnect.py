# SPDX-License-Identifier: MIT
"""While the offline screen is shown, the system's news retries the connection at once, not at
the screen's next turn: a change of the network (a route added in the test's own network
namespace, which GIO's network monitor hears through netlink; needs root) and a wake-up from
sleep (logind's PrepareForSleep(false), sent by a stand-in for logind that owns logind's name on
a private system bus). A signal of that name from anyone else is not heard. Once the web
application is back, a wake-up brings its root."""
import os
import subprocess

from program_harness import (LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE, LOG_UNREACHABLE, PROGRAM,
                             REPORT_JS, WEB_HOST, WEB_PORT, ProgramTestCase, harness, main)
from test_program_tray import SessionBus

ROOT = """<!doctype html><html><head><script>%s
report({page: 'root'});
</script></head><body>root</body></html>""" % REPORT_JS

# logind's stand-in: owns the name, then sends PrepareForSleep(ARG) for each line "sleep" or
# "wake" (or, for "other", the same signal from a connection that does not own the name).
LOGIND = r"""
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
other = Gio.DBusConnection.new_for_address_sync(
    Gio.dbus_address_get_for_bus_sync(Gio.BusType.SYSTEM, None),
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
              GLib.Variant('(su)', ('org.freedesktop.login1', 4)), None, 0, -1, None)
print('owned', flush=True)
for line in sys.stdin:
    word = line.strip()
    sender = other if word == 'other' else bus
    sender.emit_signal(None, '/org/freedesktop/login1', 'org.freedesktop.login1.Manager', 'PrepareForSleep',
                       GLib.Variant('(b)', (word == 'sleep',)))
    sender.flush_sync(None)
    print('sent', word, flush=True)
"""

LOG_WATCHING = r"\[DEBUG\]\[orlune_shell::system\] watching logind's sleep signal$"
LOG_NETWORK = r'\[INFO\]\[orlune_desktop_lib::window\] the network changed: retrying the connection$'
LOG_WOKE = r'\[INFO\]\[orlune_desktop_lib::window\] the machine woke up: retrying the connection$'


class Reconnect(ProgramTestCase):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest('needs root: a route is added in the test\'s own network namespace')
        # A bus of the test's own stands for the system bus (a session bus's rules let the
        # stand-in own logind's name).
        bus = SessionBus()
        self.addCleanup(bus.stop)
        self.system_bus = bus.address
        self.logind = subprocess.Popen(['/usr/bin/python3', '-c', LOGIND], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.system_bus))
        self.addCleanup(harness._stop, self.logind)
        self.assertEqual(self.logind.stdout.readline().decode().strip(), 'owned')

    def environment(self):
        env = super().environment()
        env['DBUS_SYSTEM_BUS_ADDRESS'] = self.system_bus
        return env

    def send(self, word):
        self.logind.stdin.write(word.encode() + b'\n')
        self.logind.stdin.flush()
        self.assertEqual(self.logind.stdout.readline().decode().strip(), 'sent ' + word)

    def test_a_network_change_and_a_wake_up_retry_at_once_while_offline(self):
        self.web.stop()
        program = self.start_program([PROGRAM])
        program.wait_line(LOG_UNREACHABLE, timeout=30)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        program.wait_line(LOG_WATCHING, timeout=30)

        subprocess.run(['ip', 'route', 'add', '127.100.0.0/16', 'dev', 'lo'], check=True)
        program.wait_line(LOG_NETWORK)
        probes = len(program.matching(LOG_STILL_OFFLINE))
        self.wait_for('the probe of the network change', lambda: len(program.matching(LOG_STILL_OFFLINE)) >= max(probes, 1))

        # Going to sleep changes nothing; logind's signal sent by another connection is not
        # heard; waking up retries.
        self.send('sleep')
        self.send('other')
        self.send('wake')
        program.wait_line(LOG_WOKE)
        self.assertEqual(len(program.matching(LOG_WOKE)), 1, 'one wake-up heard')

        back = harness.WebApp(self.hosts, WEB_PORT)
        self.addCleanup(back.stop)
        back.add_page('/', ROOT, host=WEB_HOST)
        self.send('wake')
        back.wait_report(lambda host, r: r.get('page') == 'root', timeout=20)
        self.assertEqual(len(program.matching(LOG_WOKE)), 2)
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
