# SPDX-License-Identifier: MIT
"""The main window's navigation policy, driven by the user's clicks on the web application's
page: the web application's own host, however its address is written, and "localhost" and
"127.0.0.1" on any port load in place; another host, "mailto:" and "tel:" go to the system's
handler (the opener capture) and the window keeps its page, also when a page script or a server
redirect leads there; a server redirect of the web application to another host is handed over
and nothing of that host is shown."""
import os
import re
import urllib.parse

from program_harness import (OTHER_HOST, OTHER_SITE, PROGRAM, REPORT_JS, WEB_APP, WEB_HOST, WEB_PORT,
                             ProgramTestCase, main)

LINKS = [
    # id, address as the page writes it
    ('case', 'HTTP://0X7F.0.0.3:%d/case-host' % WEB_PORT),  # 127.0.0.3, written in other letters
    ('other', OTHER_SITE + '/outside-link'),
    ('mail', 'mailto:someone@example.invalid?subject=Hi%20there'),
    ('tel', 'tel:+15550100'),
    ('localhost', 'http://localhost:%d/via-localhost' % WEB_PORT),
    ('loopback', 'http://127.0.0.1:%d/via-loopback' % WEB_PORT),
    ('redirect', WEB_APP + '/redirect?to=' + urllib.parse.quote(OTHER_SITE + '/redirected', safe='')),
    # addresses the web view cannot show, reached without a link: a script and a server redirect
    ('script-mail', "javascript:location.href='mailto:script@example.invalid'"),
    ('redirect-tel', WEB_APP + '/redirect?to=' + urllib.parse.quote('tel:+15550101', safe='')),
]
ROW = 70  # each link is a 400 x 60 box, one per row

PAGE = """<!doctype html><html><head><title>nav</title><style>
body { margin: 0; font: 16px sans-serif; }
a { position: absolute; left: 0; width: 400px; height: 60px; display: block; background: #dde; }
#ping { position: absolute; left: 450px; top: 0; width: 200px; height: 60px; background: #ded; }
</style><script>%s
// Each document is told apart; a click on #ping makes it report again (a later event of its own).
const instance = Math.random();
let pings = 0;
addEventListener('click', (e) => {
  if (e.target.id === 'ping') report({page: 'ping', instance: instance, n: ++pings});
});
// Once the links are laid out and painted (the script runs before the body exists): a click
// may follow the report at once.
addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>
  report(Object.assign({page: 'nav', host: location.host, instance: instance}, marker())))));
</script></head><body><div id="ping">ping</div>%s</body></html>""" % (REPORT_JS, ''.join(
    ('<a id="%s" style="top:%dpx" href="#" onclick="%s; return false">%s</a>'
     % (name, i * ROW, href[len('javascript:'):], name) if href.startswith('javascript:') else
     '<a id="%s" style="top:%dpx" href="%s">%s</a>' % (name, i * ROW, href.replace('&', '&amp;'), name))
    for i, (name, href) in enumerate(LINKS)))


