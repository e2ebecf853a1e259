#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian package of the shared release (tests/release/make_release.sh) installed on this
machine with dpkg -i: the launcher, icons, metainfo and man page are in place and orlune is on
the PATH; the launcher's Exec command, run as the desktop runs it, shows the splash; dpkg -r
takes it all away again. The files that run wrote in the user's folders (the web view's data,
the window places, the log) are left exactly as they were by a reinstall of the package (what
`apt install --reinstall` has dpkg do), by its removal and by its purge. Needs root (it installs
to /usr); skipped otherwise.

The shipped program probes the real web application's host, so it runs in a network namespace
of its own that has only loopback: nothing leaves the machine, the splash is followed by the
offline screen."""
import fcntl
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'program'))
from program_harness import (LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE, LOG_UNREACHABLE,  # noqa: E402
                             ProgramTestCase, main)

DEB = os.path.join(os.environ['ORLUNE_RELEASE_WORK'], 'out', 'orlune_1.0.2_amd64.deb')
ID = 'io.orlune.desktop'
# Shared by every run on the machine (the private /tmp of a run's namespace is not).
INSTALL_LOCK = '/var/tmp/orlune-e2e-deb-install.lock'
# The engine's helper processes (the web and network processes), started by the program.
WEB_PROCESSES = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1'
LAUNCHER = '/usr/share/applications/%s.desktop' % ID
INSTALLED = ['/usr/bin/orlune', LAUNCHER, '/usr/share/metainfo/%s.metainfo.xml' % ID,
             '/usr/share/man/man1/orlune.1.gz', '/usr/share/doc/orlune/copyright']
INSTALLED += ['/usr/share/icons/hicolor/%dx%d/apps/%s.png' % (s, s, ID) for s in (16, 24, 32, 48, 64, 128, 256)]


def installed():
    status = subprocess.run(['dpkg-query', '-W', '-f=${Status}', 'orlune'], capture_output=True, text=True)
    return status.stdout == 'install ok installed'


def running(paths):
    """The processes (of this run's PID namespace) whose program is one of `paths` or lies below
    one of them."""
    found = []
    for entry in os.listdir('/proc'):
        try:
            program = os.readlink('/proc/%s/exe' % entry) if entry.isdigit() else ''
        except OSError:
            continue
        if any(program == path or program.startswith(path + '/') for path in paths):
            found.append(int(entry))
    return found


def dpkg(*arguments, timeout=900):
    """dpkg with the given arguments; waits while another package tool holds the dpkg lock."""
    deadline = time.time() + timeout
    while True:
        run = subprocess.run(['dpkg', *arguments], capture_output=True, text=True)
        if run.returncode == 0 or 'lock' not in run.stderr or time.time() > deadline:
            return run
        time.sleep(2)


class DebianInstall(ProgramTestCase):

    def screenshot_once_painted(self, window, name, timeout=10):
        """A screenshot of the screen into the test's folder, taken again while `window`'s part of
        it is still one flat colour (a busy machine paints late), for at most `timeout` seconds
        or until the window is gone. (The screen, not the window: a web view's content is not in
        the window's own image.)"""
        path = os.path.join(self.folder, name)
        deadline = time.time() + timeout
        while True:
            try:
                self.display.screenshot(path)
            except subprocess.TimeoutExpired:
                return  # a screen read that hangs on a swamped machine: the picture is not the test
            place = self.display.xdotool('getwindowgeometry', window).stdout
            found = re.search(r'Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+)', place, re.S)
            if not found:
                return  # the window is gone
            x, y, width, height = found.groups()
            spread = subprocess.run(['convert', path, '-crop', '%sx%s+%s+%s' % (width, height, x, y), '+repage',
                                     '-format', '%[fx:standard_deviation]', 'info:'],
                                    capture_output=True, text=True).stdout
            try:
                painted = float(spread) > 0.01  # a flat image measures 0 (or nan)
            except ValueError:
                painted = False
            if painted or time.time() > deadline:
                return
            time.sleep(0.1)

    def test_installed_package_starts_from_its_launcher_and_is_removed_whole(self):
        if os.geteuid() != 0:
            self.skipTest('needs root: installs the package into /usr')
        # The machine's package database is one for every checkout tested on it: another run's
        # install waits for this one to be removed again, and this one for theirs.
        lock = open(INSTALL_LOCK, 'w')
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        if installed():
            self.skipTest('a package orlune is installed on this machine already; not touching it')
        self.addCleanup(lambda: installed() and dpkg('-r', 'orlune'))
        run = dpkg('-i', DEB)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

        for path in INSTALLED:
            self.assertTrue(os.path.isfile(path), path)
        self.assertEqual(shutil.which('orlune', path='/usr/local/bin:/usr/bin:/bin'), '/usr/bin/orlune')
        self.assertEqual(subprocess.run(['man', '-w', 'orlune'], capture_output=True, text=True).stdout.strip(),
                         '/usr/share/man/man1/orlune.1.gz')

        # The launcher's command, its field codes dropped as the desktop does with no link to pass.
        with open(LAUNCHER) as f:
            exec_line = next(line for line in f.read().splitlines() if line.startswith('Exec='))
        command = [word for word in shlex.split(exec_line[len('Exec='):]) if not word.startswith('%')]
        self.assertEqual(command, ['orlune'])
        env = self.environment()
        env['PATH'] = '/usr/local/bin:/usr/bin:/bin'
        program = self.start_program(['unshare', '-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"',
                                      *command], env=env)
        (splash, _, _), = self.wait_for('the splash window', self.splash_windows, timeout=60, step=0.02)
        self.screenshot_once_painted(splash, 'splash.png')
        program.wait_line(LOG_UNREACHABLE)
        program.wait_line(LOG_SPLASH_CLOSED)
        (main_window, _, _), = self.wait_for('the main window', self.main_windows)
        program.wait_line(LOG_STILL_OFFLINE, timeout=30)  # the offline screen has loaded and counted down
        self.screenshot_once_painted(main_window, 'offline.png', timeout=30)
        self.close_main_window(program)
        # Its web processes end after it; then nothing writes to the user's files.
        self.wait_for('the web processes to end', lambda: not running(['/usr/bin/orlune', WEB_PROCESSES]), timeout=30)
        kept = self.user_files()
        for path in ('data/%s/cookies.sqlite' % ID, 'config/%s/.window-state.json' % ID, 'state/%s/logs/orlune.log' % ID):
            self.assertIn(path, kept)

        run = dpkg('-i', DEB)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(installed())
        self.assertEqual(self.user_files(), kept, 'a reinstall leaves the user\'s files alone')

        run = dpkg('-r', 'orlune')
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertFalse(installed())
        for path in INSTALLED:
            self.assertFalse(os.path.exists(path), path)
        self.assertIsNone(shutil.which('orlune', path='/usr/local/bin:/usr/bin:/bin'))
        self.assertEqual(self.user_files(), kept, 'removing the package leaves the user\'s files alone')

        run = dpkg('-P', 'orlune')
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotEqual(subprocess.run(['dpkg-query', '-W', 'orlune'], capture_output=True).returncode, 0,
                            'dpkg knows nothing of orlune after the purge')
        self.assertEqual(self.user_files(), kept, 'purging the package leaves the user\'s files alone')

    def user_files(self):
        """{path below the home: SHA-256 of its content} of every file in the program's own
        folders of the user (data, configuration, state, cache)."""
        files = {}
        for kind in ('data', 'config', 'state', 'cache'):
            top = os.path.join(self.home, kind, ID)
            for folder, _, names in os.walk(top):
                for name in names:
                    path = os.path.join(folder, name)
                    with open(path, 'rb') as f:
                        files[os.path.relpath(path, self.home)] = hashlib.sha256(f.read()).hexdigest()
        return files


if __name__ == '__main__':
    main()
