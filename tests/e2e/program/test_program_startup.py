# SPDX-License-Identifier: MIT
"""Start-up of the real program (test build, web application at 127.0.0.3): the splash first;
with the web application down, the offline screen, which finds the web application by itself
once it is up and loads its root; with it up, the login page, which sees the desktop marker in
its top frame only and a history of one entry (the view prepared during the probe left none), and the splash closing only after that page has finished loading. A build
whose update endpoint is not https, and a log folder that cannot be made, stop the program at
once with the reason."""
import os
import re
import time

from program_harness import (INSECURE_PROGRAM, LOG_MAIN_CREATED, LOG_SPLASH_CLOSED,
                             LOG_STILL_OFFLINE, LOG_UNREACHABLE, OTHER_HOST, OTHER_SITE, PROGRAM,
                             REPORT_JS, WEB_APP, WEB_HOST, ProgramTestCase, harness, main)

ROOT = """<!doctype html><html><head><title>root</title><script>%s
report(Object.assign({page: 'root'}, marker()));
</script></head><body><h1>web app root</h1></body></html>""" % REPORT_JS

LOGIN = """<!doctype html><html><head><title>login</title><script>%(js)s
report(Object.assign({page: 'login', ready: document.readyState, history: history.length}, marker()));
</script></head><body><h1>web app login</h1>
<iframe src="/frame.html"></iframe>
<iframe src="%(other)s/frame.html"></iframe>
<img src="/slow.png" alt="slow">
</body></html>"""

FRAME = """<!doctype html><html><head><script>%s
report(Object.assign({page: 'frame', origin: location.origin}, marker()));
</script></head><body>frame</body></html>""" % REPORT_JS

# A 1x1 PNG.
PNG = bytes.fromhex('89504e470d0a1a0a0000000d4948445200000001000000010806000000'
                    '1f15c4890000000d49444154789c6360f8cfc0000003010100c9fe92ef'
                    '0000000049454e44ae426082')


LOG_SPLASH_LISTENS = r'\[DEBUG\]\[orlune_shell::bridge\] window splashscreen: listens to splash:status$'


