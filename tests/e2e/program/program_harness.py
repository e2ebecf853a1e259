# SPDX-License-Identifier: MIT
"""The shared harness (../harness.py) set up for the real program: the test builds' fixed
loopback addresses and log lines (tools/harness/program_builds.py, shared with bench/), windows
found by title and size, the splash and the main window told apart,
the user's way out (Alt+F4 on the main window), and a notification service of the test's own."""
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import harness  # noqa: E402
from harness import SilentListener  # noqa: E402,F401

from program_builds import (INSECURE_PROGRAM, LOG_MAIN_CLOSED, LOG_MAIN_CREATED,  # noqa: E402,F401
                            LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE, LOG_UNREACHABLE, OTHER_HOST,
                            OTHER_SITE, PROGRAM, SHIPPED_PROGRAM, SILENT_PORT, SILENT_PROGRAM,
                            SPLASH_SIZE, UPDATE_PORT, WATCH, WEB_APP, WEB_HOST, WEB_PORT)

# A page script that posts what it sees to /report of its own server (also from a cross-origin
# frame: text/plain, no CORS). A beacon, so that a navigation right after does not cancel it.
REPORT_JS = """
function report(r) {
  navigator.sendBeacon('/report', JSON.stringify(r));
}
function marker() {
  let stored = null;
  try { stored = localStorage.getItem('orlune.desktop'); } catch (e) { stored = 'error: ' + e.name; }
  return {desktop: window.__ORLUNE_DESKTOP__ === true, stored: stored, path: location.pathname,
          top: window === window.top};
}
"""


class ProgramTestCase(harness.ShellTestCase):
    """One display, the loopback web application on the test build's fixed port, one home."""

    hosts = (WEB_HOST, OTHER_HOST)
    web_port = WEB_PORT

    def environment(self):
        env = super().environment()
        # No session bus unless a test starts one of its own: the tray then fails with its one
        # error line, and nothing can start a bus daemon for the test's display behind its back.
        env['DBUS_SESSION_BUS_ADDRESS'] = 'unix:path=' + os.path.join(self.folder, 'no-session-bus')
        return env

    def windows(self):
        """(window id, width, height) of every visible window titled like the program's."""
        found = []
        ids = self.display.xdotool('search', '--onlyvisible', '--name', '^orlune').stdout.split()
        for window in ids:
            geometry = self.display.xdotool('getwindowgeometry', window).stdout
            size = re.search(r'Geometry: (\d+)x(\d+)', geometry)
            if size:
                found.append((window, int(size.group(1)), int(size.group(2))))
        return found

    def splash_windows(self):
        return [w for w in self.windows() if (w[1], w[2]) == SPLASH_SIZE]

    def downloads_into_exports(self):
        """Makes ~/Exports the user's download folder, whose file: address (as a folder's) goes to
        the opener capture too; returns its path."""
        with open(os.path.join(self.home, 'config/user-dirs.dirs'), 'w') as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="$HOME/Exports"\n')
        self.open_folders_with_the_opener_capture()
        return os.path.join(self.home, 'Exports')

    def open_folders_with_the_opener_capture(self):
        desktop = os.path.join(self.home, 'data/applications/capture-opener.desktop')
        with open(desktop) as entry:
            text = entry.read()
        with open(desktop, 'w') as entry:
            entry.write(text.replace('MimeType=', 'MimeType=inode/directory;'))
        with open(os.path.join(self.home, 'config/mimeapps.list'), 'a') as mimeapps:
            mimeapps.write('inode/directory=capture-opener.desktop\n')

    def screenshot_of_the_page(self, window, name, timeout=15):
        """A screenshot of the screen, taken again until `window`'s part of it shows the web
        application's page (white, as the page is): a window shown again or raised is painted a
        moment after it is mapped."""
        path = os.path.join(self.folder, name)
        deadline = time.time() + timeout
        while True:
            self.display.screenshot(path)
            geometry = self.display.xdotool('getwindowgeometry', window).stdout
            found = re.search(r'Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+)', geometry, re.S)
            self.assertTrue(found, 'the main window is gone')
            x, y, width, height = found.groups()
            mean = subprocess.run(['convert', path, '-crop', '%sx%s+%s+%s' % (width, height, x, y), '+repage',
                                   '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:'],
                                  capture_output=True, text=True).stdout
            try:
                if float(mean) > 0.9:
                    return
            except ValueError:
                pass
            self.assertLess(time.time(), deadline, 'the main window never showed the page (%s)' % path)
            time.sleep(0.1)

    def main_windows(self):
        return [w for w in self.windows() if w[1] >= 900]

    def wait_for(self, what, condition, timeout=20, step=0.05):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(step)
        raise AssertionError('timed out waiting for %s' % what)

    def close_main_window(self, program):
        """The user closes the main window (openbox: Alt+F4) once it has the keyboard focus;
        returns the exit code. Should the key still be lost, the user would press again, and so
        does this, until the window is gone."""
        window = self.wait_for('the main window', self.main_windows)[0][0]
        for _ in range(3):
            if program.process.poll() is not None or not self.display.focus(window):
                break
            self.display.xdotool('key', 'alt+F4')
            try:
                program.wait_line(LOG_MAIN_CLOSED, timeout=5)
                break
            except AssertionError:
                print('the window is still open after Alt+F4; pressing it again')
        return program.wait_exit(timeout=20)


def main():
    harness.main()


NOTIFICATION_SERVER = os.environ.get('ORLUNE_E2E_NOTIFICATION_SERVER', 'e2e_notification_server')


class NotificationService:
    """The test's own notification service on its own session bus (dbus-daemon), both stopped
    by PID at the end. With `body_markup` it says it renders markup in bodies."""

    def __init__(self, folder, bus_address=None, body_markup=False):
        self.bus = None
        self.address = bus_address
        if not bus_address:
            # Services the bus starts on demand (the accessibility bus) keep their files under the
            # test's folder, never the user's, so tests running side by side never share them.
            runtime = os.path.join(folder, 'bus-runtime')
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            self.bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=runtime,
                                                 XDG_CACHE_HOME=os.path.join(folder, 'bus-cache')))
            self.address = self.bus.stdout.readline().decode().strip()
            if not self.address:
                raise RuntimeError('dbus-daemon gave no address')
        self.lines = []
        self.lock = threading.Lock()
        self.server = subprocess.Popen([NOTIFICATION_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT,
                                       env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address,
                                                **({'NOTIFICATION_BODY_MARKUP': '1'} if body_markup else {})))
        self.log = open(os.path.join(folder, 'notification-server.log'), 'w')
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.server.stdout:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            self.log.write(line + '\n')
            self.log.flush()
            with self.lock:
                self.lines.append(line)

    def wait(self, predicate, what, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                for line in self.lines:
                    if predicate(line):
                        return line
            time.sleep(0.05)
        raise AssertionError('the notification service saw no %s; it saw %r' % (what, self.lines))

    def notifications(self):
        with self.lock:
            return [json.loads(line) for line in self.lines if line.startswith('{')]

    def invoke(self, notification_id, key):
        self.server.stdin.write(('invoke %d %s\n' % (notification_id, key)).encode())
        self.server.stdin.flush()

    def stop(self):
        for process in (self.server, self.bus):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.reader.join(timeout=5)
        for stream in (self.server.stdin, self.server.stdout, self.bus and self.bus.stdout):
            if stream:
                stream.close()
        self.log.close()
