# SPDX-License-Identifier: MIT
"""Real desktop programs from Debian's packages for the program's scenarios: a session bus of the
test's own that starts the desktop's services on demand (the settings store, the accessibility
bus), xfce4-panel with one notification area on it, xfce4-notifyd, and what the accessibility
bus tells about their windows (accessible_tree.py), so that a test reads a menu or a bubble the
way a screen reader would and clicks where the labels are.

Every program is started with the session's own HOME and XDG folders (its settings written there
before it starts) and stopped by PID; what the bus started on demand goes with the bus (each
is stopped by PID at the end too, found by the bus's own ListNames/GetConnectionUnixProcessID)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
ACCESSIBLE_TREE = os.path.join(HERE, 'accessible_tree.py')
NOTIFYD = '/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd'

# One panel across the top of the screen, 32 pixels high, holding only the notification area
# (the systray plugin, which hosts StatusNotifierItems and owns org.kde.StatusNotifierWatcher).
PANEL_HEIGHT = 32
PANEL_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="%d"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
""" % PANEL_HEIGHT

# Bubbles stay until they are clicked (ten minutes: longer than any scenario), appear at once
# (no fading or sliding), in the top right corner, and nothing is written to a log.
NOTIFYD_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-notifyd" version="1.0">
  <property name="expire-timeout" type="int" value="600"/>
  <property name="do-fadeout" type="bool" value="false"/>
  <property name="do-slideout" type="bool" value="false"/>
  <property name="initial-opacity" type="double" value="1.0"/>
  <property name="notify-location" type="uint" value="2"/>
  <property name="notification-log" type="bool" value="false"/>
  <property name="do-not-disturb" type="bool" value="false"/>
