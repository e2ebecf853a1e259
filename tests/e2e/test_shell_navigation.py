# SPDX-License-Identifier: MIT
"""Top-level navigations reach the window's navigation handler and sub-frame ones never do: an
iframe from another loopback host loads and navigates in place; a link click in the top frame to
that host is handed to the default handler without any request to it; a server redirect and a
script navigation of the top frame to it are handed over at the response; new-window requests
(target=_blank, window.open, modified clicks) open externally and never create a web view. Links
the relay has to dig out (inside open shadow roots, SVG and MathML links) are decided before any request
too, and their own target still sends them into a frame."""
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


# Links that a click listener on the window does not see as the event's target: inside (nested)
# open shadow roots, where the target is retargeted to the outer host, SVG links, whose `href`
# is no address, and MathML links, which have no `href` property. The top frame is named "main", the iframe "side".
LINKS = """<!doctype html><html><head><title>links</title><style>
body { margin: 0; font: 14px sans-serif; }
.box, svg { position: absolute; left: 0; width: 200px; height: 60px; display: block; background: #ddd; }
iframe { position: absolute; left: 300px; top: 0; width: 300px; height: 300px; border: 0; }
</style></head><body>
<div class="box" id="shadow" style="top:0"></div>
<div class="box" id="shadow-side" style="top:70px"></div>
<div class="box" id="shadow-named" style="top:140px"></div>
<svg style="top:210px" xmlns:xlink="http://www.w3.org/1999/xlink"><a href="%(other_relative)s/svg-link">
  <rect width="200" height="60" fill="#dde"/><text x="10" y="35">svg href</text></a></svg>
<svg style="top:280px" xmlns:xlink="http://www.w3.org/1999/xlink"><a xlink:href="%(other)s/deeper/../svg-xlink">
  <rect width="200" height="60" fill="#edd"/><text x="10" y="35">svg xlink:href</text></a></svg>
<svg style="top:350px"><a href="%(other)s/inner4.html" target="side">
  <rect width="200" height="60" fill="#ded"/><text x="10" y="35">svg into the frame</text></a></svg>
<math class="box" style="top:490px; font-size: 40px"><mrow href="%(other)s/mathml-link"><mtext>mathml</mtext></mrow></math>
<img class="box" style="top:560px" usemap="#map" alt="area"
  src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==">
<map name="map"><area shape="rect" coords="0,0,200,60" href="%(other)s/area-link"></map>
<a class="box" style="top:420px" href="%(other)s/prevented" onclick="event.preventDefault()">prevented</a>
<iframe name="side" src="%(other)s/inner.html"></iframe>
<script>
window.name = 'main';
function shadow(host, html) {
  const root = host.attachShadow({mode: 'open'});
  root.innerHTML = html;
  return root;
}
const fill = 'style="display:block;height:60px"';
const outer = shadow(document.getElementById('shadow'), '<div id="nested"></div>');
shadow(outer.getElementById('nested'), '<a ' + fill + ' href="%(other)s/shadow-link"><span>shadow</span></a>');
shadow(document.getElementById('shadow-side'),
       '<a ' + fill + ' href="%(other)s/inner3.html" target="side">shadow into the frame</a>');
shadow(document.getElementById('shadow-named'),
       '<a ' + fill + ' href="%(other)s/named-link" target="main">shadow to "main"</a>');
fetch('/report', {method: 'POST', body: JSON.stringify({page: 'links'})});
</script>
</body></html>"""

REPORTING = """<!doctype html><html><body>%s
<script>fetch('/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify({page: '%s'})});</script>
</body></html>"""


