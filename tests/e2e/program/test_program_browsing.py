# SPDX-License-Identifier: MIT
"""The browsing keys of the main window, as a user presses them: reload (counted by the web
application's server), back and forward by keys and by the mouse's side buttons (seen in the
pages' reports), zoom by keys and Ctrl+wheel (the page's own CSS width) and back after a restart,
the print dialog, and the find bar with its match count. On the local screens the keys do
nothing, except reload on the offline screen, which retries; and back never leads from the web
application into the offline screen it came from."""
import json
import os
import time

from program_harness import (LOG_STILL_OFFLINE, PROGRAM, REPORT_JS, WEB_HOST, ProgramTestCase, main)

PAGE = """<!doctype html><html><head><title>%(name)s</title><script>%(report)s
function state(event) {
  report({page: 'browse', path: location.pathname, event: event, width: window.innerWidth,
          dpr: window.devicePixelRatio, scale: window.visualViewport ? window.visualViewport.scale : null});
}
// pageshow, not load: a page that back or forward brings out of the page cache loads no more.
addEventListener('pageshow', () => state('load'));
// Once laid out and painted: keys and clicks may follow this report at once.
addEventListener('pageshow', () => requestAnimationFrame(() => requestAnimationFrame(() =>
  report({page: 'painted', path: location.pathname}))));
addEventListener('resize', () => state('resize'));
</script></head><body style="font: 18px sans-serif">
<p><a id="next" href="/second" style="display:block;width:400px;height:60px;background:#dde">next page</a></p>
<p>An apple a day. Apple pie. Crab apple.</p>
<p><img id="image" alt="" width="120" height="60" style="position:absolute;left:500px;top:20px" src="data:image/png;base64,%(png)s"></p>
</body></html>"""
# One blue pixel, shown 120 x 60.
PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC'

LOG_BROWSING = r'\[orlune_shell::browsing\] window main: '
ZOOM_FILE = ('config', 'io.orlune.e2e.desktop', '.zoom.json')


