# SPDX-License-Identifier: MIT
"""The program on a real Wayland compositor (Debian's sway, headless; GDK_BACKEND=wayland, no X
display; screenshots by grim): the splash floats in the middle of the output, then the web
application's page paints the tiled main window, both windows known to the compositor by the
launcher file's name (app_id; DesktopNameX11: WM_CLASS on X11); with the web application down,
the offline screen is painted; a WAYLAND_DISPLAY given as a path (in the runtime folder or
elsewhere) still lets the sandboxed web processes paint; a download lands and Debian's
notification daemon mako shows its bubble and the page's own notification, the download's
"Open folder" action opens the folder through the opener, and a click on the page's bubble (a
virtual pointer) runs the page's handler and hands mako's activation token to the program; a
floating main window the compositor resized keeps its size across a restart, also on an output
at scale 2 (physical pixels in the file), and the compositor going away ends the program with 0
and that size in the file."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest

from program_harness import (LOG_SPLASH_CLOSED, LOG_UNREACHABLE, PROGRAM, REPORT_JS,
                             SPLASH_SIZE, WEB_APP, ProgramTestCase, main)
from wayland_pointer import VirtualPointer
from wayland_harness import OUTPUT_SIZE, SOCKET, Mako, SessionBus, WaylandTestCase, have_wayland_tools

IDENTIFIER = 'io.orlune.e2e.desktop'
PAGE_COLOUR = (0x33, 0x55, 0x77)
LOGIN = ('<!doctype html><html><head><title>login</title><script>%s\nreport({page: "login"});\n'
         '</script></head><body style="background:#335577;color:#fff"><h1>web app login</h1></body></html>'
         % REPORT_JS)
BACKGROUND = (0x08, 0x08, 0x09)  # the local screens' colour
MAKO_BUBBLE = (0x28, 0x55, 0x77)  # mako's default background colour

LOG_FINISHED = r'\[INFO\]\[orlune_desktop_lib::navigation\] Download finished: (\S+) -> (.+)$'
LOG_DISPLAY_GONE = r'\[INFO\]\[orlune_shell\] the display server went away; quitting$'

EXPORT = 'exported,by,script\n1,2,3\n'
NOTIFYING = """<!doctype html><html><head><title>exports</title><script>%s
const blob = new Blob([%s], {type: 'text/csv'});
const a = document.createElement('a');
a.href = URL.createObjectURL(blob);
a.download = 'report.csv';
a.click();
const shown = new Notification('Report ready', {body: 'acme: 1200 visits'});
shown.onclick = () => report({page: 'clicked'});
report({page: 'exports'});
</script></head><body style="background:#335577"><h1>exports</h1></body></html>""" % (REPORT_JS, json.dumps(EXPORT))


def pixel(png, x, y):
    out = subprocess.run(['convert', png, '-crop', '1x1+%d+%d' % (x, y), '-depth', '8', 'txt:-'],
                         capture_output=True, text=True, timeout=20).stdout
    return tuple(int(v) for v in re.search(r'\((\d+),(\d+),(\d+)', out).groups())


def colours(png, x, y, width, height):
    """How many colours the rectangle holds."""
    out = subprocess.run(['convert', png, '-crop', '%dx%d+%d+%d' % (width, height, x, y), '+repage',
                          '-format', '%k', 'info:'], capture_output=True, text=True, timeout=20).stdout
    return int(out.strip())


@unittest.skipUnless(have_wayland_tools(), 'needs sway, swaymsg and grim')
class Wayland(WaylandTestCase):

    def test_the_splash_floats_then_the_web_app_paints_the_main_window(self):
        held = threading.Event()
        self.addCleanup(held.set)
        self.web.add_page('/login', LOGIN, delay=lambda: held.wait(60))
        program = self.start_program([PROGRAM])
        splash = self.wait_window(program, 'the splash', lambda w: w['rect'][2:] == SPLASH_SIZE)
        width, height = OUTPUT_SIZE
        self.assertTrue(splash['floating'], 'a splash is not tiled: %r' % splash)
        # The compositor knows the windows by the name of the launcher file the program wrote.
        self.assertEqual({w['app_id'] for w in self.program_windows(program)}, {IDENTIFIER})
        self.assertTrue(os.path.exists(os.path.join(self.home, 'data/applications', IDENTIFIER + '.desktop')))
        self.assertEqual(splash['rect'][:2], ((width - SPLASH_SIZE[0]) // 2, (height - SPLASH_SIZE[1]) // 2))
        x, y, w, h = splash['rect']
        self.wait_for('the splash painted', lambda: colours(self.shot('splash.png'), x, y, w, h) > 8,
                      timeout=30, step=0.3)

        held.set()
        self.web.wait_report(lambda host, r: r.get('page') == 'login', timeout=60)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.wait_for('the splash to go', lambda: len(self.program_windows(program)) == 1)
        main_window = self.program_windows(program)[0]
        self.assertEqual(main_window['rect'], (0, 0, width, height), 'tiled over the whole output')
        self.wait_for('the page painted', lambda: pixel(self.shot('web-app.png'), width // 2, height // 2)
                      == PAGE_COLOUR, timeout=30, step=0.3)
        self.assertEqual(self.close_main_window(program), 0)

    def test_the_offline_screen_is_painted_when_the_web_app_is_down(self):
        self.web.stop()  # nothing listens on the web application's port
        program = self.start_program([PROGRAM])
        program.wait_line(LOG_UNREACHABLE, timeout=30)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.wait_for('the splash to go', lambda: len(self.program_windows(program)) == 1)
        # The screens' colour in the corner, and a card of text and buttons in the middle.
        self.wait_for('the offline screen painted', lambda: self.offline_painted(self.shot('offline.png')),
                      timeout=30, step=0.3)
        self.assertEqual(self.close_main_window(program), 0)

    def offline_painted(self, shot):
        width, height = OUTPUT_SIZE
        return pixel(shot, 5, height - 5) == BACKGROUND and \
            colours(shot, width // 4, height // 4, width // 2, height // 2) > 50

    def test_a_download_and_notifications_reach_mako_whose_clicks_act(self):
        exports = self.downloads_into_exports()
        bus = SessionBus(self.folder)
        self.addCleanup(bus.stop)
        # A pointer before mako starts, so that mako takes it from its first look at the seat.
        pointer = VirtualPointer(self.runtime, SOCKET)
        self.addCleanup(pointer.close)
        mako = Mako(self.sway, bus, self.folder)
        self.addCleanup(mako.stop)
        self.web.add_page('/login', NOTIFYING)
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = bus.address
        program = self.start_program([PROGRAM], env=env)

        url, path = program.wait_line(LOG_FINISHED, timeout=60).groups()
        self.assertTrue(url.startswith('blob:' + WEB_APP + '/'), url)
        self.assertEqual(path, os.path.join(exports, 'report.csv'))
        with open(path, 'rb') as saved:
            self.assertEqual(saved.read(), EXPORT.encode())
        shown = self.wait_for('both notifications on screen', lambda: len(mako.shown()) == 2 and mako.shown())
        by_summary = {n['summary']: n for n in shown}
        download = by_summary['report.csv saved to Exports']
        self.assertEqual((download['app'], download['body'], download['actions']),
                         ('orlune', exports, {'default-action': 'Open folder'}))
        page = by_summary['Report ready']
        self.assertEqual((page['app'], page['body']), ('orlune', 'acme: 1200 visits'))
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.wait_window(program, 'the main window', lambda w: w['rect'][2] >= 900)
        # mako's bubbles, top right, over the main window.
        self.wait_for('the bubbles drawn over the page', lambda: self.bubbles_over_the_page(
            self.shot('notifications.png')), timeout=30, step=0.3)

        # mako offers a notification's other actions through `makoctl menu`; what it runs:
        mako.invoke(download['id'], 'default-action')
        self.assertEqual(self.wait_opened(lambda url: 'Exports' in url), exports)
        mako.ctl('dismiss', '-n', str(download['id']))
        self.wait_for('the download\'s bubble gone', lambda: [n['summary'] for n in mako.shown()] == ['Report ready'])
        # mako finds a click's bubble where it last drew them: wait until it has drawn the one
        # left at the top.
        self.wait_for('the page\'s bubble alone', lambda: self.one_bubble(self.shot('one-bubble.png')),
                      timeout=30, step=0.3)

        # The user clicks the page's bubble: the page's handler runs, and the activation token
        # mako sends with the click goes with the program's request to bring its window forward.
        # (sway 1.7 refuses mako's tokens: its bubbles never have the keyboard focus, which
        # wlroots 0.15 asks of a token's surface. So the window stays where it is here.)
        pointer.click(OUTPUT_SIZE[0] - 200, 30, OUTPUT_SIZE)
        self.web.wait_report(lambda host, r: r.get('page') == 'clicked', timeout=30)
        program.wait_line(r'\[orlune_shell::notifications\] notification %d: activation token taken$' % page['id'])
        self.wait_for('the bubble gone', lambda: mako.shown() == [])
        self.shot('after-click.png')
        self.assertEqual(self.close_main_window(program), 0)

    def one_bubble(self, shot):
        width, _ = OUTPUT_SIZE
        return pixel(shot, width - 100, 30) == MAKO_BUBBLE and pixel(shot, width - 100, 100) == PAGE_COLOUR

    def test_a_path_for_wayland_display_still_reaches_the_web_processes(self):
        # WAYLAND_DISPLAY may name the socket by its path, in the runtime folder or anywhere
        # else; the sandboxed web processes are given a name in the runtime folder instead.
        socket = os.path.join(self.runtime, SOCKET)
        elsewhere = tempfile.mkdtemp(prefix='orl-rt2-', dir='/tmp')
        self.addCleanup(shutil.rmtree, elsewhere, True)
        self.web.add_page('/login', LOGIN)
        cases = [('in the runtime folder', self.runtime, SOCKET, None),
                 ('outside it', elsewhere, IDENTIFIER + '.wayland', socket)]
        for case, runtime, name, link_target in cases:
            with self.subTest(case):
                env = self.environment()
                env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket)
                program = self.start_program([PROGRAM], env=env)
                program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
                self.wait_for('the page painted', lambda: pixel(self.shot('path-%s.png' % len(self.programs)),
                                                               OUTPUT_SIZE[0] // 2, OUTPUT_SIZE[1] // 2)
                              == PAGE_COLOUR, timeout=30, step=0.3)
                program.wait_line(r'\[INFO\]\[orlune_shell\] WAYLAND_DISPLAY %s is a path: the web processes '
                                  r'reach the compositor as %s in %s$' % (re.escape(socket), re.escape(name),
                                                                         re.escape(runtime)))
                link = os.path.join(runtime, name)
                if link_target:
                    self.assertEqual(os.readlink(link), link_target)
                self.assertEqual(self.close_main_window(program), 0)
                if link_target:
                    self.assertFalse(os.path.lexists(link), 'the link goes with the program')

    def bubbles_over_the_page(self, shot):
        width, height = OUTPUT_SIZE
        return pixel(shot, width - 100, 30) == MAKO_BUBBLE and pixel(shot, width // 2, height // 2) == PAGE_COLOUR

@unittest.skipUnless(have_wayland_tools(), 'needs sway, swaymsg and grim')
class WaylandFloating(WaylandTestCase):
    """sway told to float the program's windows: a floating window gets the size its client
    asks for, as on a stacking desktop (GNOME, KDE), so the program's remembered size counts."""

    sway_config = 'for_window [title="^orlune"] floating enable\n'
    scale = 1  # the output's scale: sway's sizes are logical, the program's file holds physical pixels

    def setUp(self):
        super().setUp()
        self.web.add_page('/login', LOGIN)
        self.state_file = os.path.join(self.home, 'config', IDENTIFIER, '.window-state.json')

    def main_window(self, program):
        return self.wait_window(program, 'the main window', lambda w: w['rect'][2] >= 900)

    def test_a_size_the_compositor_gave_comes_back_after_a_restart_and_a_lost_compositor(self):
        program = self.start_program([PROGRAM])
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        window = self.main_window(program)
        self.assertTrue(window['floating'])
        self.assertEqual(window['rect'][2:], (1280, 800), 'the size the program asked for')
        # The compositor resizes it (what a drag of its edge does).
        self.sway.command('[pid=%d] resize set width 1000 px height 640 px' % program.process.pid)
        physical = (1000 * self.scale, 640 * self.scale)
        program.wait_line(r'\[orlune_shell::window\] window main resized to %dx%d$' % physical)
        self.assertEqual(self.close_main_window(program), 0)
        with open(self.state_file) as data:
            main_record = json.load(data)['main']
        self.assertEqual((main_record['width'], main_record['height']), physical)

        program = self.start_program([PROGRAM])
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.wait_for('the main window at its size', lambda: self.main_window(program)['rect'][2:] == (1000, 640))
        self.wait_for('the page painted', lambda: self.page_painted(self.shot('restored.png')), timeout=30, step=0.3)
        # The compositor goes away: the program ends as after a logout, with the size in the file.
        os.remove(self.state_file)
        self.sway.process.kill()
        self.assertEqual(program.wait_exit(timeout=20), 0)
        self.assertEqual(len(program.matching(LOG_DISPLAY_GONE)), 1)
        with open(self.state_file) as data:
            main_record = json.load(data)['main']
        self.assertEqual((main_record['width'], main_record['height']), physical)

    def page_painted(self, shot):
        x, y, width, height = self.sway.windows()[0]['rect'] if self.sway.windows() else (0, 0, 0, 0)
        return width > 0 and pixel(shot, (x + width // 2) * self.scale, (y + height // 2) * self.scale) == PAGE_COLOUR


@unittest.skipUnless(have_wayland_tools(), 'needs sway, swaymsg and grim')
class WaylandFloatingScaled(WaylandFloating):
    """The same on an output at scale 2 (2560 x 1600 pixels, 1280 x 800 logical)."""

    sway_config = WaylandFloating.sway_config + 'output HEADLESS-1 resolution 2560x1600 scale 2\n'
    scale = 2


class DesktopNameX11(ProgramTestCase):
    """The same name on X11 (Xvfb + openbox): the windows' WM_CLASS, which desktops match to
    launcher files as Wayland compositors match the app_id."""

    def test_the_windows_class_is_the_launcher_files_name(self):
        self.web.add_page('/login', LOGIN)
        program = self.start_program([PROGRAM])
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        window = self.wait_for('the main window', self.main_windows)[0][0]
        out = subprocess.run(['xprop', '-display', self.display.name, '-id', window, 'WM_CLASS'],
                             capture_output=True, text=True, timeout=20).stdout
        self.assertEqual(re.findall(r'"([^"]*)"', out), [IDENTIFIER, 'Io' + IDENTIFIER[2:]])
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