class Navigation(harness.ShellTestCase):

    def click(self, window, x, y, *modifiers):
        if modifiers:
            self.display.xdotool('keydown', *modifiers)
        self.display.xdotool('mousemove', '--window', window, str(x), str(y), 'click', '1')
        if modifiers:
            self.display.xdotool('keyup', *modifiers)

    def wait_for_lines(self, program, pattern, count, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline and len(program.matching(pattern)) < count:
            time.sleep(0.05)
        self.assertEqual(len(program.matching(pattern)), count, program.matching(r'^E2E '))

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
        window = self.display.shown_window('^shell test$')

        # A link click in the top frame: handed over before any request.
        self.click(window, 100, 30)
        self.wait_opened(lambda url: url == other + '/outside-link')
        self.assertEqual(program.matching(r'page-load started .*outside-link'), [], 'nothing started loading')
        program.wait_line(r'^E2E navigation refused http://127\.0\.0\.4:\d+/outside-link$')

        # A link inside the iframe navigates the iframe, without the handler.
        self.click(window, 450, 150)
        self.web.wait_report(lambda host, r: r.get('page') == 'inner2')
        self.assertEqual(program.matching(r'navigation .*inner2'), [])
        # The other host saw the iframe's request after any the refused link would have made.
        self.assertNotIn('/outside-link', [r[2] for r in self.web.requests_to('127.0.0.4')])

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

        # A server redirect of the top frame to the other host: handed over at the response.
        self.click(window, 100, 170)
        self.wait_opened(lambda url: url == other + '/redirected')
        program.wait_line(r'^E2E navigation refused http://127\.0\.0\.4:\d+/redirected$')
        # The redirect was requested after any request the form or the call would have made.
        self.assertIn('/redirect?', ' '.join(r[2] for r in self.web.requests_to('127.0.0.3')))
        paths = [r[2] for r in self.web.requests_to('127.0.0.4')]
        self.assertNotIn('/form-post', paths)
        self.assertNotIn('/navigate-call', paths)

        # A script navigation of the top frame: the same.
        self.click(window, 100, 240)
        self.wait_opened(lambda url: url == other + '/script-nav')

        # A later decision from the same page: the program's call again, refused a second time.
        # A load the script navigation started would have been logged before it, and a page
        # replaced by it would have no button to click.
        self.click(window, 100, 590)
        self.wait_for_lines(program, r'^E2E navigation refused http://127\.0\.0\.4:\d+/navigate-call$', 2)
        self.assertEqual(len(program.matching(r'^E2E page-load finished')), 1,
                         'the window stayed on its page: %r' % program.matching(r'page-load'))
        self.assertEqual(len(self.display.xdotool('search', '--name', '^shell test$').stdout.split()), 1)
        self.display.screenshot(os.path.join(self.folder, 'after.png'))

    def test_shadow_svg_and_mathml_links_are_decided_before_any_request(self):
        other = self.web.url('', host='127.0.0.4')
        self.web.add_page('/', LINKS % {'other': other, 'other_relative': other[len('http:'):]},
                          host='127.0.0.3')
        self.web.add_page('/inner.html', INNER, host='127.0.0.4')
        for name in ('inner3', 'inner4'):
            self.web.add_page('/%s.html' % name, REPORTING % (name, name), host='127.0.0.4')
        away = ('/shadow-link', '/named-link', '/svg-link', '/svg-xlink', '/mathml-link', '/area-link', '/prevented')
        for path in away:
            self.web.add_page(path, '<p>other host %s</p>' % path, host='127.0.0.4')
        program = self.start_program([APP, '--url', self.web.url('/'), '--web-host', '127.0.0.3'])
        program.wait_line(r'^E2E page-load finished http://127\.0\.0\.3:\d+/$')
        self.web.wait_report(lambda host, r: r.get('page') == 'links')
        self.web.wait_report(lambda host, r: r.get('page') == 'inner')
        window = self.display.shown_window('^shell test$')

        # Each goes to the other host in the top frame: handed over, never requested.
        cases = [
            ('a link two open shadow roots deep', 30, '/shadow-link'),
            ('a shadow-root link whose target is the window\'s own name', 170, '/named-link'),
            ('an SVG link, scheme-relative href', 240, '/svg-link'),
            ('an SVG link, xlink:href with dot segments', 310, '/svg-xlink'),
            ('a MathML link', 515, '/mathml-link'),
            ('an image map area', 590, '/area-link'),
        ]
        for label, y, path in cases:
            with self.subTest(label):
                self.click(window, 100, y)
                self.wait_opened(lambda url: url == other + path)
                program.wait_line(r'^E2E navigation refused http://127\.0\.0\.4:\d+%s$' % path)

        # Their own target sends them into the iframe, without the handler.
        for label, y, name in (('shadow-root link', 100, 'inner3'), ('SVG link', 380, 'inner4')):
            with self.subTest(label + ' into the iframe'):
                self.click(window, 100, y)
                self.web.wait_report(lambda host, r: r.get('page') == name)
                self.assertEqual(program.matching(r'navigation .*%s' % name), [])

        # A click the page cancels navigates nowhere; its unused hint expires.
        self.click(window, 100, 450)
        # A later click from the same page is decided after anything the cancelled one did.
        self.click(window, 100, 30)
        self.wait_for_lines(program, r'^E2E navigation refused http://127\.0\.0\.4:\d+/shadow-link$', 2)
        self.assertEqual(program.matching(r'navigation .*prevented'), [])

        requested = [r[2] for r in self.web.requests_to('127.0.0.4')]
        self.assertEqual([path for path in away if path in requested], [], 'the other host got no request')
        self.assertNotIn(other + '/prevented', self.opened())
        self.assertEqual(len(program.matching(r'^E2E page-load started')), 1, 'nothing else started loading')
        self.assertEqual(len(program.matching(r'^E2E page-load finished')), 1)
        self.display.screenshot(os.path.join(self.folder, 'after.png'))


if __name__ == '__main__':
    harness.main()