class Startup(ProgramTestCase):

    def assert_local_screens_served(self, program):
        """The splash and the offline screen got every operation they asked for, and threw
        nothing: the access policy's grants for local pages are what those pages use."""
        self.assertEqual(program.matching(r'\] window \S+: \S+ not allowed to a \S+ page$'), [])
        self.assertEqual(program.matching(r'page error in window'), [])
        self.assertEqual(program.matching(r'Unhandled promise rejection'), [])

    def line_times(self, program, *patterns):
        times = []
        for pattern in patterns:
            found = program.matching_timed(pattern)
            self.assertEqual(len(found), 1, pattern)
            times.append(found[0][0])
        return times

    def test_web_app_down_at_start_shows_the_offline_screen_which_loads_the_root_once_it_is_up(self):
        self.web.stop()  # nothing listens on the web application's port
        program = self.start_program([PROGRAM])
        self.wait_for('the splash window', self.splash_windows, timeout=15, step=0.02)
        program.wait_line(r'\[INFO\]\[orlune_desktop_lib\] Starting orlune \(production\) -> %s$' % WEB_APP)
        program.wait_line(LOG_UNREACHABLE)
        program.wait_line(LOG_SPLASH_CLOSED)
        unreachable, created, closed = self.line_times(program, LOG_UNREACHABLE, LOG_MAIN_CREATED,
                                                       LOG_SPLASH_CLOSED)
        self.assertLess(unreachable, created)
        self.assertLess(created, closed)
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.assertEqual(len(self.wait_for('the main window', self.main_windows)), 1)
        time.sleep(2.5)  # the screen fades in; software rendering under load takes a moment
        self.display.screenshot(os.path.join(self.folder, 'offline.png'))

        # The web application comes up: the offline screen's next retry (they come every 7 s)
        # finds it and the main window loads the root, not the login page.
        offline_before = len(program.matching(LOG_STILL_OFFLINE))
        self.web = harness.WebApp(self.hosts, self.web_port)
        self.addCleanup(self.web.stop)
        self.web.add_page('/', ROOT, host=WEB_HOST)
        self.web.add_page('/login', '<p>login</p>', host=WEB_HOST)
        _, root = self.web.wait_report(lambda host, r: r.get('page') == 'root', timeout=40)
        # No click: a retry of its own found it, the first one to start after it came up (one
        # already under way as the listener opened may still have failed).
        self.assertLessEqual(len(program.matching(LOG_STILL_OFFLINE)) - offline_before, 1,
                             'the root loads at the next retry')
        self.assertEqual([r[1:] for r in self.web.requests_to(WEB_HOST) if r[2] != '/report'],
                         [('GET', '/')])
        self.assertTrue(root['desktop'])
        self.assertEqual(root['stored'], '1')
        self.assertEqual(self.opened(), [])
        self.assert_local_screens_served(program)
        time.sleep(0.5)
        self.display.screenshot(os.path.join(self.folder, 'root.png'))
        self.assertEqual(self.close_main_window(program), 0)

    def test_web_app_up_at_start_loads_login_with_the_marker_in_the_top_frame_only(self):
        self.web.add_page('/login', LOGIN % {'js': REPORT_JS, 'other': OTHER_SITE}, host=WEB_HOST)
        self.web.add_page('/frame.html', FRAME)
        # The page's image arrives once the splash listens to its status events and 3 s have
        # passed: the page has not finished loading until then, so the splash is still up.
        program = None

        def until_the_splash_listens():
            time.sleep(3.0)
            program.wait_line(LOG_SPLASH_LISTENS, timeout=60)
        self.web.add_page('/slow.png', PNG, host=WEB_HOST, content_type='image/png',
                          delay=until_the_splash_listens)
        program = self.start_program([PROGRAM])
        self.wait_for('the splash window', self.splash_windows, timeout=15, step=0.02)

        _, top = self.web.wait_report(lambda host, r: r.get('page') == 'login')
        self.assertTrue(self.splash_windows(), 'the splash stays while the page is still loading')
        self.assertEqual(top['ready'], 'loading', 'the marker is set before the page scripts run')
        # The view was made, and its connection opened, before the probe answered: nothing of
        # that is in the window's history.
        self.assertEqual(top['history'], 1)
        self.assertTrue(top['desktop'])
        self.assertEqual(top['stored'], '1')
        for origin_host in (WEB_HOST, OTHER_HOST):
            host, frame = self.web.wait_report(
                lambda host, r, h=origin_host: r.get('page') == 'frame' and host == h)
            self.assertFalse(frame['top'])
            self.assertFalse(frame['desktop'], 'no marker global in a %s iframe' % origin_host)
        _, other_frame = self.web.wait_report(lambda host, r: r.get('page') == 'frame' and host == OTHER_HOST)
        self.assertNotEqual(other_frame['stored'], '1', 'no marker in the storage of another origin')

        program.wait_line(LOG_SPLASH_CLOSED)
        (closed,) = self.line_times(program, LOG_SPLASH_CLOSED)
        self.assertGreater(closed - top['_received'], 1.5, 'the splash closes after the page has loaded')
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        requests = [r[1:] for r in self.web.requests_to(WEB_HOST) if r[2] != '/report']
        self.assertEqual(requests[0], ('GET', '/login'))
        self.assertNotIn(('GET', '/'), requests)
        self.assertEqual(program.matching(LOG_UNREACHABLE), [])
        self.assertEqual(self.opened(), [])
        self.assert_local_screens_served(program)
        time.sleep(1.5)
        self.display.screenshot(os.path.join(self.folder, 'login.png'))
        self.assertEqual(self.close_main_window(program), 0)

    def test_an_update_endpoint_that_is_not_https_stops_the_program_with_the_reason(self):
        program = self.start_program([INSECURE_PROGRAM])
        self.assertEqual(program.wait_exit(timeout=20), 101)
        lines = program.lines
        first = lines.index('the generated context failed during creation')
        self.assertEqual(lines[first + 1],
                         'The configured updater endpoint must use a secure protocol like `https`.')
        self.assertEqual(program.matching(r'Starting orlune'), [], 'the program went no further')

    def test_a_log_folder_that_cannot_be_made_stops_the_program_naming_it(self):
        # XDG_STATE_HOME is a regular file, so no log folder can be made below it.
        state = os.path.join(self.home, 'state-file')
        with open(state, 'w') as out:
            out.write('not a folder\n')
        env = self.environment()
        env['XDG_STATE_HOME'] = state
        program = self.start_program([PROGRAM], env)
        self.assertEqual(program.wait_exit(timeout=20), 101)
        folder = os.path.join(state, 'io.orlune.e2e.desktop', 'logs')
        program.wait_line(r'^error while running the orlune desktop application: '
                          r'could not create the log folder %s: \S' % re.escape(folder), timeout=1)
        self.assertEqual(program.matching(r'Starting orlune'), [], 'the program went no further')
        with open(state) as data:
            self.assertEqual(data.read(), 'not a folder\n')


if __name__ == '__main__':
    main()
