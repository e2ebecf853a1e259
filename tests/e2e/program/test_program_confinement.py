# SPDX-License-Identifier: MIT
"""What the web application's pages cannot reach beyond the program's window:

- A foreign server's request for credentials is cancelled, so no dialog shows its text; the web
  application's own host keeps the engine's dialog.
- Web processes run in bubblewrap's sandbox; where bubblewrap cannot run, one info line says so
  and the pages still show.
- A remote page reaches no local page: its link, its script and its frame are refused and the
  page stays (the program's own navigations alone go there)."""
import os
import re
import shutil

from program_harness import OTHER_HOST, PROGRAM, REPORT_JS, WEB_HOST, WEB_PORT, ProgramTestCase, main
from test_program_policy import POLICY_PAGE


class Confinement(ProgramTestCase):

    def command(self, text):
        self.web.add_page('/command', text, content_type='text/plain')

    def test_a_foreign_servers_request_for_credentials_is_cancelled(self):
        frames = """<!doctype html><html><head><script>%s
report(Object.assign({page: 'frames'}, marker()));
</script></head><body><h1>frames</h1>
<iframe src="http://%s:%d/private" width="500" height="200"></iframe>
<script>
// The web application's own protected frame comes once the page has loaded (the engine's
// dialog for it would otherwise hold the first load, and with it the splash).
window.addEventListener('load', () => setTimeout(() => {
  const own = document.createElement('iframe');
  own.src = '/members'; own.width = 600; own.height = 400;
  document.body.appendChild(own);
}, 300));
</script>
</body></html>""" % (REPORT_JS, OTHER_HOST, WEB_PORT)
        denied = """<!doctype html><html><head><script>%s
report({page: 'denied', host: location.host});
</script></head><body>denied</body></html>""" % REPORT_JS
        self.web.add_page('/login', frames)
        self.web.add_page('/private', denied, host=OTHER_HOST, status=401,
                          headers={'WWW-Authenticate': 'Basic realm="Type your orlune password here"'})
        self.web.add_page('/members', denied, host=WEB_HOST, status=401,
                          headers={'WWW-Authenticate': 'Basic realm="orlune members"'})
        program = self.start_program([PROGRAM])
        program.wait_line(r'\[INFO\]\[orlune_shell::navigation\] window main: credentials asked for '
                          r'by http://%s:%d refused$' % (re.escape(OTHER_HOST), WEB_PORT))
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.wait_for('the web application to ask for its own members', lambda: (WEB_HOST, 'GET', '/members')
                      in self.web.requests_to(WEB_HOST))
        self.wait_for('the web view to be repainted', lambda: program.matching(r'main loop watch'))
        self.display.screenshot(os.path.join(self.folder, 'credentials.png'))
        self.assertEqual(self.web.requests_to(OTHER_HOST), [(OTHER_HOST, 'GET', '/private')],
                         'asked once, never with credentials')
        # The web application's own host keeps the engine's handling (its dialog waits for the
        # user); only the foreign request was refused.
        self.assertEqual(len(program.matching(r'credentials asked for')), 1)
        self.assertEqual(self.close_main_window(program), 0)

    def web_process_sandboxed(self, program):
        """True when a bubblewrap process among the program's descendants runs a web process."""
        children = {}
        for pid in filter(str.isdigit, os.listdir('/proc')):
            try:
                with open('/proc/%s/stat' % pid) as stat:
                    fields = stat.read().rsplit(')', 1)[1].split()
                with open('/proc/%s/cmdline' % pid, 'rb') as cmdline:
                    args = cmdline.read().split(b'\0')
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append((int(pid), args))
        found = []

        def walk(pid, under_bwrap):
            for child, args in children.get(pid, []):
                name = os.path.basename(args[0].decode('utf-8', 'replace')) if args and args[0] else ''
                if under_bwrap and 'WebKitWebProcess' in name:
                    found.append(child)
                walk(child, under_bwrap or name == 'bwrap')
        walk(program.process.pid, False)
        return found

    def test_web_processes_run_sandboxed(self):
        self.web.add_page('/login', POLICY_PAGE)
        self.command('')
        program = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'policy' and r['event'] == 'loaded')
        self.assertTrue(self.wait_for('a web process inside bubblewrap',
                                      lambda: self.web_process_sandboxed(program), timeout=10))
        self.assertEqual(program.matching(r'sandbox unavailable'), [])
        self.assertEqual(self.close_main_window(program), 0)

    def test_without_bubblewrap_the_pages_still_show_and_one_line_says_why(self):
        if os.geteuid() != 0 or not shutil.which('unshare'):
            self.skipTest('needs root and unshare(1) for a mount namespace of its own')
        self.web.add_page('/login', POLICY_PAGE)
        self.command('')
        # In a mount namespace of the test's own, bubblewrap is an empty device: it cannot run.
        hidden = ['unshare', '--mount', '--propagation', 'private', '--', 'sh', '-c',
                  'mount --bind /dev/null /usr/bin/bwrap && exec "$0" "$@"', PROGRAM]
        program = self.start_program(hidden)
        program.wait_line(r'\[WARN\]\[orlune_shell\] web process sandbox unavailable '
                          r'\(/usr/bin/bwrap .*\); web pages run without it \(README, Troubleshooting, '
                          r'says how to mend this\)$')
        self.web.wait_report(lambda host, r: r.get('page') == 'policy' and r['event'] == 'loaded')
        self.assertEqual(len(program.matching(r'sandbox unavailable')), 1)
        self.assertEqual(self.web_process_sandboxed(program), [])
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.display.screenshot(os.path.join(self.folder, 'unsandboxed.png'))
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_remote_page_neither_opens_nor_frames_a_local_page(self):
        attacker = """<!doctype html><html><head><script>%s
const instance = Math.random();
report({page: 'attacker', instance: instance});
async function poll() {
  const text = (await (await fetch('/command', {cache: 'no-store'})).text()).trim();
  if (text && text !== window.done) {
    window.done = text;
    if (text === 'go') location.href = 'orlune-app://localhost/offline.html?script';
    else report({page: 'attacker', instance: instance, answered: text});
  }
  setTimeout(poll, 100);
}
poll();
</script></head><body style="margin:0">
<a id="link" href="orlune-app://localhost/offline.html?link"
   style="position:absolute;left:0;top:0;width:400px;height:100px;background:#c00;display:block">local</a>
<iframe src="orlune-app://localhost/offline.html?frame" style="position:absolute;top:120px" width="500" height="200"></iframe>
</body></html>""" % REPORT_JS
        self.web.add_page('/login', attacker)
        self.command('')
        program = self.start_program([PROGRAM])
        refused = lambda how: program.matching(
            r'\[DEBUG\]\[orlune_shell::navigation\] window main: navigation to '
            r'orlune-app://localhost/offline\.html\?%s refused: only the program opens local pages$' % how)
        first = self.web.wait_report(lambda host, r: r.get('page') == 'attacker')[1]['instance']
        self.wait_for('the frame to be refused', lambda: refused('frame'))
        window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.display.xdotool('windowactivate', '--sync', window)
        self.display.xdotool('mousemove', '--window', window, '100', '40', 'click', '1')
        self.wait_for('the click to be refused', lambda: refused('link'))
        self.command('go')
        self.wait_for('the script navigation to be refused', lambda: refused('script'))
        self.command('still-there')
        after = self.web.wait_report(lambda host, r: r.get('answered') == 'still-there')[1]
        self.assertEqual(after['instance'], first, 'the page stayed')
        self.display.screenshot(os.path.join(self.folder, 'refused-local.png'))
        for how in ('frame', 'link', 'script'):
            self.assertEqual(len(refused(how)), 1, how)
        self.assertEqual(program.matching(r'loading .* failed'), [], 'no error page')
        self.assertEqual(self.close_main_window(program), 0)

if __name__ == '__main__':
    main()
