# SPDX-License-Identifier: MIT
"""Remembered window geometry, end to end (test build under Xvfb + openbox): the main window
moved and resized, or maximized (also when closed right after the maximize), comes back so at
the next start, in ".window-state.json" and on screen; the splash has its record too; a place
on a monitor that is gone is not used; a minimized window's record does not change; the main
window's first frame is the pages' background colour, not white; a folder that cannot be
written keeps the old file and the program still exits normally. WindowStateScaled repeats the
round trip with GDK_SCALE=2, where the file holds physical pixels."""
import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from program_harness import LOG_SPLASH_CLOSED, PROGRAM, WEB_HOST, ProgramTestCase, main
from harness import Display  # program_harness puts its folder on the path

IDENTIFIER = 'io.orlune.e2e.desktop'
BACKGROUND = (0x08, 0x08, 0x09)  # the screen kit's --bg0
LOGIN = '<!doctype html><html><body style="background:#335577"><h1>login</h1></body></html>'


class WindowStateCase(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.web.add_page('/login', LOGIN, host=WEB_HOST)
        self.state_folder = os.path.join(self.home, 'config', IDENTIFIER)
        self.state_file = os.path.join(self.state_folder, '.window-state.json')

    # ---- the program ----

    def start(self, argv=None, env=None):
        """Starts the program and waits until the splash has gone; returns (program, main id)."""
        program = self.start_program(argv or [PROGRAM], env)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        return program, self.wait_for('the main window', self.main_windows)[0][0]

    def close_with_window_manager(self, program, window):
        """Closes the window the way a window manager's close button does; returns the exit code."""
        subprocess.run(['wmctrl', '-i', '-c', window], env=self.environment(), timeout=20)
        return program.wait_exit(timeout=20)

    def read_state(self):
        with open(self.state_file, 'rb') as data:
            raw = data.read()
        return raw, json.loads(raw)

    def write_state(self, table):
        os.makedirs(self.state_folder, exist_ok=True)
        with open(self.state_file, 'w') as out:
            json.dump(table, out, indent=2)

    # ---- the X side ----

    def wm(self, *args):
        result = subprocess.run(['wmctrl', *args], env=self.environment(), capture_output=True,
                                text=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)

    def client_geometry(self, window):
        """(x, y, width, height) of the window's client area on the screen."""
        info = subprocess.run(['xwininfo', '-id', window], env=self.environment(), capture_output=True,
                              text=True, timeout=20).stdout
        value = lambda name: int(re.search(name + r':\s+(-?\d+)', info).group(1))
        return (value('Absolute upper-left X'), value('Absolute upper-left Y'), value('Width'),
                value('Height'))

    def frame_extents(self, window):
        """(left, right, top, bottom) of the window manager's frame."""
        out = subprocess.run(['xprop', '-id', window, '_NET_FRAME_EXTENTS'], env=self.environment(),
                             capture_output=True, text=True, timeout=20).stdout
        found = re.search(r'= (\d+), (\d+), (\d+), (\d+)', out)
        return tuple(int(v) for v in found.groups()) if found else (0, 0, 0, 0)

    def outer_geometry(self, window):
        """(x, y, width, height): the frame's top-left corner and the client's size."""
        x, y, width, height = self.client_geometry(window)
        left, _, top, _ = self.frame_extents(window)
        return (x - left, y - top, width, height)

    def states(self, window):
        out = subprocess.run(['xprop', '-id', window, '_NET_WM_STATE'], env=self.environment(),
                             capture_output=True, text=True, timeout=20).stdout
        return set(re.findall(r'_NET_WM_STATE_(\w+)', out))

    def is_maximized(self, window):
        return {'MAXIMIZED_VERT', 'MAXIMIZED_HORZ'} <= self.states(window)

    def place(self, program, window, x, y, width, height):
        """Moves the frame to (x, y) and sizes the client area, as a user's drag would, and waits
        until the program has seen the window settle there."""
        self.wm('-i', '-r', window, '-e', '0,%d,%d,%d,%d' % (x, y, width, height))
        self.wait_for('the window at %d,%d %dx%d' % (x, y, width, height),
                      lambda: self.outer_geometry(window) == (x, y, width, height))
        program.wait_line(r'\[orlune_shell::window\] window main moved to %d,%d$' % (x, y))
        program.wait_line(r'\[orlune_shell::window\] window main resized to %dx%d$' % (width, height))

    def pixel(self, png, x, y):
        out = subprocess.run(['convert', png, '-crop', '1x1+%d+%d' % (x, y), '-depth', '8', 'txt:-'],
                             capture_output=True, text=True, timeout=20).stdout
        return tuple(int(v) for v in re.search(r'\((\d+),(\d+),(\d+)', out).groups())

    def shot(self, name):
        path = os.path.join(self.folder, name)
        self.display.screenshot(path)
        return path


class WindowState(WindowStateCase):

    def test_moved_and_resized_window_comes_back_in_the_file_and_on_screen(self):
        program = self.start_program([PROGRAM])
        splash = self.wait_for('the splash window', self.splash_windows, timeout=20)[0][0]
        splash_place = self.outer_geometry(splash)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        main_window = self.wait_for('the main window', self.main_windows)[0][0]
        self.place(program, main_window, 120, 90, 1000, 640)
        on_screen = self.client_geometry(main_window)
        self.assertEqual(self.close_main_window(program), 0)

        raw, table = self.read_state()
        self.assertFalse(raw.endswith(b'\n'))
        self.assertEqual(list(table['main']), ['width', 'height', 'x', 'y', 'prev_x', 'prev_y',
                                               'maximized', 'visible', 'decorated', 'fullscreen'])
        self.assertEqual(table['main'], dict(table['main'], width=1000, height=640, x=120, y=90,
                                             maximized=False, visible=True, decorated=True,
                                             fullscreen=False))
        splash_record = table['splashscreen']
        self.assertEqual((splash_record['x'], splash_record['y'], splash_record['width'],
                          splash_record['height']), splash_place)
        self.assertEqual((splash_record['visible'], splash_record['decorated']), (True, False))

        # Next start: the splash and the main window appear where they were, without a jump.
        program = self.start_program([PROGRAM])
        splash = self.wait_for('the splash window', self.splash_windows, timeout=20)[0][0]
        self.assertEqual(self.outer_geometry(splash), splash_place)
        main_window = self.wait_for('the main window', self.main_windows, step=0.02)[0][0]
        first_seen = self.client_geometry(main_window)
        self.assertEqual(first_seen, on_screen)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.assertEqual(self.client_geometry(main_window), on_screen)
        self.shot('restored.png')
        self.assertEqual(self.close_main_window(program), 0)
        _, table = self.read_state()
        self.assertEqual((table['main']['x'], table['main']['y'], table['main']['width'],
                          table['main']['height']), (120, 90, 1000, 640))

    def test_maximized_window_comes_back_maximized_and_unmaximizes_to_its_earlier_place(self):
        # Closed at once, before the program has heard of the maximize (it waits for the window
        # manager's configure events to stop), and closed once it has reported the move.
        for name, reported in (('closed_at_once', False), ('closed_after_the_move_was_reported', True)):
            with self.subTest(name):
                if os.path.exists(self.state_file):
                    os.remove(self.state_file)
                self.maximize_close_and_come_back(name, reported)

    def maximize_close_and_come_back(self, name, wait_for_the_report):
        program, main_window = self.start()
        self.place(program, main_window, 150, 100, 960, 620)
        moves = len(program.matching(r'\[orlune_shell::window\] window main moved to '))
        self.wm('-i', '-r', main_window, '-b', 'add,maximized_vert,maximized_horz')
        self.wait_for('the window maximized', lambda: self.is_maximized(main_window))
        self.wait_for('the window to fill the screen', lambda: self.client_geometry(main_window)[2] > 1200)
        if wait_for_the_report:
            self.wait_for('the program to report the move', lambda: len(program.matching(
                r'\[orlune_shell::window\] window main moved to ')) > moves)
        self.assertEqual(self.close_main_window(program), 0)
        _, table = self.read_state()
        main_record = table['main']
        self.assertTrue(main_record['maximized'])
        self.assertEqual((main_record['prev_x'], main_record['prev_y'], main_record['width'],
                          main_record['height']), (150, 100, 960, 620))

        program, main_window = self.start()
        self.assertTrue(self.is_maximized(main_window))
        self.shot('maximized_%s.png' % name)
        self.wm('-i', '-r', main_window, '-b', 'remove,maximized_vert,maximized_horz')
        self.wait_for('the earlier place and size',
                      lambda: self.outer_geometry(main_window) == (150, 100, 960, 620))
        self.shot('unmaximized_%s.png' % name)
        self.assertEqual(self.close_main_window(program), 0)
        _, table = self.read_state()
        self.assertEqual(table['main'], dict(table['main'], x=150, y=100, width=960, height=620,
                                             maximized=False))

    def test_an_ending_signal_quits_in_order_and_keeps_the_windows_last_place(self):
        # SIGTERM is what a session manager sends at logout and systemd at shutdown; SIGINT a
        # terminal's Ctrl+C; SIGHUP a closed terminal.
        for number, (x, y) in ((signal.SIGTERM, (130, 95)), (signal.SIGINT, (140, 105)),
                               (signal.SIGHUP, (150, 115))):
            with self.subTest(signal.Signals(number).name):
                program, main_window = self.start()
                self.place(program, main_window, x, y, 980, 630)
                program.process.send_signal(number)
                self.assertEqual(program.wait_exit(timeout=20), 0)
                self.assertEqual(len(program.matching(
                    r'\[INFO\]\[orlune_shell\] %s received; quitting$' % signal.Signals(number).name)), 1)
                _, table = self.read_state()
                self.assertEqual((table['main']['x'], table['main']['y'], table['main']['width'],
                                  table['main']['height']), (x, y, 980, 630))

    def test_a_place_on_a_monitor_that_is_gone_is_not_used(self):
        record = {'width': 1000, 'height': 640, 'x': 3000, 'y': 2000, 'prev_x': 3000, 'prev_y': 2000,
                  'maximized': False, 'visible': True, 'decorated': True, 'fullscreen': False}
        self.write_state({'main': record, 'splashscreen': dict(record, width=440, height=320, x=-900,
                                                               y=5000, decorated=False)})
        program = self.start_program([PROGRAM])
        splash = self.wait_for('the splash window', self.splash_windows, timeout=20)[0][0]
        x, y, _, _ = self.outer_geometry(splash)
        self.assertTrue(0 <= x < 1280 and 0 <= y < 800, 'splash at %d,%d' % (x, y))
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        main_window = self.wait_for('the main window', self.main_windows)[0][0]
        x, y, width, height = self.outer_geometry(main_window)
        self.assertTrue(0 <= x < 1280 and 0 <= y < 800, 'main window at %d,%d' % (x, y))
        self.assertEqual((width, height), (1000, 640), 'the size is still applied')
        self.shot('monitor_gone.png')
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_minimized_window_keeps_its_record(self):
        program, main_window = self.start()
        self.place(program, main_window, 200, 120, 1000, 640)
        self.assertEqual(self.close_main_window(program), 0)
        _, before = self.read_state()

        program, main_window = self.start()
        subprocess.run(['xdotool', 'windowminimize', '--sync', main_window], env=self.environment(),
                       timeout=20)
        self.wait_for('the window minimized', lambda: 'HIDDEN' in self.states(main_window))
        # Moved and resized while minimized, then closed while still minimized.
        self.wm('-i', '-r', main_window, '-e', '0,500,300,960,600')
        self.assertEqual(self.close_with_window_manager(program, main_window), 0)
        _, after = self.read_state()
        self.assertEqual(after['main'], before['main'])

    def test_the_first_frame_of_the_main_window_is_the_background_colour(self):
        # The login page answers 4 s late: the window is shown long before its page can paint.
        self.web.add_page('/login', LOGIN, host=WEB_HOST, delay=4.0)
        program = self.start_program([PROGRAM])
        main_window = self.wait_for('the main window', self.main_windows, step=0.01)[0][0]
        x, y, width, height = self.client_geometry(main_window)
        right, bottom = min(x + width, 1280) - 12, min(y + height, 800) - 12
        corners = ((x + 4, y + 4), (right, y + 4), (x + 4, bottom), (right, bottom))  # clear of the splash
        shots = []

        def first_paint():
            # Until the program draws, the area shows the root window's weave pattern (two colours
            # in every 8 x 8 block); the first frame is the first screenshot where each block is
            # one colour.
            path = os.path.join(self.folder, 'first_frame_%d.png' % len(shots))
            self.display.screenshot(path)
            shots.append(path)
            return all(self.colours(path, cx, cy) == 1 for cx, cy in corners) and path

        first = self.wait_for('the first paint', first_paint, step=0.01)
        for cx, cy in corners:
            self.assertEqual(self.pixel(first, cx, cy), BACKGROUND, 'pixel %d,%d of %s' % (cx, cy, first))
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.shot('page_loaded.png')

    def colours(self, png, x, y):
        out = subprocess.run(['convert', png, '-crop', '8x8+%d+%d' % (x, y), '+repage', '-format', '%k',
                              'info:'], capture_output=True, text=True, timeout=20).stdout
        return int(out.strip() or 0)

    def test_a_folder_that_cannot_be_written_keeps_the_old_file_and_the_program_exits_normally(self):
        record = {'width': 1000, 'height': 640, 'x': 100, 'y': 70, 'prev_x': 0, 'prev_y': 0,
                  'maximized': False, 'visible': True, 'decorated': True, 'fullscreen': False}
        self.write_state({'main': record})
        with open(self.state_file, 'rb') as data:
            old = data.read()
        # The folder is mounted read-only in a mount namespace of the program's own (root could
        # write through mode bits).
        script = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"'
        program, main_window = self.start(['unshare', '-m', 'sh', '-c', script, 'sh', self.state_folder,
                                           PROGRAM])
        self.assertEqual(self.outer_geometry(main_window), (100, 70, 1000, 640))
        self.place(program, main_window, 300, 150, 960, 620)
        self.assertEqual(self.close_main_window(program), 0)
        with open(self.state_file, 'rb') as data:
            self.assertEqual(data.read(), old)
        self.assertEqual(os.listdir(self.state_folder), ['.window-state.json'])


    def test_the_display_server_going_away_ends_the_program_with_the_windows_last_place(self):
        # What a logout that ends the X server first does, or a crash of the server: GTK alone
        # would end the program at once and write nothing. Maximized: the record says so, and
        # un-maximizing at the next start returns the window to its place before.
        for name, (x, y, width, height), maximize in (
                ('SIGKILL', (160, 110, 990, 610), False), ('SIGTERM', (170, 120, 1010, 650), False),
                ('SIGKILL', (180, 130, 970, 600), True)):
            with self.subTest(name, maximized=maximize):
                program, main_window = self.start()
                self.place(program, main_window, x, y, width, height)
                if maximize:
                    moves = len(program.matching(r'\[orlune_shell::window\] window main moved to '))
                    self.wm('-i', '-r', main_window, '-b', 'add,maximized_vert,maximized_horz')
                    self.wait_for('the program to report the maximize', lambda: len(program.matching(
                        r'\[orlune_shell::window\] window main moved to ')) > moves)
                self.display.xvfb.send_signal(getattr(signal, name))
                self.assertEqual(program.wait_exit(timeout=20), 0)
                self.assertEqual(len(program.matching(
                    r'\[INFO\]\[orlune_shell\] the display server went away; quitting$')), 1)
                main_record = self.read_state()[1]['main']
                place = ('prev_x', 'prev_y') if maximize else ('x', 'y')
                self.assertEqual((main_record[place[0]], main_record[place[1]], main_record['width'],
                                  main_record['height'], main_record['maximized']),
                                 (x, y, width, height, maximize))
                self.display.stop()
                self.display = Display(self.screen_size)
                self.addCleanup(self.display.stop)
        program, main_window = self.start()
        self.assertTrue(self.is_maximized(main_window))
        self.wm('-i', '-r', main_window, '-b', 'remove,maximized_vert,maximized_horz')
        self.wait_for('the earlier place and size',
                      lambda: self.outer_geometry(main_window) == (180, 130, 970, 600))
        self.shot('unmaximized_after_the_display_went.png')
        self.assertEqual(self.close_main_window(program), 0)


class WindowStateScaled(WindowStateCase):
    """GDK_SCALE=2: GTK works in logical pixels, the file and the screen in physical ones."""

    screen_size = '2600x1700x24'

    def environment(self):
        env = super().environment()
        env['GDK_SCALE'] = '2'
        return env

    def main_windows(self):
        return [w for w in self.windows() if w[1] >= 1800]

    def splash_windows(self):
        return [w for w in self.windows() if (w[1], w[2]) == (880, 640)]

    def test_moved_and_resized_window_comes_back_in_physical_pixels(self):
        program, main_window = self.start()
        self.place(program, main_window, 240, 180, 2000, 1300)
        self.assertEqual(self.close_main_window(program), 0)
        _, table = self.read_state()
        self.assertEqual((table['main']['x'], table['main']['y'], table['main']['width'],
                          table['main']['height']), (240, 180, 2000, 1300))
        self.assertEqual((table['splashscreen']['width'], table['splashscreen']['height']), (880, 640))

        program, main_window = self.start()
        self.assertEqual(self.outer_geometry(main_window), (240, 180, 2000, 1300))
        self.shot('restored_scaled.png')
        self.assertEqual(self.close_main_window(program), 0)


class Compositor:
    """weston's headless backend: a Wayland compositor without a screen, its socket in
    `runtime` (the program's XDG_RUNTIME_DIR: the sandboxed web process finds the display only
    there). Stopped by PID."""

    def __init__(self, runtime, home, log_path, size=(1280, 800)):
        self.socket = 'wayland-orlune'
        self.log = open(log_path, 'wb')
        self.process = subprocess.Popen(
            ['weston', '--backend=headless-backend.so', '--socket=' + self.socket,
             '--width=%d' % size[0], '--height=%d' % size[1], '--idle-time=0'],
            stdout=self.log, stderr=subprocess.STDOUT,
            env=dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=home,
                     XDG_CONFIG_HOME=os.path.join(home, 'weston-config')))
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(runtime, self.socket)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError('weston did not start (see %s)' % log_path)
            time.sleep(0.05)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=20)
        self.log.close()


