# SPDX-License-Identifier: MIT
"""What the main window shows behind pages that paint no background of their own (test build,
web application at 127.0.0.3), read from screenshots: the web application's plain page is dark
text on white, as a browser draws it; a page that asks for a dark colour scheme (by its meta tag,
by CSS) is light text on the engine's dark canvas; the offline screen keeps the local screens'
dark colour; and a dark-scheme page the offline screen's retry brings back is dark again."""
import os
import re
import subprocess

from program_harness import (LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE, PROGRAM, REPORT_JS, WEB_HOST,
                             WEB_PORT, ProgramTestCase, harness, main)

LOCAL_DARK = (8, 8, 9)  # the local screens' colour

# Each page reports once it has painted, then asks its server where to go next (/next-NAME
# answers 404 until the test has looked at the page).
PAGE = """<!doctype html><html><head><meta charset="utf-8">%s<title>canvas</title><script>%s
addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => {
  report({page: '%s'});
  setInterval(async () => {
    try {
      const next = await fetch('/next-%s');
      if (next.ok) location.href = await next.text();
    } catch (e) {}
  }, 100);
})));
</script></head><body><h1 style="font-size:72px">orlune canvas</h1>
<p style="font-size:28px">A page of the web application with no background of its own.</p>
</body></html>"""

PAGES = {
    # name: what the head says about colours
    'login': '',
    'meta-dark': '<meta name="color-scheme" content="dark">',
    'css-dark': '<style>:root { color-scheme: dark; }</style>',
}

LOG_OFFLINE = (r'\[INFO\]\[orlune_desktop_lib::window\] Web app unreachable at '
               r'http://127\.0\.0\.3:%d/css-dark; showing offline screen$' % WEB_PORT)
LOG_LOCAL_CANVAS = (r'\[orlune_shell::window\] window main: page canvas #080809 for '
                    r'orlune-app://localhost/offline\.html$')


def is_light(rgb):
    return min(rgb) >= 235


def is_dark(rgb):
    return max(rgb) <= 64


class Canvas(ProgramTestCase):

    def serve(self, web):
        for name, head in PAGES.items():
            web.add_page('/' + name, PAGE % (head, REPORT_JS, name, name), host=WEB_HOST)

    def client_area(self, window):
        info = subprocess.run(['xwininfo', '-id', window], env=self.environment(), capture_output=True,
                              text=True, timeout=20).stdout
        value = lambda name: int(re.search(name + r':\s+(-?\d+)', info).group(1))
        x, y = max(0, value('Absolute upper-left X')), max(0, value('Absolute upper-left Y'))
        return x, y, min(value('Width'), 1280 - x), min(value('Height'), 800 - y)

    def colours(self, name):
        """The screenshot `name` of the main window's client area: {(r, g, b): pixels}."""
        path = os.path.join(self.folder, name + '.png')
        self.display.screenshot(path)
        x, y, width, height = self.client_area(self.window)
        out = subprocess.run(['convert', path, '-crop', '%dx%d+%d+%d' % (width, height, x, y), '+repage',
                              '-depth', '8', '-format', '%c', 'histogram:info:-'],
                             capture_output=True, text=True, timeout=30).stdout
        counts = {}
        for count, r, g, b in re.findall(r'^\s*(\d+): \(\s*(\d+),\s*(\d+),\s*(\d+)', out, re.M):
            counts[(int(r), int(g), int(b))] = counts.get((int(r), int(g), int(b)), 0) + int(count)
        self.assertGreater(sum(counts.values()), 100000, 'no client area in %s' % path)
        return counts, path

    def assert_page(self, name, background, text):
        """Most of the window is `background`-like and the page's text shows in `text`-like pixels."""
        counts, path = self.colours(name)
        total = sum(counts.values())
        canvas = sum(n for rgb, n in counts.items() if background(rgb))
        letters = sum(n for rgb, n in counts.items() if text(rgb))
        self.assertGreater(canvas, total * 0.8, '%s: the canvas of %s' % (path, name))
        self.assertGreater(letters, 2000, '%s: the text of %s' % (path, name))
        return counts

    def wait_page(self, web, name):
        web.wait_report(lambda host, r: r.get('page') == name, timeout=30)

    def test_remote_pages_get_the_browsers_canvas_and_local_screens_the_dark_colour(self):
        self.serve(self.web)
        program = self.start_program([PROGRAM])
        self.wait_page(self.web, 'login')
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.window = self.wait_for('the main window', self.main_windows)[0][0]

        self.assert_page('login', is_light, is_dark)
        self.web.add_page('/next-login', '/meta-dark', host=WEB_HOST)
        self.wait_page(self.web, 'meta-dark')
        self.assert_page('meta-dark', is_dark, is_light)
        self.web.add_page('/next-meta-dark', '/css-dark', host=WEB_HOST)
        self.wait_page(self.web, 'css-dark')
        self.assert_page('css-dark', is_dark, is_light)

        # The web application goes; a reload shows the offline screen, in the local colour.
        self.web.stop()
        self.display.focus(self.window)
        self.display.xdotool('key', 'F5')
        program.wait_line(LOG_OFFLINE)
        program.wait_line(LOG_STILL_OFFLINE, timeout=20)
        program.wait_line(LOG_LOCAL_CANVAS)
        counts, path = self.colours('offline')
        self.assertEqual(max(counts, key=counts.get), LOCAL_DARK, path)

        # Back from the local screen to a dark-scheme page: the dark canvas again, not white.
        back = harness.WebApp(self.hosts, WEB_PORT)
        self.addCleanup(back.stop)
        self.serve(back)
        self.wait_page(back, 'css-dark')
        self.assert_page('css-dark-after-offline', is_dark, is_light)
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
