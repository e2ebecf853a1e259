# SPDX-License-Identifier: MIT
"""What the shell refuses the web application, and what it hands to the system instead.

- A link to a scheme the web view cannot load (a meeting program's) that the user clicks goes to the
  system's handler, and the web application stays on screen; a page script that leads there on
  its own opens nothing, and the page stays too. A script navigation to a foreign https address
  whose host does not answer is handed to the system like any other foreign address, with no
  error page.
- The program's commands ignore whatever arguments the page sends; an operation the access
  policy names is refused to the web application whether or not the shell implements it.
- A full page load of the web application does not restore a minimised main window."""
import os
import socket
import subprocess

from program_harness import PROGRAM, REPORT_JS, WEB_APP, ProgramTestCase, main

MEETING_CLICKED = 'zoommtg://meet.example/join?confno=111&pwd=clicked'
MEETING_SCRIPTED = 'zoommtg://meet.example/join?confno=222&pwd=scripted'

# The page polls /command for "id action argument" and acts once per id; after every action it
# reports, from the same document, that it is still there.
POLICY_PAGE = """<!doctype html><html><head><title>policy</title><style>
body { margin: 0; font: 16px sans-serif; background: #efe; }
a, button { position: absolute; left: 0; width: 400px; height: 60px; display: block; }
</style><script>%s
const doc = Math.random().toString(36).slice(2);
const done = new Set();
report(Object.assign({page: 'policy', doc: doc, event: 'loaded'}, marker()));
async function poll() {
  try {
    const text = (await (await fetch('/command', {cache: 'no-store'})).text()).trim();
    const [id, action, argument] = text.split(' ');
    if (id && !done.has(id)) {
      done.add(id);
      if (action === 'go') location.href = argument;
      setTimeout(() => report({page: 'policy', doc: doc, event: 'after', id: id}), 500);
    }
  } catch (e) {}
  setTimeout(poll, 100);
}
poll();
function ping() { report({page: 'policy', doc: doc, event: 'ping'}); }
</script></head><body>
<a id="meeting" style="top:0px" href="%s">join the meeting</a>
<button id="ping" style="top:70px" onclick="ping()">ping</button>
<h1 style="position:absolute; top:140px; left:20px">orlune web application</h1>
</body></html>""" % (REPORT_JS, MEETING_CLICKED.replace('&', '&amp;'))


def free_port(host):
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


