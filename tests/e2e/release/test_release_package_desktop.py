#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian package of the shared release (tests/release/make_release.sh) as a user meets it:
installed with `apt-get install ./orlune_1.0.2_amd64.deb`, its manual page read with man, its
menu entry and icons as the desktop's menu sees them (GLib's launcher list, GTK's icon theme),
started from the menu entry with gtk-launch, and an orlune:// link opened with xdg-open, which
finds the package's own launcher and hands the link to the running program. Needs root (it
installs to /usr); skipped otherwise.

The shipped program probes its real web application's host, so everything the user's side
starts runs in one network namespace of the test's own (the "session") that has only loopback:
nothing leaves the machine, the splash is followed by the offline screen, and a link handed over
is logged with the address it maps to."""
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'program'))
from program_harness import (LOG_MAIN_CLOSED, LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE,  # noqa: E402
                             LOG_UNREACHABLE, ProgramTestCase, main)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..')
OUT = os.path.join(os.environ['ORLUNE_RELEASE_WORK'], 'out')
DEB = 'orlune_1.0.2_amd64.deb'
ID = 'io.orlune.desktop'
LAUNCHER = '/usr/share/applications/%s.desktop' % ID
SIZES = (16, 24, 32, 48, 64, 128, 256)
# Shared by every run on the machine with the other package scenario (tests/e2e/release).
INSTALL_LOCK = '/var/tmp/orlune-e2e-deb-install.lock'
LINK = 'orlune://clients/7/reports?tab=seo'


def shipped_web_app():
    """The web application the release is built for: the shipped setting, as scripts/release
    reads it."""
    with open(os.path.join(ROOT, 'cmake', 'OrluneOptions.cmake')) as options:
        return re.search(r'^set\(ORLUNE_WEB_APP_URL "([^"]*)" CACHE', options.read(), re.M).group(1)


# What the desktop's menu reads: GLib's launcher of the id, the scheme's default handler, and
# GTK's icon theme at each size (run with Debian's python3 and PyGObject).
MENU_VIEW = r"""
import json, sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gio, Gtk
Gtk.init([])
info = Gio.DesktopAppInfo.new(sys.argv[1] + '.desktop')
handler = Gio.AppInfo.get_default_for_uri_scheme('orlune')
theme = Gtk.IconTheme.get_default()
icons = {}
for size in map(int, sys.argv[2:]):
    found = theme.lookup_icon(sys.argv[1], size, 0)
    pixbuf = found.load_icon() if found else None
    icons[size] = [found.get_filename() if found else None, pixbuf.get_width() if pixbuf else 0,
                   pixbuf.get_height() if pixbuf else 0]
print(json.dumps({'shown': info.should_show(), 'name': info.get_name(), 'file': info.get_filename(),
                  'categories': info.get_categories(), 'scheme_handler': handler.get_id() if handler else None,
                  'in_all': any(a.get_id() == sys.argv[1] + '.desktop' for a in Gio.AppInfo.get_all()),
                  'icons': icons}))