</channel>
"""


ATSPI_TYPELIB = '/usr/lib/x86_64-linux-gnu/girepository-1.0/Atspi-2.0.typelib'
# What each needs, by the path or command name that shows it is installed, and its package.
NEEDS = {'panel': [('xfce4-panel', 'xfce4-panel')],
         'notifyd': [(NOTIFYD, 'xfce4-notifyd'), (ATSPI_TYPELIB, 'gir1.2-atspi-2.0'),
                     ('/usr/libexec/at-spi-bus-launcher', 'at-spi2-core')],
         'ocr': [('tesseract', 'tesseract-ocr'), ('/usr/share/tesseract-ocr/5/tessdata/eng.traineddata',
                                                  'tesseract-ocr-eng')]}


def missing(*needs):
    """The Debian packages of `needs` (keys of NEEDS) that are not installed, as a skip reason, or
    None when everything is there (scripts/deps.sh installs them all)."""
    absent = [package for need in needs for what, package in NEEDS[need]
              if not (os.path.exists(what) if what.startswith('/') else shutil.which(what))]
    return 'needs the Debian packages %s (scripts/deps.sh installs them)' % ', '.join(absent) if absent else None


def python_with_gi():
    """An interpreter that has PyGObject (python3-gi installs it for Debian's python3)."""
    for candidate in (sys.executable, '/usr/bin/python3'):
        if candidate and subprocess.run([candidate, '-c', 'import gi'], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode == 0:
            return candidate
    raise RuntimeError('no python3 with the gi module (Debian package python3-gi)')


def wait_for(what, condition, timeout=30, step=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise AssertionError('timed out waiting for %s' % what)


class DesktopSession:
    """A session bus and the desktop's settings for the programs of one test, on `display`."""

    def __init__(self, folder, display):
        self.folder = os.path.join(folder, 'desktop')
        self.display = display
        self.home = os.path.join(self.folder, 'home')
        # The runtime folder holds sockets (the accessibility bridge's of each program): under a
        # short name in /tmp, since a Unix socket's path has at most 107 bytes, which a folder
        # below a long test name would pass ("Socket name too long": no accessible objects).
        self.runtime = tempfile.mkdtemp(prefix='orl-desk-', dir='/tmp')
        self.channels = os.path.join(self.home, 'config', 'xfce4', 'xfconf', 'xfce-perchannel-xml')
        os.makedirs(self.channels)
        self.programs = []
        self.env = dict(os.environ, DISPLAY=display.name, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, 'config'),
                        XDG_CACHE_HOME=os.path.join(self.home, 'cache'),
                        XDG_DATA_HOME=os.path.join(self.home, 'data'),
                        XDG_STATE_HOME=os.path.join(self.home, 'state'),
                        XDG_RUNTIME_DIR=self.runtime)
        # The desktop's programs speak to the accessibility bus; nothing outside the session's
        # own bus is reachable.
        for name in ('NO_AT_BRIDGE', 'SESSION_MANAGER', 'DBUS_SESSION_BUS_ADDRESS'):
            self.env.pop(name, None)
        self.bus_log = open(os.path.join(self.folder, 'bus.log'), 'w')
        self.bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--nopidfile',
                                     '--print-address=1'],
                                    stdout=subprocess.PIPE, stderr=self.bus_log, env=self.env)
        self.address = self.bus.stdout.readline().decode().strip()
        if not self.address:
            harness._stop(self.bus)
            shutil.rmtree(self.runtime, ignore_errors=True)
            raise RuntimeError('dbus-daemon did not start')
        self.env['DBUS_SESSION_BUS_ADDRESS'] = self.address

    def write_channel(self, name, text):
        with open(os.path.join(self.channels, name + '.xml'), 'w') as out:
            out.write(text)

    def start(self, name, argv):
        log = open(os.path.join(self.folder, '%s-%d.log' % (name, len(self.programs))), 'w')
        process = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT)
        self.programs.append((process, log))
        return process

    def stop_program(self, process):
        """Stops one of the programs `start` started, by PID."""
        for entry in list(self.programs):
            if entry[0] is process:
                harness._stop(process)
                entry[1].close()
                self.programs.remove(entry)

    def gdbus(self, *args):
        return subprocess.run(['gdbus', 'call', '--session', *args], env=self.env, capture_output=True,
                              text=True, timeout=30)

    def name_owner_pid(self, name):
        """The PID of the process owning `name` on the bus, or None."""
        out = self.gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
                         '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name).stdout
        found = re.search(r'\(uint32 (\d+),\)', out)
        return int(found.group(1)) if found else None

    def start_panel(self):
        """xfce4-panel with its notification area; returns once the area owns the watcher's name."""
        self.write_channel('xfce4-panel', PANEL_CHANNEL)
        panel = self.start('xfce4-panel', ['xfce4-panel', '--disable-wm-check'])
        wait_for('the panel\'s notification area (org.kde.StatusNotifierWatcher on the bus)',
                 lambda: panel.poll() is not None or self.name_owner_pid('org.kde.StatusNotifierWatcher'))
        if panel.poll() is not None:
            raise AssertionError('xfce4-panel ended with %s' % panel.returncode)
        return panel

    def start_notifyd(self):
        """xfce4-notifyd; returns once it owns org.freedesktop.Notifications."""
        self.write_channel('xfce4-notifyd', NOTIFYD_CHANNEL)
        notifyd = self.start('xfce4-notifyd', [NOTIFYD])
        wait_for('xfce4-notifyd on the bus',
                 lambda: notifyd.poll() is not None or
                 self.name_owner_pid('org.freedesktop.Notifications') == notifyd.pid)
        if notifyd.poll() is not None:
            raise AssertionError('xfce4-notifyd ended with %s' % notifyd.returncode)
        return notifyd

    def accessible(self, *applications):
        """{application name: [object, ...]} of what is showing, from the accessibility bus."""
        out = subprocess.run([python_with_gi(), ACCESSIBLE_TREE, *applications], env=self.env,
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise AssertionError('reading the accessibility bus failed: %s' % out.stderr[-2000:])
        return json.loads(out.stdout)

    def accessible_objects(self, role=None):
        """Every showing object of every application, in order, optionally of one role."""
        found = []
        for objects in self.accessible().values():
            found.extend(o for o in objects if role is None or o['role'] == role)
        return found

    def bubbles(self):
        """xfce4-notifyd's bubbles on screen, each {'extents', 'labels': [text, ...] top to bottom,
        'buttons': {label: extents}}, read from the accessibility bus."""
        found = []
        for o in self.accessible('xfce4-notifyd').get('xfce4-notifyd', []):
            if o['role'] == 'frame':
                found.append({'extents': o['extents'], 'labels': [], 'buttons': {}})
            elif found and o['role'] == 'label' and o['name']:
                found[-1]['labels'].append(o['name'])
            elif found and o['role'] == 'push button':
                found[-1]['buttons'][o['name']] = o['extents']
        return found

    def stop(self):
        # The programs the test started, then what the bus started for them, then the bus.
        for process, log in reversed(self.programs):
            harness._stop(process)
            log.close()
        started = []
        out = self.gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
                         '--method', 'org.freedesktop.DBus.ListNames').stdout
        for name in set(re.findall(r"'(:[0-9.]+)'", out)):
            pid = self.name_owner_pid(name)
            if pid and pid != os.getpid():
                started.append(pid)
        for pid in started:
            try:
                os.kill(pid, 15)
            except (ProcessLookupError, PermissionError):
                pass
        harness._stop(self.bus)
        self.bus.stdout.close()
        self.bus_log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def centre(extents):
    x, y, width, height = extents
    return x + width // 2, y + height // 2