class Navigation(ProgramTestCase):

    hosts = (WEB_HOST, OTHER_HOST, '127.0.0.1')

    def nav_reports(self):
        with self.web.lock:
            return [(host, r) for host, r in self.web.reports if r.get('page') == 'nav']

    def ping(self):
        """Clicks the page's #ping and returns its report: from the document shown now, sent after
        anything earlier clicks made that page do."""
        with self.web.lock:
            before = len([1 for _, r in self.web.reports if r.get('page') == 'ping'])
        self.display.xdotool('mousemove', '--window', self.window, '550', '30', 'click', '1')
        self.wait_for('the page to answer the ping', lambda: len(
            [1 for _, r in self.web.reports if r.get('page') == 'ping']) > before)
        with self.web.lock:
            return [r for _, r in self.web.reports if r.get('page') == 'ping'][-1]

    def click(self, name):
        row = [n for n, _ in LINKS].index(name)
        self.display.xdotool('mousemove', '--window', self.window, '200', str(row * ROW + 30), 'click', '1')

    def click_and_expect_load(self, name, host, path):
        before = len(self.nav_reports())
        self.click(name)
        self.wait_for('%s to load in place' % path, lambda: len(self.nav_reports()) > before)
        served_by, report = self.nav_reports()[-1]
        self.assertEqual((served_by, report['path']), (host, path))
        self.assertTrue(report['desktop'], 'a page loaded in place is a top-frame document')

    def click_and_expect_opened(self, name, predicate):
        before = len(self.nav_reports())
        self.click(name)
        url = self.wait_opened(predicate)
        shown = self.ping()
        self.assertEqual(len(self.nav_reports()), before, 'the main window kept its page')
        self.assertEqual(shown['instance'], self.nav_reports()[-1][1]['instance'], 'the same document')
        self.assertEqual(len(self.main_windows()), 1)
        return url

    def test_the_web_app_stays_in_place_and_everything_else_goes_to_the_system(self):
        for path in ('/login', '/case-host', '/via-localhost', '/via-loopback'):
            self.web.add_page(path, PAGE)
        for path in ('/outside-link', '/redirected'):  # would report if ever shown
            self.web.add_page(path, PAGE, host=OTHER_HOST)
        program = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'nav' and r['path'] == '/login')
        self.window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.display.xdotool('windowactivate', '--sync', self.window)

        self.click_and_expect_load('case', WEB_HOST, '/case-host')
        self.click_and_expect_opened('other', lambda url: url == OTHER_SITE + '/outside-link')
        self.click_and_expect_opened('mail', lambda url: url == 'mailto:someone@example.invalid?subject=Hi%20there')
        self.click_and_expect_opened('tel', lambda url: url == 'tel:+15550100')
        self.click_and_expect_load('localhost', '127.0.0.1', '/via-localhost')
        self.click_and_expect_load('loopback', '127.0.0.1', '/via-loopback')
        self.click_and_expect_opened('redirect', lambda url: url == OTHER_SITE + '/redirected')
        self.click_and_expect_opened('script-mail', lambda url: url == 'mailto:script@example.invalid')
        self.click_and_expect_opened('redirect-tel', lambda url: url == 'tel:+15550101')
        self.display.screenshot(os.path.join(self.folder, 'after.png'))

        self.assertEqual(self.opened(), [OTHER_SITE + '/outside-link',
                                         'mailto:someone@example.invalid?subject=Hi%20there',
                                         'tel:+15550100', OTHER_SITE + '/redirected',
                                         'mailto:script@example.invalid', 'tel:+15550101'])
        # A link click is decided before any request. A server redirect of the top frame is
        # decided when the redirected response arrives (the Linux shell cannot tell a top-frame
        # redirect from a sub-frame one earlier), so the engine has asked the other site once;
        # nothing of it is shown.
        self.assertEqual(self.web.requests_to(OTHER_HOST), [(OTHER_HOST, 'GET', '/redirected')])
        self.assertEqual([host for host, _ in self.nav_reports() if host == OTHER_HOST], [])
        self.assertIn((WEB_HOST, 'GET', '/redirect?to=' + urllib.parse.quote(OTHER_SITE + '/redirected', safe='')),
                      self.web.requests)
        for refused in (OTHER_SITE + '/outside-link', 'mailto:', 'tel:', OTHER_SITE + '/redirected'):
            self.assertTrue(program.matching(r'window main: (navigation to|top-level response from) %s.* refused' % refused.replace('+', r'\+')),
                            refused)
        self.assertEqual(program.matching(r'Failed to open external URL'), [])
        self.assertEqual(program.matching(r'window main: loading .* failed'), [], 'no error page')
        self.assertEqual(self.close_main_window(program), 0)

    def test_an_address_the_system_cannot_open_gives_one_warning_and_the_page_stays(self):
        self._install_opener_capture(schemes=('http', 'https', 'mailto'))  # nothing opens tel:
        self.web.add_page('/login', PAGE)
        program = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'nav' and r['path'] == '/login')
        self.window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.display.xdotool('windowactivate', '--sync', self.window)

        before = len(self.nav_reports())
        self.click('tel')
        program.wait_line(r'\[WARN\]\[orlune_desktop_lib::navigation\] Failed to open external URL tel:\+15550100: ')
        shown = self.ping()  # later than anything the click made the page or the program do
        self.assertEqual(shown['instance'], self.nav_reports()[-1][1]['instance'], 'the same document')
        self.assertEqual(len(program.matching(r'Failed to open external URL')), 1)
        self.assertEqual(len(self.nav_reports()), before, 'the main window kept its page')
        self.assertEqual(program.matching(r'window main: loading .* failed'), [], 'no error page')
        self.assertEqual(self.opened(), [])
        self.assertEqual(self.close_main_window(program), 0)