"""


def installed():
    status = subprocess.run(['dpkg-query', '-W', '-f=${Status}', 'orlune'], capture_output=True, text=True)
    return status.stdout == 'install ok installed'


def running(program):
    found = []
    for entry in os.listdir('/proc'):
        try:
            if entry.isdigit() and os.readlink('/proc/%s/exe' % entry) == program:
                found.append(int(entry))
        except OSError:
            continue
    return found


def apt_get(*arguments, cwd=None):
    return subprocess.run(['apt-get', '-o', 'DPkg::Lock::Timeout=900', *arguments], cwd=cwd, capture_output=True,
                          text=True, env=dict(os.environ, DEBIAN_FRONTEND='noninteractive'), timeout=1200)


class PackageOnTheDesktop(ProgramTestCase):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest('needs root: installs the package into /usr')
        for tool in ('gtk-launch', 'xdg-open', 'man', 'nsenter'):
            if not shutil.which(tool):
                self.skipTest('%s is not installed' % tool)

    # ---- the user's session -------------------------------------------------------------

    def start_session(self):
        """The session's network namespace, held by a process that waits there."""
        self.session = self.start_program(['unshare', '-n', 'sh', '-c',
                                           'ip link set lo up && echo ready && exec sleep 3600'])
        self.session.wait_line('^ready$', timeout=30)

    def in_session(self, argv):
        return ['nsenter', '-t', str(self.session.process.pid), '-n', '--', *argv]

    def user_environment(self):
        env = self.environment()
        env['PATH'] = '/usr/local/bin:/usr/bin:/bin'
        return env

    def screenshot_once_painted(self, window, name, timeout=15):
        """A screenshot, taken again while `window`'s part of it is one flat colour (a window is
        painted a moment after it is mapped or raised); fails when it never is painted."""
        path = os.path.join(self.folder, name)
        deadline = time.time() + timeout
        while True:
            self.display.screenshot(path)
            geometry = self.display.xdotool('getwindowgeometry', window).stdout
            found = re.search(r'Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+)', geometry, re.S)
            self.assertTrue(found, 'the main window is gone')
            x, y, width, height = found.groups()
            spread = subprocess.run(['convert', path, '-crop', '%sx%s+%s+%s' % (width, height, x, y), '+repage',
                                     '-format', '%[fx:standard_deviation]', 'info:'],
                                    capture_output=True, text=True).stdout
            try:
                if float(spread) > 0.01:  # a flat image measures 0 (or nan)
                    return
            except ValueError:
                pass
            self.assertLess(time.time(), deadline, 'the main window was never painted (%s)' % path)
            time.sleep(0.1)

    def stop_pid(self, pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        deadline = time.time() + 5
        while time.time() < deadline and pid in running('/usr/bin/orlune'):
            time.sleep(0.05)
        if pid in running('/usr/bin/orlune'):
            os.kill(pid, signal.SIGKILL)

    # ---- the scenario -------------------------------------------------------------------

    def test_installed_with_apt_started_from_the_menu_and_reached_by_a_link(self):
        # The machine's package database is one for every checkout tested on it.
        lock = open(INSTALL_LOCK, 'w')
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        if installed():
            self.skipTest('a package orlune is installed on this machine already; not touching it')
        self.addCleanup(lambda: installed() and apt_get('purge', '-y', 'orlune'))
        run = apt_get('install', '-y', './' + DEB, cwd=OUT)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(installed())
        env = self.user_environment()

        # The manual page, as `man orlune` shows it.
        page = subprocess.run(['man', 'orlune'], env=dict(env, MANPAGER='cat', MANWIDTH='80', LANG='C.UTF-8'),
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(page.returncode, 0, page.stderr)
        text = re.sub(r'.\x08', '', page.stdout)
        with open(os.path.join(self.folder, 'man.txt'), 'w') as out:
            out.write(text)
        for expected in ('orlune - the orlune workspace on the desktop', 'SYNOPSIS', 'orlune://', 'orlune 1.0.2',
                         'EXIT STATUS'):
            self.assertIn(expected, text)

        # The menu's view: the entry is shown, under its name and categories, it is the scheme's
        # handler, and the theme has the package's icon at every size.
        view = subprocess.run(['/usr/bin/python3', '-c', MENU_VIEW, ID, *map(str, SIZES)], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(view.returncode, 0, view.stderr)
        menu = json.loads(view.stdout)
        self.assertEqual((menu['shown'], menu['in_all'], menu['name'], menu['file'], menu['categories']),
                         (True, True, 'orlune', LAUNCHER, 'Office;ProjectManagement;'))
        self.assertEqual(menu['scheme_handler'], ID + '.desktop')
        for size in SIZES:
            self.assertEqual(menu['icons'][str(size)],
                             ['/usr/share/icons/hicolor/%dx%d/apps/%s.png' % (size, size, ID), size, size], size)
        icons = [menu['icons'][str(size)][0] for size in SIZES]
        subprocess.run(['convert', '-background', '#80808080', *icons, '-gravity', 'south', '+append',
                        os.path.join(self.folder, 'icons.png')], check=True, timeout=60)

        # Started from the menu entry.
        self.start_session()
        # gtk-launch adds ".desktop" only to a name without it, and the identifier ends in ".desktop":
        # the launcher's whole file name.
        launch = self.start_program(self.in_session(['gtk-launch', ID + '.desktop']), env=env)
        started = self.wait_for('the program the menu entry started', lambda: running('/usr/bin/orlune'), timeout=60)
        self.assertEqual(len(started), 1)
        self.addCleanup(self.stop_pid, started[0])
        self.wait_for('the splash window', self.splash_windows, timeout=60, step=0.02)
        # The program's output goes where gtk-launch's went.
        launch.wait_line(LOG_UNREACHABLE, timeout=60)
        launch.wait_line(LOG_SPLASH_CLOSED, timeout=60)
        main_window = self.wait_for('the main window', self.main_windows)[0][0]
        launch.wait_line(LOG_STILL_OFFLINE, timeout=30)  # the offline screen has loaded and counted down
        self.screenshot_once_painted(main_window, 'started-from-the-menu.png')

        # A link opened with xdg-open: the package's launcher is the handler (no per-user copy),
        # and its launch hands the link to the running program and ends.
        self.assertFalse(os.path.exists(os.path.join(self.home, 'data', 'applications', ID + '.desktop')))
        query = subprocess.run(['xdg-mime', 'query', 'default', 'x-scheme-handler/orlune'], env=env,
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(query.stdout.strip(), ID + '.desktop', query.stderr)
        opened = subprocess.run(self.in_session(['xdg-open', LINK]), env=env, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
        launch.wait_line(r'deep link %s -> %s/clients/7/reports\?tab=seo$' % (re.escape(LINK),
                                                                              re.escape(shipped_web_app())))
        self.assertEqual(running('/usr/bin/orlune'), started)
        self.assertEqual(len(self.main_windows()), 1)
        self.assertEqual(len(launch.matching(r'\] deep link ')), 1)
        self.screenshot_once_painted(main_window, 'link-from-xdg-open.png')

        # Closed as a user closes it; apt-get takes the package away again.
        for _ in range(3):
            if not self.display.focus(main_window):
                break
            self.display.xdotool('key', 'alt+F4')
            try:
                launch.wait_line(LOG_MAIN_CLOSED, timeout=5)
                break
            except AssertionError:
                print('the window is still open after Alt+F4; pressing it again')
        self.wait_for('the program to end', lambda: not running('/usr/bin/orlune'), timeout=30)
        run = apt_get('purge', '-y', 'orlune')
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertFalse(installed())
        self.assertFalse(os.path.exists(LAUNCHER))


if __name__ == '__main__':
    main()
