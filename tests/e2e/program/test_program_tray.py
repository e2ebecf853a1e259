# SPDX-License-Identifier: MIT
"""The tray icon as a desktop panel sees it, on a private session bus with a stand-in tray host
(tray_host.py): the item registers with its properties; its menu, read with GetLayout, has the
four entries; picking them shows the window, starts update checks and quits; a left click
(Activate) brings a minimised main window back and opens no menu, the context gesture
(ContextMenu) opens it. Without a host the program logs one error line and runs on, and a host
that starts later (or again) gets the item."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from program_harness import (LOG_MAIN_CREATED, NotificationService, LOG_UNREACHABLE, PROGRAM, SILENT_PORT, SILENT_PROGRAM, UPDATE_PORT,
                             WEB_HOST, ProgramTestCase, main)
from program_harness import SilentListener
import harness

HERE = os.path.dirname(os.path.abspath(__file__))
TRAY_HOST = os.path.join(HERE, 'tray_host.py')

LOG_TRAY_FAILED = r'\[ERROR\]\[orlune_desktop_lib\] Failed to initialize tray: (.*)$'
LOG_UPDATE_FAILED = (r'\[WARN\]\[orlune_desktop_lib::updater\] Update check failed \(expected until the '
                     r'updater is configured\): .*127\.0\.0\.3.*%d' % UPDATE_PORT)

LOGIN = '<!doctype html><html><head><title>login</title></head><body><h1>login</h1></body></html>'


def python_with_gi():
    """An interpreter that has PyGObject (python3-gi installs it for Debian's python3)."""
    for candidate in (sys.executable, '/usr/bin/python3'):
        if candidate and subprocess.run([candidate, '-c', 'import gi'], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode == 0:
            return candidate
    raise RuntimeError('no python3 with the gi module (Debian package python3-gi)')


class SessionBus:
    """A private session bus: a dbus-daemon of its own, stopped by PID."""

    def __init__(self):
        # Services the bus starts on demand (the accessibility bus) keep their files in a folder
        # of this bus's own, never the user's, so tests running side by side never share them.
        self.home = tempfile.mkdtemp(prefix='orlune-bus-')
        self.process = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--nopidfile',
                                         '--print-address=1'],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.home,
                                                 XDG_CACHE_HOME=self.home))
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address:
            harness._stop(self.process)
            raise RuntimeError('dbus-daemon did not start')

    def stop(self):
        harness._stop(self.process)
        self.process.stdout.close()
        shutil.rmtree(self.home, ignore_errors=True)