# A hostile page: links to schemes that start programs, open shares or run diagnostics. The
# system's handler (the capture) is registered for every one of them, so an address handed
# over would show in the capture.
DANGEROUS = [
    ('search', 'search-ms:query=invoice&crumb=location:%5C%5C127.0.0.4%5Cshare'),
    ('msdt', 'ms-msdt:/id%20PCWDiagnostic'),
    ('officecmd', 'ms-officecmd:eyJ9'),
    ('settings', 'ms-settings:privacy'),
    ('shell', 'shell:startup'),
    ('smb', 'smb://127.0.0.4/share/run.desktop'),
    ('sftp', 'sftp://127.0.0.4/home'),
    ('ftp', 'ftp://127.0.0.4/pub'),
    ('ghelp', 'ghelp:gnome-terminal'),
    ('help', 'help:gnome-help'),
    ('unlisted', 'chatapp://join/1'),
]
ALLOWED = [
    ('meeting', 'zoommtg://meet.example.invalid/join?confno=123'),
    ('mail-attach', 'mailto:team@example.invalid?attach=/etc/passwd&subject=Hi&body=x'),
]
FLOOD = 10
ATTACK_PAGE = """<!doctype html><html><head><title>attack</title><style>
body { margin: 0; font: 16px sans-serif; }
a { position: absolute; width: 190px; height: 50px; display: block; background: #edd; }
#ping { position: absolute; left: 1000px; top: 0; width: 200px; height: 60px; background: #ded; }
</style><script>%s
const instance = Math.random();
let pings = 0;
addEventListener('click', (e) => {
  if (e.target.id === 'ping') report({page: 'ping', instance: instance, n: ++pings});
});
// Without any gesture: new windows, mail and a meeting link, then a chain of top-level
// navigations to another host.
function attack() {
  for (let i = 0; i < 20; ++i) window.open('%s/popup' + i);
  location.href = 'mailto:flood@example.invalid';
  setTimeout(() => { location.href = 'zoommtg://meet.example.invalid/join?confno=9'; }, 200);
  let n = 0;
  const next = () => { if (n < %d) { location.href = '%s/flood' + (n++); setTimeout(next, 400); }
                       else report({page: 'flooded', instance: instance}); };
  setTimeout(next, 600);
}
// The test starts the attack by serving /go: from a timer, with no user activation.
const poll = setInterval(() => fetch('/go').then((r) => r.ok ? r.text() : '').then((t) => {
  if (t === 'attack') { clearInterval(poll); attack(); }
}), 100);
addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>
  report(Object.assign({page: 'attack', instance: instance}, marker())))));
</script></head><body><div id="ping">ping</div>%s</body></html>""" % (
    REPORT_JS, OTHER_SITE, FLOOD, OTHER_SITE, ''.join(
        '<a id="%s" style="left:%dpx;top:%dpx" href="%s">%s</a>' % (name, (i % 5) * 200, 70 + (i // 5) * 60,
                                                                    href.replace('&', '&amp;'), name)
        for i, (name, href) in enumerate(DANGEROUS + ALLOWED)))


class HostilePage(ProgramTestCase):

    hosts = (WEB_HOST, OTHER_HOST, '127.0.0.1')

    def reports(self, page):
        with self.web.lock:
            return [r for _, r in self.web.reports if r.get('page') == page]

    def click(self, name):
        i = [n for n, _ in DANGEROUS + ALLOWED].index(name)
        self.display.xdotool('mousemove', '--window', self.window, str((i % 5) * 200 + 95),
                             str(70 + (i // 5) * 60 + 25), 'click', '1')

    def ping(self):
        before = len(self.reports('ping'))
        self.display.xdotool('mousemove', '--window', self.window, '1100', '30', 'click', '1')
        self.wait_for('the page to answer the ping', lambda: len(self.reports('ping')) > before)
        return self.reports('ping')[-1]

    def test_clicks_on_dangerous_schemes_and_a_gestureless_flood_reach_no_handler(self):
        self._install_opener_capture(schemes=('http', 'https', 'mailto', 'tel', 'zoommtg', 'search-ms', 'ms-msdt',
                                              'ms-officecmd', 'ms-settings', 'shell', 'smb', 'sftp', 'ftp',
                                              'ghelp', 'help', 'chatapp'))
        self.web.add_page('/login', ATTACK_PAGE)
        for path in ['/popup%d' % i for i in range(20)] + ['/flood%d' % i for i in range(FLOOD)]:
            self.web.add_page(path, PAGE, host=OTHER_HOST)
        program = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'attack')
        self.window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.display.xdotool('windowactivate', '--sync', self.window)
        first = self.reports('attack')[-1]['instance']

        for name, href in DANGEROUS:
            self.click(name)
        self.click('meeting')  # a listed scheme: the capture shows the clicks have been handled
        self.wait_opened(lambda url: url.startswith('zoommtg:'))
        self.click('mail-attach')
        self.assertEqual(self.wait_opened(lambda url: url.startswith('mailto:')),
                         'mailto:team@example.invalid?subject=Hi&body=x')
        self.assertEqual(self.ping()['instance'], first, 'the page stayed')
        self.assertEqual(self.opened(), [ALLOWED[0][1], 'mailto:team@example.invalid?subject=Hi&body=x'])
        for name, href in DANGEROUS:
            self.assertEqual(len(program.matching(r'\[DEBUG\].* %s not handed to the system: ' % re.escape(href))),
                             1, href)

        # The page's script, with no gesture: nothing but a few web addresses a minute leave.
        flood_opens = lambda: [u for u in self.opened() if u.startswith(OTHER_SITE + '/flood')]
        flood_refused = lambda: program.matching(r'%s/flood\d+ not handed to the system: too many opens' % re.escape(OTHER_SITE))
        self.display.xdotool('mousemove', '--window', self.window, '1100', '300')  # no click
        self.run_js_attack()
        self.wait_for('the flood to be decided', lambda: len(flood_opens()) + len(flood_refused()) >= 4)
        self.wait_for('the page to finish its flood', lambda: self.reports('flooded'))
        self.assertEqual(self.ping()['instance'], first, 'the page stayed')
        self.assertEqual(len(flood_opens()), 3, self.opened())
        self.assertEqual([u for u in self.opened() if '/popup' in u or 'flood@' in u or 'confno=9' in u], [])
        # (The engine's own popup blocker stops gestureless window.open before the shell hears of it.)
        self.assertEqual([r for r in self.web.requests_to(OTHER_HOST) if '/popup' in r[2]], [])
        self.assertEqual(program.matching(r'Failed to open external URL'), [])
        self.display.screenshot(os.path.join(self.folder, 'after.png'))
        self.assertEqual(self.close_main_window(program), 0)

    def run_js_attack(self):
        """Starts the page's attack with no user gesture: the page polls for it."""
        self.web.add_page('/go', 'attack', content_type='text/plain')


if __name__ == '__main__':
    main()
