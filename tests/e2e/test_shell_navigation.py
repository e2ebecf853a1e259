# SPDX-License-Identifier: MIT
"""Top-level navigations reach the window's navigation handler and sub-frame ones never do: an
iframe from another loopback host loads and navigates in place; a link click in the top frame to
that host is handed to the default handler without any request to it; a server redirect and a
script navigation of the top frame to it are handed over at the response; new-window requests
(target=_blank, window.open, modified clicks) open externally and never create a web view."""
import os
import time

import harness

APP = os.environ.get('ORLUNE_SHELL_TEST_APP', 'shell_test_app')

PAGE = """<!doctype html><html><head><title>nav</title><style>
body { margin: 0; font: 14px sans-serif; }
.box { position: absolute; left: 0; width: 200px; height: 60px; display: block; background: #ddd; }
iframe { position: absolute; left: 300px; top: 0; width: 300px; height: 300px; border: 0; }
</style></head><body>
<a class="box" id="out" style="top:0" href="%(other)s/outside-link" onclick="event.stopPropagation()">out</a>
<a class="box" id="blank" style="top:70px" href="%(other)s/blank-link" target="_blank">blank</a>
<a class="box" id="redir" style="top:140px" href="/redirect?to=%(other_q)s%%2Fredirected">redirect</a>
<button class="box" id="script" style="top:210px" onclick="location.href='%(other)s/script-nav'">script</button>
<button class="box" id="winopen" style="top:280px" onclick="window.open('%(other)s/popup')">open</button>
<a class="box" id="mail" style="top:350px" href="mailto:someone@example.invalid?subject=Hi%%20there">mail</a>
<a class="box" id="plain" style="top:420px" href="%(other)s/modified-link">modified</a>
<form method="post" action="%(other)s/form-post"><input type="hidden" name="a" value="1">
<button class="box" id="post" style="top:490px" type="submit">post</button></form>
<button class="box" id="navcall" style="top:560px"
  onclick="window.__ORLUNE_BRIDGE__.invoke('test.navigate', {url: '%(other)s/navigate-call'})">navigate</button>
<iframe src="%(other)s/inner.html"></iframe>
<script>fetch('/report', {method: 'POST', body: JSON.stringify({page: 'nav', n: performance.now()})});</script>
</body></html>"""

INNER = """<!doctype html><html><body style="margin:0">
<a href="/inner2.html" style="display:block;width:300px;height:300px;background:#cfc">inner link</a>
<script>fetch('/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify({page: 'inner'})});</script>
</body></html>"""

INNER2 = """<!doctype html><html><body>inner two
<script>fetch('/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify({page: 'inner2'})});</script>
</body></html>"""


class Navigation(harness.ShellTestCase):

    def click(self, window, x, y, *modifiers):
        if modifiers:
            self.display.xdotool('keydown', *modifiers)
        self.display.xdotool('mousemove', '--window', window, str(x), str(y), 'click', '1')
        if modifiers:
            self.display.xdotool('keyup', *modifiers)

    def test_top_level_navigations_are_decided_and_sub_frames_are_not(self):
        other = self.web.url('', host='127.0.0.4')
        self.web.add_page('/', PAGE % {'other': other, 'other_q': other.replace(':', '%3A').replace('/', '%2F')},
                          host='127.0.0.3')
        self.web.add_page('/inner.html', INNER, host='127.0.0.4')
        self.web.add_page('/inner2.html', INNER2, host='127.0.0.4')
        for path in ('/form-post', '/navigate-call', '/outside-link', '/blank-link', '/redirected', '/script-nav', '/popup', '/modified-link'):
            self.web.add_page(path, '<p>other host %s</p>' % path, host='127.0.0.4')
        program = self.start_program([APP, '--url', self.web.url('/'), '--web-host', '127.0.0.3'])
        program.wait_line(r'^E2E page-load finished http://127\.0\.0\.3:\d+/$')
        self.web.wait_report(lambda host, r: r.get('page') == 'inner')
        self.assertEqual(self.opened(), [], 'an iframe from another host loads in place')
        self.assertEqual(program.matching(r'navigation .*127\.0\.0\.4'), [],
                         'sub-frame loads never reach the navigation handler')
        window = self.display.xdotool('search', '--sync', '--name', '^shell test$').stdout.split()[0]
        time.sleep(0.5)

        # A link click in the top frame: handed over before any request.
        self.click(window, 100, 30)
        self.wait_opened(lambda url: url == other + '/outside-link')
        self.assertEqual(program.matching(r'page-load started .*outside-link'), [], 'nothing started loading')
        program.wait_line(r'^E2E navigation refused http://127\.0\.0\.4:\d+/outside-link$')
        time.sleep(0.5)
        self.assertNotIn('/outside-link', [r[2] for r in self.web.requests_to('127.0.0.4')])

        # A link inside the iframe navigates the iframe, without the handler.
        self.click(window, 450, 150)
        self.web.wait_report(lambda host, r: r.get('page') == 'inner2')
        self.assertEqual(program.matching(r'navigation .*inner2'), [])

        # target=_blank and window.open: opened externally, no new window.
        self.click(window, 100, 100)
        self.wait_opened(lambda url: url == other + '/blank-link')
        self.click(window, 100, 310)
        self.wait_opened(lambda url: url == other + '/popup')
        # A Ctrl-click asks for a new window too.
        self.click(window, 100, 450, 'ctrl')
        self.wait_opened(lambda url: url == other + '/modified-link')
        self.assertNotIn('/modified-link', [r[2] for r in self.web.requests_to('127.0.0.4')])
        # So does a middle click.
        self.display.xdotool('mousemove', '--window', window, '100', '30', 'click', '2')
        deadline = time.time() + 15
        while time.time() < deadline and self.opened().count(other + '/outside-link') < 2:
            time.sleep(0.05)
        self.assertEqual(self.opened().count(other + '/outside-link'), 2)

        # A mailto link: the handler refuses and opens it.
        self.click(window, 100, 380)
        self.wait_opened(lambda url: url.startswith('mailto:someone@example.invalid'))

        # A form POST in the top frame: handed over before any request.
        self.click(window, 100, 520)
        self.wait_opened(lambda url: url == other + '/form-post')
        # Window::navigate called by the program: asked before anything is loaded.
        self.click(window, 100, 590)
        self.wait_opened(lambda url: url == other + '/navigate-call')
        time.sleep(0.5)
        paths = [r[2] for r in self.web.requests_to('127.0.0.4')]
        self.assertNotIn('/form-post', paths)
        self.assertNotIn('/navigate-call', paths)

        # A server redirect of the top frame to the other host: handed over at the response.
        self.click(window, 100, 170)
        self.wait_opened(lambda url: url == other + '/redirected')
        program.wait_line(r'^E2E navigation refused http://127\.0\.0\.4:\d+/redirected$')

        # A script navigation of the top frame: the same.
        self.click(window, 100, 240)
        self.wait_opened(lambda url: url == other + '/script-nav')

        time.sleep(0.5)
        self.assertEqual(len(program.matching(r'^E2E page-load finished')), 1,
                         'the window stayed on its page: %r' % program.matching(r'page-load'))
        self.assertEqual(len(self.display.xdotool('search', '--name', '^shell test$').stdout.split()), 1)
        self.display.screenshot(os.path.join(self.folder, 'after.png'))


if __name__ == '__main__':
    harness.main()