class Browsing(ProgramTestCase):

    def reports(self, event=None):
        with self.web.lock:
            return [r for _, r in self.web.reports
                    if r.get('page') == 'browse' and (event is None or r['event'] == event)]

    def page_loads(self, path):
        with self.web.lock:
            return len([r for r in self.web.requests if r[1:] == ('GET', path)])

    def press(self, *keys):
        self.display.focus(self.window)
        self.display.xdotool('key', '--clearmodifiers', *keys)

    def after(self, what, action, condition, timeout=20):
        """Does `action`, then waits for `condition` over the reports that came after it."""
        before = len(self.reports())
        action()
        return self.wait_for(what, lambda: condition(self.reports()[before:]), timeout=timeout)

    def zoom_of(self, report):
        return round(self.full_width / report['width'], 2)

    def wait_zoom(self, zoom, action):
        def seen(reports):
            return [r for r in reports if abs(self.zoom_of(r) - zoom) < 0.02]
        return self.after('the page at %d %%' % round(zoom * 100), action, seen)[-1]

    def painted(self):
        with self.web.lock:
            return [r for _, r in self.web.reports if r.get('page') == 'painted']

    def start(self, first_path='/login'):
        earlier = len(self.painted())  # of a program started before in the same test
        program = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'browse' and r['path'] == first_path, timeout=30)
        self.window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.wait_for('the page painted', lambda: [r for r in self.painted()[earlier:] if r['path'] == first_path])
        self.display.xdotool('windowactivate', '--sync', self.window)
        return program

    def test_each_key_does_its_thing_in_the_web_application(self):
        for path in ('/login', '/second'):
            self.web.add_page(path, PAGE % {'name': path, 'report': REPORT_JS, 'png': PNG})
        program = self.start()
        self.full_width = self.reports('load')[-1]['width']

        # Reload: F5, Ctrl+R, Ctrl+Shift+R each load the page again from the server.
        for keys in ('F5', 'ctrl+r', 'ctrl+shift+r'):
            loads = self.page_loads('/login')
            self.after('the reload by %s' % keys, lambda: self.press(keys),
                       lambda reports: [r for r in reports if r['event'] == 'load'])
            self.assertEqual(self.page_loads('/login'), loads + 1, keys)
        program.wait_line(LOG_BROWSING + 'reload bypassing the cache$')

        # Back and forward, by keys and by the mouse's side buttons.
        def on(path):
            return lambda reports: [r for r in reports if r['event'] == 'load' and r['path'] == path]
        self.after('the second page', lambda: self.display.xdotool(
            'mousemove', '--window', self.window, '100', '40', 'click', '1'), on('/second'))
        self.after('back by Alt+Left', lambda: self.press('alt+Left'), on('/login'))
        self.after('forward by Alt+Right', lambda: self.press('alt+Right'), on('/second'))
        self.display.xdotool('mousemove', '--window', self.window, '600', '400')
        self.after('back by the mouse', lambda: self.display.xdotool('click', '8'), on('/login'))
        self.after('forward by the mouse', lambda: self.display.xdotool('click', '9'), on('/second'))

        # Zoom: the browsers' steps, 100 % on Ctrl+0, Ctrl+wheel; each change kept in the file.
        zoom_file = os.path.join(self.home, *ZOOM_FILE)
        self.wait_zoom(1.1, lambda: self.press('ctrl+plus'))
        self.wait_zoom(1.25, lambda: self.press('ctrl+equal'))
        self.wait_zoom(1.1, lambda: self.press('ctrl+minus'))
        self.wait_zoom(1.0, lambda: self.press('ctrl+0'))
        self.wait_zoom(0.9, lambda: self.press('ctrl+minus'))
        self.wait_zoom(1.0, lambda: self.display.xdotool('keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl'))
        report = self.wait_zoom(1.1, lambda: self.display.xdotool('keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl'))
        print('at 110 %%: devicePixelRatio %s, visualViewport.scale %s' % (report['dpr'], report['scale']))
        with open(zoom_file) as data:
            self.assertEqual(json.load(data), {'main': 1.1})
        # The zoom stays with the window across its pages.
        self.assertAlmostEqual(self.zoom_of(self.after('back at 110 %', lambda: self.press('alt+Left'),
                                                       on('/login'))[-1]), 1.1, delta=0.02)

        # Find: the bar counts the matches; Esc closes it.
        self.press('ctrl+f')
        program.wait_line(LOG_BROWSING + 'find bar opened$')
        self.display.xdotool('type', '--delay', '50', 'apple')
        program.wait_line(LOG_BROWSING + 'find matched 3$')
        time.sleep(0.5)
        self.display.screenshot(os.path.join(self.folder, 'find-bar.png'))
        self.display.xdotool('type', '--delay', '50', ' p')
        program.wait_line(LOG_BROWSING + 'find matched 1$')
        self.display.xdotool('key', 'Escape')
        program.wait_line(LOG_BROWSING + 'find bar closed$')

        # The context menu: what makes sense in this window (no new windows, no saving, no
        # history or reload entries).
        for x, y, entries in ((100, 40, 'open-link copy-link-to-clipboard'),
                              (600, 50, 'copy-image-to-clipboard copy-image-url-to-clipboard'),
                              (600, 500, 'none')):
            before = len(program.matching(LOG_BROWSING + 'context menu: '))
            self.display.xdotool('mousemove', '--window', self.window, str(x), str(y), 'click', '3')
            self.wait_for('the context menu', lambda: len(program.matching(LOG_BROWSING + 'context menu: ')) > before)
            self.assertEqual(program.matching(LOG_BROWSING + 'context menu: ')[-1].split('context menu: ')[1], entries)
            if entries != 'none':
                time.sleep(0.5)
                self.display.xdotool('key', 'Escape')
        self.display.xdotool('key', 'Escape')

        # Print: the system's print dialog, closed again by the user.
        self.press('ctrl+p')
        dialog = self.wait_for('the print dialog', lambda: self.display.xdotool(
            'search', '--onlyvisible', '--name', '^Print$').stdout.split())[0]
        time.sleep(1.0)
        self.display.screenshot(os.path.join(self.folder, 'print-dialog.png'))
        self.display.xdotool('windowactivate', '--sync', dialog)
        self.display.xdotool('key', 'Escape')
        self.wait_for('the print dialog to close', lambda: not self.display.xdotool(
            'search', '--onlyvisible', '--name', '^Print$').stdout.split())
        self.assertEqual(self.close_main_window(program), 0)

        # The zoom is back after a restart.
        program = self.start()
        self.assertAlmostEqual(self.zoom_of(self.wait_for('the page at 110 %', lambda: [
            r for r in self.reports()[-3:] if abs(self.zoom_of(r) - 1.1) < 0.02])[-1]), 1.1, delta=0.02)
        self.assertEqual(program.matching(r'zoom file'), [])
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_bad_zoom_file_means_100_percent_with_one_line(self):
        self.web.add_page('/login', PAGE % {'name': 'login', 'report': REPORT_JS, 'png': PNG})
        zoom_file = os.path.join(self.home, *ZOOM_FILE)
        os.makedirs(os.path.dirname(zoom_file))
        with open(zoom_file, 'w') as out:
            out.write('{"main": 40}')
        program = self.start()
        self.full_width = self.reports('load')[-1]['width']
        line, = program.matching(r'zoom file')
        self.assertRegex(line, r'\[WARN\].*zoom file .*\.zoom\.json is not a zoom file \(zoom 40 is out of range\); '
                               r'the main window starts at 100%$')
        with open(zoom_file) as data:
            self.assertEqual(data.read(), '{"main": 40}', 'the file is left as it was')
        self.wait_zoom(1.1, lambda: self.press('ctrl+plus'))
        with open(zoom_file) as data:
            self.assertEqual(json.load(data), {'main': 1.1})
        self.assertEqual(self.close_main_window(program), 0)

    def test_on_the_offline_screen_only_reload_does_anything_and_it_retries(self):
        self.web.stop()  # nothing listens: the offline screen
        program = self.start_program([PROGRAM])
        program.wait_line(r'Web app unreachable at startup; showing offline screen$', timeout=30)
        self.window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        time.sleep(1.0)

        for keys, action in (('ctrl+plus', 'zoom-in'), ('ctrl+minus', 'zoom-out'), ('ctrl+0', 'zoom-reset'),
                             ('ctrl+f', 'find'), ('ctrl+p', 'print')):
            self.press(keys)
            program.wait_line(LOG_BROWSING + '%s not for this page$' % action)
        self.press('alt+Left')  # no history: nothing at all
        self.display.xdotool('keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl')
        self.press('F5')
        program.wait_line(r'\[INFO\]\[orlune_desktop_lib::window\] reload on the offline screen: retrying the connection$')
        self.wait_for('the retry to end', lambda: program.matching(LOG_STILL_OFFLINE))
        self.display.screenshot(os.path.join(self.folder, 'offline-after-keys.png'))
        self.assertEqual(program.matching(LOG_BROWSING + '(find bar opened|print dialog|zoom \\d+%|reload$|back$)'), [])
        self.assertEqual(self.display.xdotool('search', '--onlyvisible', '--name', '^Print$').stdout.split(), [])

        # The web application comes up and the retry shows it; back does not return to the
        # offline screen.
        from harness import WebApp
        self.web = WebApp(self.hosts, self.web_port)
        self.addCleanup(self.web.stop)
        self.web.add_page('/', PAGE % {'name': 'root', 'report': REPORT_JS, 'png': PNG})
        self.press('F5')
        self.web.wait_report(lambda host, r: r.get('page') == 'browse' and r['path'] == '/', timeout=30)
        time.sleep(1.0)
        loads = len(self.reports('load'))
        self.press('alt+Left')
        program.wait_line(LOG_BROWSING + 'back not to that page$')
        self.press('F5')  # a later report of the same page: the back led nowhere
        self.wait_for('the reload', lambda: len(self.reports('load')) > loads)
        self.assertEqual([r['path'] for r in self.reports('load')[loads:]], ['/'])
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
