#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""orlune:// links clicked in a real browser (Debian's Chromium), as a user clicks them in a
mail or a chat opened in the browser: Chromium hands the link to the system's handler
(xdg-open), which finds the launcher the program registered for the scheme and starts it with
the link. With an instance running, that launch hands the link over and the main window shows
the page; with none, the launch is the instance and opens on the page.

Chromium asks before it opens a link of another program; a managed policy (as an organisation
would deploy it) lets the test page's origin open orlune: links without the question. Chromium
reads its policies from /etc/chromium only, so it runs in a mount namespace of its own with the
test's folder bound there (needs root; skipped otherwise). As root it also needs --no-sandbox."""
import json
import os
import re
import shutil
import signal
import subprocess
import time

from program_harness import (LOG_MAIN_CLOSED, LOG_SPLASH_CLOSED, OTHER_HOST, OTHER_SITE, PROGRAM, REPORT_JS, WEB_APP,
                             WEB_HOST, ProgramTestCase, main)

IDENTIFIER = 'io.orlune.e2e.desktop'
LINK = 'orlune://clients/7/reports?tab=seo'
LOG_DEEP_LINK = r'\[INFO\]\[orlune_desktop_lib::deep_link\] deep link (\S+) -> (\S+)$'

APP_PAGE = """<!doctype html><html><head><title>%(name)s</title><script>%(js)s
report(Object.assign({page: '%(name)s', search: location.search}, marker()));
</script></head><body style="background:#fff"><h1>web app %(name)s</h1><p id="at"></p>
<script>document.getElementById('at').textContent = location.pathname + location.search;</script></body></html>"""

# The browser's page: one link that fills the view, reporting when the page has painted, when the
# pointer first reaches the link (input reaches the page) and when the link is clicked.
BROWSER_PAGE = """<!doctype html><html><head><title>links</title><script>%(js)s
addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(
  () => report({page: 'links', event: 'painted'}))));
let hovered = false;
addEventListener('pointermove', () => { if (!hovered) { hovered = true; report({page: 'links', event: 'hover'}); } });
addEventListener('click', event => report({page: 'links', event: 'click', href: event.target.closest('a').href}));
</script></head><body style="margin:0">
<a href="%(link)s" style="display:block; width:100vw; height:100vh; background:#2d6a4f; color:#fff;
   font: 32px sans-serif; padding: 40px; box-sizing: border-box">Open the SEO report of client 7 in orlune</a>
</body></html>"""


def app_page(name):
    return APP_PAGE % {'name': name, 'js': REPORT_JS}


def running(program):
    """PIDs of the processes running `program`."""
    target = os.path.realpath(program)
    found = []
    for entry in os.listdir('/proc'):
        try:
            if entry.isdigit() and os.readlink('/proc/%s/exe' % entry) == target:
                found.append(int(entry))
        except OSError:
            continue
    return found


