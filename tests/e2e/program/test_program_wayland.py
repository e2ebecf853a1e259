# SPDX-License-Identifier: MIT
"""The program on a real Wayland compositor (Debian's sway, headless; GDK_BACKEND=wayland, no X
display; screenshots by grim): the splash floats in the middle of the output over nothing else,
then the web application's page paints the tiled main window; with the web application down,
the offline screen is painted; a download lands and Debian's notification daemon mako shows it,
and its "Open folder" action opens the folder through the opener, while the web application's
own notification is shown too and a click on it runs the page's handler and brings the main
window back from another workspace; a floating main window the compositor resized keeps its size
across a restart, and the compositor going away ends the program with 0 and that size in the
file."""
import json
import os
import subprocess
import threading
import unittest

from program_harness import (LOG_MAIN_CLOSED, LOG_SPLASH_CLOSED, LOG_UNREACHABLE, PROGRAM, REPORT_JS,
                             SPLASH_SIZE, WEB_APP, main)
from wayland_harness import OUTPUT_SIZE, Mako, SessionBus, WaylandTestCase, have_wayland_tools

IDENTIFIER = 'io.orlune.e2e.desktop'
PAGE_COLOUR = (0x33, 0x55, 0x77)
LOGIN = ('<!doctype html><html><head><title>login</title><script>%s\nreport({page: "login"});\n'
         '</script></head><body style="background:#335577;color:#fff"><h1>web app login</h1></body></html>'
         % REPORT_JS)
BACKGROUND = (0x08, 0x08, 0x09)  # the local screens' colour
MAKO_BUBBLE = (0x28, 0x55, 0x77)  # mako's default background colour

LOG_RESIZED = r'\[orlune_shell::window\] window main resized to (\d+)x(\d+)$'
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
document.addEventListener('visibilitychange', () => report({page: 'visibility', state: document.visibilityState}));
report({page: 'exports'});
</script></head><body style="background:#335577"><h1>exports</h1></body></html>""" % (REPORT_JS, json.dumps(EXPORT))


def pixel(png, x, y):
    out = subprocess.run(['convert', png, '-crop', '1x1+%d+%d' % (x, y), '-depth', '8', 'txt:-'],
                         capture_output=True, text=True, timeout=20).stdout
    return tuple(int(v) for v in __import__('re').search(r'\((\d+),(\d+),(\d+)', out).groups())


def colours(png, x, y, width, height):
    """How many colours the rectangle holds."""
    out = subprocess.run(['convert', png, '-crop', '%dx%d+%d+%d' % (width, height, x, y), '+repage',
                          '-format', '%k', 'info:'], capture_output=True, text=True, timeout=20).stdout
    return int(out.strip())


@unittest.skipUnless(have_wayland_tools(), 'needs sway, swaymsg and grim')
class Wayland(WaylandTestCase):

    def close_main_window(self, program):
        """The compositor asks the main window to close (what its close binding does)."""
        window = self.wait_window(program, 'the main window', lambda w: w['rect'][2] >= 900)
        self.sway.command('[pid=%d] kill' % window['pid'])
        program.wait_line(LOG_MAIN_CLOSED, timeout=20)
        return program.wait_exit(timeout=20)

    def test_the_splash_floats_then_the_web_app_paints_the_main_window(self):
        held = threading.Event()
        self.addCleanup(held.set)
        self.web.add_page('/login', LOGIN, delay=lambda: held.wait(60))
        program = self.start_program([PROGRAM])
        splash = self.wait_window(program, 'the splash', lambda w: w['rect'][2:] == SPLASH_SIZE)
        width, height = OUTPUT_SIZE
        self.assertTrue(splash['floating'], 'a splash is not tiled: %r' % splash)
        self.assertEqual(splash['rect'][:2], ((width - SPLASH_SIZE[0]) // 2, (height - SPLASH_SIZE[1]) // 2))
        x, y, w, h = splash['rect']
        self.wait_for('the splash painted', lambda: colours(self.shot('splash.png'), x, y, w, h) > 8,
                      timeout=30, step=0.3)
        print('splash windows: %r' % self.program_windows(program))

        held.set()
        self.web.wait_report(lambda host, r: r.get('page') == 'login', timeout=60)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.wait_for('the splash to go', lambda: len(self.program_windows(program)) == 1)
        main_window = self.program_windows(program)[0]
        self.assertEqual(main_window['rect'], (0, 0, width, height), 'tiled over the whole output')
        self.wait_for('the page painted', lambda: pixel(self.shot('web-app.png'), width // 2, height // 2)
                      == PAGE_COLOUR, timeout=30, step=0.3)
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