class TrayHost:
    """tray_host.py on a bus; its lines are collected, requests answered in order."""

    def __init__(self, address, log_path):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        self.lines = []
        self.lock = threading.Lock()
        self.replies_taken = 0
        self.log = open(log_path, 'w', encoding='utf-8')
        self.process = subprocess.Popen([python_with_gi(), TRAY_HOST], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.wait_line(r'^ready$')

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            with self.lock:
                self.lines.append(line)
            self.log.write(line + '\n')
            self.log.flush()

    def _matching(self, regex):
        with self.lock:
            return [m for m in (regex.search(line) for line in self.lines) if m]

    def wait_line(self, pattern, timeout=20, count=1):
        """The `count`-th line matching `pattern`."""
        regex = re.compile(pattern)
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self._matching(regex)
            if len(found) >= count:
                return found[count - 1]
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        raise AssertionError('tray host: no line %r (#%d); lines: %r' % (pattern, count, self.lines[-20:]))

    def registrations(self):
        return [m.group(1) for m in self._matching(re.compile(r'^registered (\S+)$'))]

    def request(self, op, **fields):
        self.process.stdin.write((json.dumps(dict(fields, op=op)) + '\n').encode())
        self.process.stdin.flush()
        self.replies_taken += 1
        answer = json.loads(self.wait_line(r'^reply (.*)$', count=self.replies_taken).group(1))
        if 'error' in answer:
            raise AssertionError('tray host: %s failed: %s' % (op, answer['error']))
        return answer['ok']

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()  # end of input ends it
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                harness._stop(self.process)
        self.reader.join(timeout=5)
        self.process.stdout.close()
        self.log.close()


class Tray(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.web.add_page('/login', LOGIN, host=WEB_HOST)
        self.hosts_started = 0

    def start_bus(self):
        bus = SessionBus()
        self.addCleanup(bus.stop)
        return bus

    def start_tray_host(self, bus):
        self.hosts_started += 1
        host = TrayHost(bus.address, os.path.join(self.folder, 'tray-host-%d.log' % self.hosts_started))
        self.addCleanup(host.stop)
        return host

    def start_on(self, bus_address):
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = bus_address
        return self.start_program([PROGRAM], env=env)

    def main_window(self, program):
        program.wait_line(LOG_MAIN_CREATED)
        return self.wait_for('the main window', self.main_windows, timeout=30)[0][0]

    def window_state(self, window):
        return self.xprop(window, '_NET_WM_STATE')

    def xprop(self, window, *what):
        return subprocess.run(['xprop', '-display', self.display.name, '-id', window, *what],
                              capture_output=True, text=True, timeout=20).stdout

    def is_minimized(self, window):
        return '_NET_WM_STATE_HIDDEN' in self.window_state(window)

    def active_window(self):
        out = self.display.xdotool('getactivewindow').stdout.strip()
        return out

    def minimize(self, window):
        self.display.xdotool('windowminimize', window)
        self.wait_for('the main window minimised', lambda: self.is_minimized(window))

    def colours(self, window):
        """How many colours the window shows: a page that is drawn has text, a blank view one."""
        shot = subprocess.run(['import', '-display', self.display.name, '-window', window, 'png:-'],
                              capture_output=True, timeout=20).stdout
        count = subprocess.run(['convert', 'png:-', '-format', '%k', 'info:'], input=shot,
                               capture_output=True, timeout=20).stdout
        return int(count or 0)

    def wait_shown_and_focused(self, window, what):
        self.wait_for(what, lambda: not self.is_minimized(window) and self.active_window() == window)
        self.wait_for('the page drawn again: ' + what, lambda: self.colours(window) > 8)

    def popup_menus(self):
        """Pop-up menus on screen: mapped top-level windows typed as such (menus are not managed by
        the window manager, so they are children of the root window)."""
        tree = subprocess.run(['xwininfo', '-display', self.display.name, '-root', '-children'],
                              capture_output=True, text=True, timeout=20).stdout
        menus = []
        for window in re.findall(r'^\s+(0x[0-9a-f]+) ', tree, re.M):
            if '_NET_WM_WINDOW_TYPE_POPUP_MENU' not in self.xprop(window, '_NET_WM_WINDOW_TYPE'):
                continue
            info = subprocess.run(['xwininfo', '-display', self.display.name, '-id', window],
                                  capture_output=True, text=True, timeout=20).stdout
            if 'IsViewable' in info:
                menus.append(window)
        return menus

    def test_item_registers_with_its_properties_and_menu(self):
        bus = self.start_bus()
        host = self.start_tray_host(bus)
        program = self.start_on(bus.address)
        window = self.main_window(program)
        service = host.wait_line(r'^registered (\S+)$').group(1)
        self.assertEqual(service, 'org.kde.StatusNotifierItem-%d-1' % program.process.pid)

        properties = host.request('properties')
        self.assertEqual(
            {name: properties[name] for name in ('Id', 'Title', 'Category', 'Status', 'ItemIsMenu', 'Menu')},
            {'Id': 'orlune-tray', 'Title': 'orlune', 'Category': 'ApplicationStatus', 'Status': 'Active',
             'ItemIsMenu': False, 'Menu': '/StatusNotifierItem/Menu'})
        icon_name, icon_pixmaps, title, description = properties['ToolTip']
        self.assertEqual(title, 'orlune')
        # The icon is the windows' default icon: the main window's _NET_WM_ICON holds the same
        # pixels as 32-bit ARGB numbers, the item's pixmap as A, R, G, B bytes.
        (width, height, data), = properties['IconPixmap']
        self.assertEqual((width, height, len(data)), (16, 16, 16 * 16 * 4))
        window_icon = [int(v) for v in re.findall(r'\d+', self.xprop(window, '-notype', '32c', '_NET_WM_ICON'))]
        self.assertEqual(window_icon[:2], [16, 16])
        self.assertEqual([int.from_bytes(bytes(data[i:i + 4]), 'big') for i in range(0, len(data), 4)],
                         window_icon[2:2 + 256])
        self.assertGreater(len(set(window_icon[2:2 + 256])), 1, 'the icon is a picture, not one colour')

        menu = host.request('layout')
        entries = [(child['id'], child['properties']) for child in menu['children']]
        self.assertEqual([e[0] for e in entries], [1, 2, 3, 4])
        self.assertEqual(entries[2][1].get('type'), 'separator')
        items = [entries[i][1] for i in (0, 1, 3)]
        self.assertEqual([item.get('label') for item in items],
                         ['Show orlune', 'Check for Updates\u2026', 'Quit orlune'])
        for item in items:
            self.assertIs(item.get('enabled', True), True)
            self.assertNotIn('shortcut', item)
            self.assertNotIn('type', item)
        self.assertEqual(menu['children'][0]['children'], [])

        self.assertEqual(program.matching(LOG_TRAY_FAILED), [])
        self.wait_for('the page drawn', lambda: self.colours(window) > 8)
        self.display.screenshot(os.path.join(self.folder, 'with-tray.png'))
        # The tray holds nothing open: closing the main window still ends the program.
        self.assertEqual(self.close_main_window(program), 0)

    def test_menu_entries_show_check_for_updates_and_quit(self):
        bus = self.start_bus()
        host = self.start_tray_host(bus)
        notifications = NotificationService(self.folder, bus.address)
        self.addCleanup(notifications.stop)
        notifications.wait(lambda line: line == 'ready', 'start')
        program = self.start_on(bus.address)
        window = self.main_window(program)
        host.wait_line(r'^registered ')
        self.minimize(window)

        host.request('event', id=1)  # Show orlune
        self.wait_shown_and_focused(window, 'the main window shown and focused by "Show orlune"')
        self.display.screenshot(os.path.join(self.folder, 'shown-by-menu.png'))

        # Each pick starts an update task; it fails against the endpoint where nothing listens.
        # (The second pick waits for the first task's end, so it counts whether or not tasks may
        # overlap.)
        # Each ends with one notification that says so, with the reason.
        for count in (1, 2):
            host.request('event', id=2)
            self.wait_for('update check %d' % count,
                          lambda: len(program.matching(LOG_UPDATE_FAILED)) == count, timeout=30)
            self.wait_for('notification %d' % count, lambda: len(notifications.notifications()) == count)
        for shown in notifications.notifications():
            self.assertEqual((shown['app'], shown['summary']), ('orlune', "Couldn't check for updates"))
            self.assertEqual(shown['body'], "Couldn't connect to server")
            self.assertEqual(shown['actions'], [])

        host.request('event', id=3)  # the separator: nothing happens
        host.request('event', id=4)  # Quit orlune
        self.assertEqual(program.wait_exit(timeout=20), 0)
        self.assertEqual(program.matching(LOG_TRAY_FAILED), [])

    def test_left_click_shows_the_minimised_window_and_the_context_gesture_opens_the_menu(self):
        bus = self.start_bus()
        host = self.start_tray_host(bus)
        program = self.start_on(bus.address)
        window = self.main_window(program)
        host.wait_line(r'^registered ')
        self.minimize(window)

        # Middle click and scrolling do nothing of the program's. The properties request after
        # them is answered only once the program has handled both.
        host.request('call', method='SecondaryActivate', args=[20, 20])
        host.request('call', method='Scroll', args=[120, 'vertical'])
        host.request('properties')
        self.assertTrue(self.is_minimized(window), 'middle click and scroll leave the window minimised')

        host.request('call', method='Activate', args=[20, 20])
        self.wait_shown_and_focused(window, 'the main window shown and focused by a left click')
        self.assertEqual(self.popup_menus(), [], 'a left click opens no menu')
        self.display.screenshot(os.path.join(self.folder, 'shown-by-left-click.png'))

        # A host that asks the item for its context menu gets it at the given point; its
        # "Show orlune" works like the exported one.
        self.minimize(window)
        host.request('call', method='ContextMenu', args=[300, 200])
        menu = self.wait_for('the pop-up menu', lambda: self.popup_menus())[0]
        self.display.screenshot(os.path.join(self.folder, 'context-menu.png'))
        geometry = self.display.xdotool('getwindowgeometry', menu).stdout
        x, y = map(int, re.search(r'Position: (\d+),(\d+)', geometry).groups())
        self.assertLess(abs(x - 300) + abs(y - 200), 40, 'the menu opens where it was asked for')
        self.display.xdotool('mousemove', str(x + 30), str(y + 12))
        self.display.xdotool('click', '1')
        self.wait_shown_and_focused(window, 'the main window shown by the pop-up menu')
        self.wait_for('the pop-up menu closed', lambda: not self.popup_menus())
        self.assertEqual(self.close_main_window(program), 0)

    def test_show_and_left_click_before_the_main_window_exists_do_nothing(self):
        # The start-up probe of the silent build waits 4 s for an address that never answers:
        # the item is up while only the splash window exists.
        silent = SilentListener('127.0.0.5', SILENT_PORT)
        self.addCleanup(silent.close)
        bus = self.start_bus()
        host = self.start_tray_host(bus)
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = bus.address
        program = self.start_program([SILENT_PROGRAM], env=env)
        host.wait_line(r'^registered ')
        host.request('event', id=1)
        host.request('call', method='Activate', args=[20, 20])
        self.assertEqual(program.matching(LOG_MAIN_CREATED), [], 'still starting up')
        self.assertEqual(program.matching(LOG_UNREACHABLE), [], 'still starting up')
        self.assertTrue(self.splash_windows())

        # The start-up goes on as usual: the offline screen in the main window.
        program.wait_line(LOG_UNREACHABLE, timeout=20)
        self.main_window(program)
        self.assertEqual(self.close_main_window(program), 0)

    def test_without_a_tray_host_one_error_line_then_a_later_host_gets_the_item(self):
        bus = self.start_bus()
        program = self.start_on(bus.address)
        self.main_window(program)
        failed = program.wait_line(LOG_TRAY_FAILED)
        self.assertIn('no StatusNotifierWatcher', failed.group(1))
        self.assertEqual(len(program.matching(LOG_TRAY_FAILED)), 1)
        # The main window shows before its page has loaded: wait for the page's request.
        self.wait_for('the login page', lambda: any(r[1] == 'GET' for r in self.web.requests_to(WEB_HOST)))
        self.assertEqual([r[2] for r in self.web.requests_to(WEB_HOST) if r[1] == 'GET'], ['/login'])

        # A panel that starts after the program, and one that starts again, get the item.
        for _ in range(2):
            host = self.start_tray_host(bus)
            self.assertEqual(host.wait_line(r'^registered (\S+)$').group(1),
                             'org.kde.StatusNotifierItem-%d-1' % program.process.pid)
            self.assertEqual(host.request('properties')['Id'], 'orlune-tray')
            host.stop()
        self.assertEqual(len(program.matching(LOG_TRAY_FAILED)), 1)
        self.assertEqual(self.close_main_window(program), 0)

    def test_without_a_session_bus_one_error_line_and_the_program_runs(self):
        program = self.start_program([PROGRAM])  # the harness points it at a bus that is not there
        self.main_window(program)
        failed = program.wait_line(LOG_TRAY_FAILED)
        self.assertIn('no session bus', failed.group(1))
        self.assertEqual(len(program.matching(LOG_TRAY_FAILED)), 1)
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