class Policy(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self._install_opener_capture(schemes=('http', 'https', 'mailto', 'tel', 'zoommtg'))

    def policy_reports(self, **fields):
        with self.web.lock:
            return [r for _, r in self.web.reports
                    if r.get('page') == 'policy' and all(r.get(k) == v for k, v in fields.items())]

    def command(self, text):
        self.web.add_page('/command', text, content_type='text/plain')

    def start_on_policy_page(self):
        self.web.add_page('/login', POLICY_PAGE)
        self.command('')
        program = self.start_program([PROGRAM])
        _, loaded = self.web.wait_report(lambda host, r: r.get('page') == 'policy' and r['event'] == 'loaded')
        self.window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        return program, loaded['doc']

    def test_other_programs_schemes_go_to_the_system_only_on_a_click_and_the_page_stays(self):
        program, doc = self.start_on_policy_page()

        # The user clicks the meeting link: the system's handler gets it, the page stays.
        self.display.xdotool('mousemove', '--window', self.window, '200', '30', 'click', '1')
        self.wait_opened(lambda url: url == MEETING_CLICKED)
        self.display.xdotool('mousemove', '--window', self.window, '200', '100', 'click', '1')
        self.web.wait_report(lambda host, r: r.get('page') == 'policy' and r['event'] == 'ping')
        self.assertEqual({r['doc'] for r in self.policy_reports(event='ping')}, {doc},
                         'the page answers after the click: the same document')

        # A script leads to a foreign https address whose host does not answer: handed over.
        unreachable = 'https://127.0.0.9:%d/' % free_port('127.0.0.9')
        self.command('1 go ' + unreachable)
        self.wait_opened(lambda url: url == unreachable)
        self.web.wait_report(lambda host, r: r.get('page') == 'policy' and r.get('id') == '1')

        # A script leads to the meeting scheme without any user action: nothing opens.
        self.command('2 go ' + MEETING_SCRIPTED)
        self.web.wait_report(lambda host, r: r.get('page') == 'policy' and r.get('id') == '2')
        program.wait_line(r'\[INFO\]\[orlune_shell::navigation\] window main: '
                          r'zoommtg://meet\.example/join not opened: no user action asked for it$')

        self.assertEqual({r['doc'] for r in self.policy_reports()}, {doc}, 'one document all along')
        self.assertEqual(self.opened(), [MEETING_CLICKED, unreachable])
        self.assertEqual(program.matching(r'loading .* failed'), [], 'no error page')
        self.assertEqual(program.matching(r'pwd=scripted'), [], 'the log keeps no query')
        shot = os.path.join(self.folder, 'after.png')
        self.display.screenshot(shot)
        self.assertEqual(self.close_main_window(program), 0)

    def test_commands_ignore_odd_arguments_and_named_operations_are_refused(self):
        page = """<!doctype html><html><head><script>%s
const bridge = window.__ORLUNE_BRIDGE__;
const outcome = async (p) => { try { return {ok: true, value: await p}; } catch (e) { return {ok: false, error: e}; } };
(async () => {
  const r = {page: 'odd'};
  r.updates_array = await outcome(bridge.invoke('check_for_updates', [1]));
  r.updates_string = await outcome(bridge.invoke('check_for_updates', 'x'));
  r.updates_missing = await outcome(bridge.invoke('check_for_updates'));
  r.menu = await outcome(bridge.invoke('menu.new', {}));
  r.title = await outcome(bridge.invoke('window.title', {}));
  r.arch = await outcome(bridge.invoke('os.arch', [1]));
  r.open_auth = await outcome(bridge.invoke('open_auth', [1]));
  r.retry = await outcome(bridge.invoke('retry_connection', [1]));
  report(r);
})();
</script></head><body>odd</body></html>""" % REPORT_JS
        self.web.add_page('/login', page)
        self.web.add_page('/', '<!doctype html><body>root</body>')
        program = self.start_program([PROGRAM])
        _, r = self.web.wait_report(lambda host, rep: rep.get('page') == 'odd')
        for name in ('updates_array', 'updates_string', 'updates_missing', 'retry'):
            self.assertEqual(r[name], {'ok': True, 'value': None}, name)
        self.assertEqual(r['menu'], {'ok': False, 'error': 'Command menu.new not allowed by ACL'})
        self.assertEqual(r['title'], {'ok': False, 'error': 'Command window.title not allowed by ACL'})
        self.assertEqual(r['arch'], {'ok': False, 'error': 'Command os.arch not allowed by ACL'})
        self.assertEqual(r['open_auth'], {'ok': False, 'error': 'Command open_auth not found'})
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_page_load_leaves_a_minimised_main_window_minimised(self):
        program, doc = self.start_on_policy_page()
        self.display.xdotool('windowminimize', '--sync', self.window)
        self.wait_for('the window to be minimised', lambda: self.is_minimised(self.window))
        # A full page load of the web application (as after a login redirect).
        self.command('1 go %s/login?again' % WEB_APP)
        _, again = self.web.wait_report(
            lambda host, r: r.get('page') == 'policy' and r['event'] == 'loaded' and r['doc'] != doc)
        # The page-load hook has run once the main loop has served later beats.
        after = len(program.matching(r'main loop watch'))
        program.wait_line(r'main loop watch', timeout=5)
        self.wait_for('two more beats of the main loop',
                      lambda: len(program.matching(r'main loop watch')) >= after + 2)
        self.assertTrue(self.is_minimised(self.window), 'the page load did not restore the window')
        self.display.screenshot(os.path.join(self.folder, 'minimised.png'))
        self.display.xdotool('windowactivate', '--sync', self.window)  # the user restores it
        self.assertEqual(self.close_main_window(program), 0)

    def is_minimised(self, window):
        state = subprocess.run(['xprop', '-display', self.display.name, '-id', window, 'WM_STATE'],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
        return 'Iconic' in state


if __name__ == '__main__':
    main()