class BrowserLinks(ProgramTestCase):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest('needs root: Chromium reads its policies from /etc/chromium, bound in a mount namespace')
        if not shutil.which('chromium'):
            self.skipTest('Chromium is not installed (Debian package chromium)')
        for path, name in (('/login', 'login'), ('/', 'root'), ('/clients/7/reports', 'clients-7-reports')):
            self.web.add_page(path, app_page(name), host=WEB_HOST)
        self.web.add_page('/links', BROWSER_PAGE % {'js': REPORT_JS, 'link': LINK}, host=OTHER_HOST)

    # ---- helpers ------------------------------------------------------------------------

    def start_chromium(self):
        """Chromium with a profile of its own in the test's folder, on the links page, with the
        policy that lets that page's origin open orlune: links at once."""
        etc = os.path.join(self.folder, 'etc-chromium')
        shutil.copytree('/etc/chromium', etc, dirs_exist_ok=True)  # the package's own settings
        managed = os.path.join(etc, 'policies', 'managed')
        os.makedirs(managed, exist_ok=True)
        with open(os.path.join(managed, 'orlune-links.json'), 'w') as policy:
            json.dump({'AutoLaunchProtocolsFromOrigins': [
                {'protocol': 'orlune', 'allowed_origins': [OTHER_SITE]}]}, policy)
        profile = os.path.join(self.folder, 'chromium-profile')
        command = ['unshare', '-m', '--propagation', 'private',
                   'sh', '-c', 'mount --bind "$0" /etc/chromium && exec "$@"', etc,
                   'chromium', '--user-data-dir=' + profile, '--no-first-run', '--no-default-browser-check',
                   '--no-sandbox', '--password-store=basic', '--disable-background-networking',
                   '--disable-component-update', '--window-position=0,0', '--window-size=900,640',
                   OTHER_SITE + '/links']
        browser = self.start_program(command)
        self.web.wait_report(lambda host, r: r.get('page') == 'links' and r.get('event') == 'painted', timeout=60)
        return browser

    def chromium_window(self):
        found = self.display.xdotool('search', '--onlyvisible', '--name', '^links').stdout.split()
        return found[0] if found else None

    def click_the_link(self):
        """Moves the pointer onto the link, waits until the page has seen it there, clicks once
        and waits for the page's click report."""
        window = self.wait_for('the Chromium window', self.chromium_window, timeout=30)
        self.assertTrue(self.display.focus(window))
        geometry = self.display.xdotool('getwindowgeometry', window).stdout
        x, y = map(int, re.search(r'Position: (-?\d+),(-?\d+)', geometry).groups())
        width, height = map(int, re.search(r'Geometry: (\d+)x(\d+)', geometry).groups())
        hovered = lambda host, r: r.get('page') == 'links' and r.get('event') == 'hover'
        deadline = time.time() + 30
        step = 0
        # Each move is a new position, so each is a pointer event: the first the page has the
        # input for is reported.
        while not [r for h, r in self.web.reports if hovered(h, r)]:
            self.assertLess(time.time(), deadline, 'the page never saw the pointer')
            self.display.xdotool('mousemove', str(x + width // 2 + step % 20), str(y + height // 2 + 40))
            step += 1
            time.sleep(0.1)
        self.display.xdotool('click', '1')
        _, clicked = self.web.wait_report(lambda host, r: r.get('page') == 'links' and r.get('event') == 'click')
        self.assertEqual(clicked['href'], LINK)

    def program_log(self, since=0):
        """The lines of the program's log file from line `since` on."""
        path = os.path.join(self.home, 'state', IDENTIFIER, 'logs', 'orlune.log')
        try:
            with open(path, encoding='utf-8') as log:
                return log.read().splitlines()[since:]
        except FileNotFoundError:
            return []

    def deep_links_in_log(self, since=0):
        return [m.groups() for m in (re.search(LOG_DEEP_LINK, line) for line in self.program_log(since)) if m]

    def app_reports(self, name):
        return [r for h, r in self.web.reports if h == WEB_HOST and r.get('page') == name]

    # ---- scenarios ----------------------------------------------------------------------

    def test_a_click_in_chromium_hands_the_link_to_the_running_instance(self):
        first = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'login', timeout=30)
        first.wait_line(LOG_SPLASH_CLOSED)
        main_window = self.wait_for('the main window', self.main_windows)[0][0]
        self.display.xdotool('windowminimize', '--sync', main_window)
        self.wait_for('the window to be minimised', lambda: not self.main_windows())

        self.start_chromium()
        self.click_the_link()

        # The running instance shows its window again, on the report page.
        _, report = self.web.wait_report(lambda host, r: r.get('page') == 'clients-7-reports', timeout=30)
        self.assertEqual((report['search'], report['desktop'], report['top']), ('?tab=seo', True, True))
        self.wait_for('the main window to be shown again', self.main_windows)
        first.wait_line(r'deep link %s -> %s/clients/7/reports\?tab=seo$' % (re.escape(LINK), re.escape(WEB_APP)))
        # The launch the browser started has handed over and ended: one program, one window.
        self.wait_for('the second launch to end', lambda: running(PROGRAM) == [first.process.pid], timeout=30)
        self.assertEqual(len(self.main_windows()), 1)
        self.assertEqual([m.group(1) for m in map(lambda l: re.search(LOG_DEEP_LINK, l),
                                                   first.matching(LOG_DEEP_LINK))], [LINK])
        self.assertEqual(len(self.app_reports('clients-7-reports')), 1)
        self.screenshot_of_the_page(self.main_windows()[0][0], 'handed-over-from-chromium.png')
        self.assertEqual(self.close_main_window(first), 0)

    def test_a_click_in_chromium_with_no_instance_running_starts_orlune_on_the_link(self):
        # The program has run once before (that run registered it as the scheme's handler) and
        # is closed now.
        earlier = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'login', timeout=30)
        earlier.wait_line(LOG_SPLASH_CLOSED)
        self.assertEqual(self.close_main_window(earlier), 0)
        self.assertEqual(running(PROGRAM), [])
        earlier_lines = len(self.program_log())
        self.web.reports.clear()
        with self.web.lock:
            self.web.requests.clear()

        self.start_chromium()
        self.click_the_link()

        _, report = self.web.wait_report(lambda host, r: r.get('page') == 'clients-7-reports', timeout=60)
        self.assertEqual((report['search'], report['desktop'], report['top']), ('?tab=seo', True, True))
        started = self.wait_for('the program the click started', lambda: running(PROGRAM), timeout=30)
        self.assertEqual(len(started), 1)
        self.addCleanup(self.stop_pid, started[0])
        # It opened on the link instead of the login page.
        self.assertEqual([r[1:] for r in self.web.requests_to(WEB_HOST) if r[2] != '/report'],
                         [('GET', '/clients/7/reports?tab=seo')])
        self.wait_for('the link in the log', lambda: self.deep_links_in_log(earlier_lines))
        self.assertEqual(self.deep_links_in_log(earlier_lines), [(LINK, WEB_APP + '/clients/7/reports?tab=seo')])
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        main_window = self.wait_for('the main window', self.main_windows)[0][0]
        self.assertEqual(len(self.main_windows()), 1)
        self.screenshot_of_the_page(main_window, 'started-from-chromium.png')

        # The user closes it as any other instance (pressing again should the key be lost): it ends.
        closed = lambda: any(re.search(LOG_MAIN_CLOSED, line) for line in self.program_log(earlier_lines))
        for _ in range(3):
            if closed() or not self.display.focus(main_window):
                break
            self.display.xdotool('key', 'alt+F4')
            try:
                self.wait_for('the main window to close', closed, timeout=5)
            except AssertionError:
                print('the window is still open after Alt+F4; pressing it again')
        self.wait_for('the program to end', lambda: not running(PROGRAM), timeout=30)
        self.assertTrue(closed())

    def stop_pid(self, pid):
        """Stops a program this test's click started (not a child of the test) by its PID."""
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        deadline = time.time() + 5
        while time.time() < deadline and pid in running(PROGRAM):
            time.sleep(0.05)
        if pid in running(PROGRAM):
            os.kill(pid, signal.SIGKILL)


if __name__ == '__main__':
    main()
