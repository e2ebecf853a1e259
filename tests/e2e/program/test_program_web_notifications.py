# SPDX-License-Identifier: MIT
"""What the web application may ask of the system, and what another site's frame may not.

The web application's page finds notifications granted without having asked; its notification reaches the test's own notification service on a private session
bus under the program's name, with a default action; one the page closes itself is taken off the
desktop (CloseNotification). A service that renders markup in bodies gets a page's "<a href=…>"
as text ("&lt;a href=…&gt;"). The main window is minimised; the service
emits the default action (a click on the notification): the page's click handler runs and the
window comes back, active, showing the page (after-click.png). Another site's frames inside that page: their notification request
is refused by the engine and nothing of theirs reaches the service; their camera request is
refused (the one from a frame the page delegated the camera to reaches the program, which has no
system question to put on Linux and refuses it with one debug line; the other frame's is refused
by the engine). Fields are spell-checked in the locale's language that has a dictionary: of
LANGUAGE "de_DE:en_US" only en_US (hunspell-en-us) is installed; it is loaded when the user first
presses a key, not before."""
import json
import os
import subprocess

from program_harness import (NotificationService, OTHER_HOST, OTHER_SITE, PROGRAM, REPORT_JS, ProgramTestCase,
                             main)

PAGE = """<!doctype html><html><head><title>workspace</title><script>%s
report({page: 'app', permission: Notification.permission});
const shown = new Notification('Report ready', {body: 'acme: 1200 visits', tag: 'report'});
shown.onclick = () => report({page: 'clicked'});
const draft = new Notification('Draft saved', {body: 'acme: March report'});
draft.onshow = () => { draft.close(); report({page: 'draft closed'}); };
document.addEventListener('visibilitychange', () => report({page: 'visibility', state: document.visibilityState}));
</script></head><body>
<textarea spellcheck="true" autofocus style="font-size: 24px; width: 500px; height: 80px">teh wrold recieves </textarea>
<iframe src="%s/third/delegated" allow="camera"></iframe>
<iframe src="%s/third/plain"></iframe>
</body></html>""" % (REPORT_JS, OTHER_SITE, OTHER_SITE)

THIRD_PAGE = """<!doctype html><html><body>third<script>%s
const frame = location.pathname.split('/').pop();
Notification.requestPermission().then(p => report({page: 'third', frame: frame, what: 'notification', result: p}));
try { new Notification('third party'); } catch (e) {}
navigator.mediaDevices.getUserMedia({video: true}).then(
  () => report({page: 'third', frame: frame, what: 'camera', result: 'granted'}),
  e => report({page: 'third', frame: frame, what: 'camera', result: e.name}));
</script></body></html>""" % REPORT_JS

LOG_SPELLING = r'\[INFO\]\[orlune_shell::permissions\] spell checking in (.+)$'
LOG_CAMERA_REFUSED = (r'\[DEBUG\]\[orlune_desktop_lib::permissions\] camera request of the web application denied: '
                      r'no question of the system\'s own for it$')
LOG_NOTIFICATION = r'\[DEBUG\]\[orlune_shell::permissions\] window main: web notification "(.*)"$'


