# SPDX-License-Identifier: MIT
"""What the web application's pages cannot reach beyond the program's window:

- A foreign server's request for credentials is cancelled, so no dialog shows its text; the web
  application's own host keeps the engine's dialog.
- Web processes run in bubblewrap's sandbox; where bubblewrap cannot run, one info line says so
  and the pages still show.
- A missing file of the local origin is a plain 404 page, not the engine's error page."""
import os
import re
import shutil
import subprocess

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

    def test_a_missing_local_file_is_a_plain_404(self):
        self.web.add_page('/login', POLICY_PAGE)
        self.command('1 go orlune-app://localhost/missing.html')
        program = self.start_program([PROGRAM])
        self.wait_for('the 404 document to load', lambda: program.matching(
            r'\[orlune_shell::assets\] not found: orlune-app://localhost/missing\.html$'))
        window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        shot = os.path.join(self.folder, 'missing.png')

        def shows_text():
            # Dark pixels where the first line of a plain-text document sits.
            self.display.screenshot(shot)
            mean = subprocess.run(['convert', shot, '-crop', '300x30+5+25', '-colorspace', 'gray',
                                   '-threshold', '50%', '-format', '%[fx:mean]', 'info:'],
                                  stdout=subprocess.PIPE).stdout.decode()
            return float(mean or 1) < 0.999
        self.wait_for('the 404 text on screen', shows_text, timeout=30, step=0.5)
        self.assertEqual(program.matching(r'loading .* failed'), [], 'no error page')
        self.assertEqual(program.matching(r'missing\.html.*CONSOLE'), [], 'nothing refused in the 404')
        self.display.xdotool('windowactivate', '--sync', window)
        self.assertEqual(self.close_main_window(program), 0)

if __name__ == '__main__':
    main()