def xprop(display, window, *what):
    return subprocess.run(['xprop', '-display', display.name, '-id', window, *what],
                          capture_output=True, text=True, timeout=20).stdout


def windows_of_type(display, window_type):
    """(window, x, y, width, height) of the mapped top-level windows of `window_type` (a
    _NET_WM_WINDOW_TYPE_… atom) on screen. Menus and tooltips are not managed by the window
    manager: they are children of the root window."""
    tree = subprocess.run(['xwininfo', '-display', display.name, '-root', '-children'],
                          capture_output=True, text=True, timeout=20).stdout
    found = []
    for window in re.findall(r'^\s+(0x[0-9a-f]+) ', tree, re.M):
        if window_type not in xprop(display, window, '_NET_WM_WINDOW_TYPE'):
            continue
        info = subprocess.run(['xwininfo', '-display', display.name, '-id', window],
                              capture_output=True, text=True, timeout=20).stdout
        if 'IsViewable' in info:
            box = [int(re.search(pattern + r':\s+(-?\d+)', info).group(1)) for pattern in
                   ('Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height')]
            found.append((window, *box))
    return found


def popup_menus(display):
    """(window, x, y, width, height) of the pop-up menus on screen."""
    return windows_of_type(display, '_NET_WM_WINDOW_TYPE_POPUP_MENU')