@unittest.skipUnless(shutil.which('weston'), 'needs weston (its headless backend)')
class WindowStateWayland(WindowStateCase):
    """The program on a Wayland compositor (GDK_BACKEND=wayland): only sizes and states are
    recorded there, since the compositor places windows itself."""

    def setUp(self):
        super().setUp()
        self.compositor = Compositor(self.runtime, self.home, os.path.join(self.folder, 'weston.log'))
        self.addCleanup(self.compositor.stop)

    def environment(self):
        env = super().environment()
        env.pop('DISPLAY', None)
        env.update(GDK_BACKEND='wayland', WAYLAND_DISPLAY=self.compositor.socket)
        return env

    def test_the_compositor_going_away_ends_the_program_with_the_windows_last_size(self):
        # Nothing outside a Wayland client can resize its window here (the compositor's own
        # bindings need input devices the headless backend has not got): the main window gets
        # its size from a record of the test's, written in a form the program never writes, so
        # that a rewritten file is told apart from the one the test left.
        self.write_state({'main': {'width': 1010, 'height': 650, 'x': 0, 'y': 0, 'prev_x': 0,
                                   'prev_y': 0, 'maximized': False, 'visible': True,
                                   'decorated': True, 'fullscreen': False}})
        program = self.start_program([PROGRAM])
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        program.wait_line(r'\[orlune_shell::window\] window main resized to 1010x650$')
        self.compositor.process.kill()
        self.assertEqual(program.wait_exit(timeout=20), 0)
        self.assertEqual(len(program.matching(
            r'\[INFO\]\[orlune_shell\] the display server went away; quitting$')), 1)
        raw, table = self.read_state()
        self.assertFalse(raw.endswith(b'\n'))  # the program's own form, not the test's
        self.assertEqual((table['main']['width'], table['main']['height']), (1010, 650))
        self.assertIn('splashscreen', table)  # recorded during this run


if __name__ == '__main__':
    main()