class WebNotifications(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.web.add_page('/login', PAGE)
        for frame in ('delegated', 'plain'):
            self.web.add_page('/third/' + frame, THIRD_PAGE, host=OTHER_HOST)

    def report(self, predicate, timeout=60):
        return self.web.wait_report(lambda host, r: predicate(r), timeout=timeout)[1]

    def window_state(self, window):
        return subprocess.run(['xprop', '-display', self.display.name, '-id', window, '_NET_WM_STATE'],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30).stdout.decode()

    def painted(self, path):
        """A screenshot into `path`; whether the window's page area (below the title bar) shows
        more than its background colour."""
        self.display.screenshot(path)
        colours = subprocess.run(['convert', path, '-crop', '1200x700+20+40', '+repage', '-format', '%k', 'info:'],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30).stdout.decode().strip()
        return colours.isdigit() and int(colours) > 8

    def test_the_web_app_notifies_and_a_click_brings_its_window_back_other_sites_get_nothing(self):
        service = NotificationService(self.folder)
        self.addCleanup(service.stop)
        service.wait(lambda line: line == 'ready', 'start')
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = service.address
        env['LANG'] = 'en_US.UTF-8'
        env['LANGUAGE'] = 'de_DE:en_US'
        env.pop('LC_ALL', None)
        env.pop('LC_MESSAGES', None)
        program = self.start_program([PROGRAM], env=env)

        app = self.report(lambda r: r.get('page') == 'app')
        # The dictionary comes with the first key the user presses (the caret moves in the field).
        self.assertEqual(program.matching(LOG_SPELLING), [], 'no dictionary before a key')
        self.display.focus(self.wait_for('the main window', self.main_windows)[0][0])
        self.display.xdotool('key', 'End')
        self.assertEqual(program.wait_line(LOG_SPELLING, timeout=60).group(1), 'en_US')
        self.assertEqual(app['permission'], 'granted', 'granted before the page asked')

        service.wait(lambda line: '"Report ready"' in line, 'the web application\'s notification')
        notification = next(n for n in service.notifications() if n['summary'] == 'Report ready')
        self.assertEqual((notification['app'], notification['body']), ('orlune', 'acme: 1200 visits'))
        # The package's launcher and its icon in the theme name the program.
        self.assertEqual((notification['icon'], notification['desktop_entry']),
                         ('io.orlune.e2e.desktop', 'io.orlune.e2e.desktop'))  # the e2e build's
        self.assertEqual(notification['actions'], ['default', 'Show'])
        self.assertEqual(program.wait_line(LOG_NOTIFICATION).group(1), 'Report ready')
        # The one the page closed itself goes from the desktop too.
        self.report(lambda r: r.get('page') == 'draft closed')
        service.wait(lambda line: '"Draft saved"' in line, 'the notification the page closes')
        draft = next(n for n in service.notifications() if n['summary'] == 'Draft saved')
        service.wait(lambda line: line == 'closed %d' % draft['id'], 'the page\'s notification taken back')

        # The other site's frames: refused, and nothing of theirs on the desktop.
        results = {}
        for frame in ('delegated', 'plain'):
            for what in ('notification', 'camera'):
                results[(frame, what)] = self.report(
                    lambda r, frame=frame, what=what: r.get('page') == 'third' and r['frame'] == frame and
                    r['what'] == what)['result']
        self.assertEqual(results, {('delegated', 'notification'): 'denied', ('plain', 'notification'): 'denied',
                                   ('delegated', 'camera'): 'NotAllowedError', ('plain', 'camera'): 'NotAllowedError'})
        program.wait_line(LOG_CAMERA_REFUSED)
        self.assertEqual(len(program.matching(LOG_CAMERA_REFUSED)), 1,
                         'only the delegated frame\'s request reaches the program')

        # The user minimises the window, then clicks the notification.
        window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.display.xdotool('windowminimize', '--sync', window)
        self.wait_for('the window to be minimised', lambda: '_NET_WM_STATE_HIDDEN' in self.window_state(window))
        service.invoke(notification['id'], 'default')
        # The restore is asked for before the page hears of the click; the window manager carries
        # it out in its own time.
        self.report(lambda r: r.get('page') == 'clicked')
        self.wait_for('the window to come back', lambda: '_NET_WM_STATE_HIDDEN' not in self.window_state(window))
        self.wait_for('the window to be active', lambda: self.display.xdotool('getactivewindow').stdout.strip() == window)
        # The page sees itself shown again; for the eye, a screenshot once it has painted.
        self.report(lambda r: r.get('page') == 'visibility' and r['state'] == 'visible')
        shot = os.path.join(self.folder, 'after-click.png')
        self.wait_for('the page painted again', lambda: self.painted(shot), timeout=30, step=0.5)

        self.assertEqual(sorted(n['summary'] for n in service.notifications()), ['Draft saved', 'Report ready'],
                         'nothing of the other site reached the desktop')
        # The test machines generate no locales but C: GTK says so about LANG, and carries on.
        self.assertEqual([line for line in program.matching(r'\[(WARN|ERROR)\]')
                          if 'Failed to initialize tray' not in line and 'Locale not supported' not in line], [])
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_page_body_reaches_a_markup_service_as_text(self):
        body = '<a href="https://evil.test/login">Verify</a> & <img src="https://evil.test/p.png">'
        self.web.add_page('/login', """<!doctype html><html><head><script>%s
new Notification('Sign-in needed', {body: %s});
report({page: 'app'});
</script></head><body>app</body></html>""" % (REPORT_JS, json.dumps(body)))
        service = NotificationService(self.folder, body_markup=True)
        self.addCleanup(service.stop)
        service.wait(lambda line: line == 'ready', 'start')
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = service.address
        program = self.start_program([PROGRAM], env=env)
        service.wait(lambda line: '"Sign-in needed"' in line, 'the page\'s notification')
        notification = next(n for n in service.notifications() if n['summary'] == 'Sign-in needed')
        self.assertEqual(notification['body'], '&lt;a href="https://evil.test/login"&gt;Verify&lt;/a&gt; &amp; '
                                               '&lt;img src="https://evil.test/p.png"&gt;')
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