def menu_entries(display, menu, path):
    """What the pop-up `menu` (from popup_menus) shows, top to bottom, read off a screenshot
    saved at `path`: ('text', words, (x, y)) for each line of text (x, y: its middle on the
    screen) and ('separator', '', (x, y)) for each horizontal rule between them."""
    _, left, top, width, height = menu
    display.screenshot(path)
    lines = read_text(path, (left, top, width, height))
    rules = separator_rows(path, (left, top, width, height))
    entries = [('text', words, (x, y)) for words, x, y in lines]
    entries += [('separator', '', (left + width // 2, y)) for y in rules]
    return sorted(entries, key=lambda entry: entry[2][1])


def read_text(path, box, scale=3):
    """(words, x, y) of each line of text tesseract reads in `box` (x, y, width, height) of the
    screenshot at `path`, enlarged `scale` times first: x, y are the line's middle on the screen.
    Marks it is not sure are words of (a full stop read off an edge) are left out."""
    x0, y0, width, height = box
    image = subprocess.run(['convert', path, '-crop', '%dx%d+%d+%d' % (width, height, x0, y0), '+repage',
                            '-resize', '%d%%' % (scale * 100), 'png:-'], capture_output=True, timeout=30).stdout
    tsv = subprocess.run(['tesseract', 'stdin', 'stdout', '--psm', '6', 'tsv'], input=image,
                         capture_output=True, timeout=60).stdout.decode('utf-8', 'replace')
    lines = {}
    for row in tsv.splitlines()[1:]:
        fields = row.split('\t')
        if len(fields) < 12 or fields[0] != '5' or not fields[11].strip():
            continue
        word = fields[11].strip()
        if not any(c.isalnum() for c in word) or float(fields[10]) < 50:
            continue
        left, top, w, h = (int(v) for v in fields[6:10])
        lines.setdefault(tuple(fields[2:5]), []).append((left, top, w, h, word))
    found = []
    for words in lines.values():
        left = min(w[0] for w in words)
        right = max(w[0] + w[2] for w in words)
        top = min(w[1] for w in words)
        bottom = max(w[1] + w[3] for w in words)
        found.append((' '.join(w[4] for w in sorted(words)), x0 + (left + right) // (2 * scale),
                      y0 + (top + bottom) // (2 * scale)))
    return sorted(found, key=lambda line: line[2])


def separator_rows(path, box):
    """The screen rows of `box` in the screenshot that are a horizontal rule: at least half of the
    row (inside a margin of 6 pixels) one colour other than the box's background, the rows above
    and below not. One row per rule."""
    x0, y0, width, height = box
    png = subprocess.run(['convert', path, '-crop', '%dx%d+%d+%d' % (width, height, x0, y0), '+repage', 'png:-'],
                         capture_output=True, timeout=30).stdout
    pixels = rgb_pixels(png, width, height)
    background = max(set(pixels), key=pixels.count)
    ruled = []
    for row in range(height):
        line = pixels[row * width + 6:(row + 1) * width - 6]
        counts = {}
        for colour in line:
            if colour != background:
                counts[colour] = counts.get(colour, 0) + 1
        ruled.append(bool(counts) and max(counts.values()) * 2 >= len(line))
    rules = []
    for row in range(1, height - 1):  # the menu's own border is not a rule
        if ruled[row] and not ruled[row - 1]:
            rules.append(y0 + row)
    return rules


def rgb_pixels(png, width, height):
    raw = subprocess.run(['convert', 'png:-', '-depth', '8', 'rgb:-'], input=png, capture_output=True,
                         timeout=30).stdout
    if len(raw) != width * height * 3:
        raise AssertionError('the screenshot has %d bytes, not %d' % (len(raw), width * height * 3))
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def screen_pixels(display, box):
    """The (r, g, b) pixels of `box` (x, y, width, height) of the screen, row by row."""
    x, y, width, height = box
    png = subprocess.run(['import', '-display', display.name, '-window', 'root', '-crop',
                          '%dx%d+%d+%d' % (width, height, x, y), '+repage', 'png:-'],
                         capture_output=True, timeout=30).stdout
    return rgb_pixels(png, width, height)


def changed_in(display, box, before):
    """The screen box around what changed in `box` since its pixels were `before`, or None."""
    x0, y0, width, _ = box
    changed = [i for i, (a, b) in enumerate(zip(before, screen_pixels(display, box))) if a != b]
    if not changed:
        return None
    xs = [i % width for i in changed]
    ys = [i // width for i in changed]
    return x0 + min(xs), y0 + min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def settled_pixels(display, box, what):
    """The pixels of `box` once it is drawn (none of the root window's black) and two looks agree."""
    looks = [screen_pixels(display, box)]

    def settled():
        looks.append(screen_pixels(display, box))
        return looks[-1] == looks[-2] and (0, 0, 0) not in set(looks[-1])

    wait_for(what, settled)
    return looks[-1]
