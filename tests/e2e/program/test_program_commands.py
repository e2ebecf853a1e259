# SPDX-License-Identifier: MIT
"""The program's commands as the remote web application reaches them through the bridge:
"retry_connection" and "check_for_updates" answer null, "open_auth" is not found, a service
operation is refused by the access policy. And while "retry_connection" probes an address that
never answers (4 s each time), the main loop keeps serving: the main-loop watch of the test
build sees beats run all through the probe, none of them held back for anything like the probe's
time-out. (How quickly the main loop answers is measured in bench/, not here.)"""
import os
import re
import threading

from program_harness import (NotificationService, LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE, LOG_UNREACHABLE, PROGRAM, REPORT_JS,
                             SILENT_PORT, SILENT_PROGRAM, UPDATE_PORT, WATCH, WEB_HOST, WEB_PORT, ProgramTestCase,
                             SilentListener, main)
from update_endpoint import StalledEndpoint

COMMANDS = """<!doctype html><html><head><title>commands</title><script>%s
const bridge = window.__ORLUNE_BRIDGE__;
const outcome = async (p) => { try { return {ok: true, value: await p}; } catch (e) { return {ok: false, error: e}; } };
(async () => {
  const r = {page: 'commands'};
  r.open_auth = await outcome(bridge.invoke('open_auth', {target: 'https://127.0.0.4/sign-in'}));
  r.arch = await outcome(bridge.invoke('os.arch'));
  r.listen = await outcome(bridge.listen('splash:status', () => {}));
  r.exit = await outcome(bridge.invoke('process.exit', {code: 3}));
  r.updates = await outcome(bridge.invoke('check_for_updates', {ignored: true}));
  report(r);
  // Last: a successful retry loads the web application's root into this window.
  const started = performance.now();
  const retry = await outcome(bridge.invoke('retry_connection', {ignored: 1}));
  navigator.sendBeacon('/report', JSON.stringify({page: 'retry', retry: retry, ms: performance.now() - started}));
})();
</script></head><body><h1>commands</h1></body></html>""" % REPORT_JS

ROOT = """<!doctype html><html><head><script>%s
report(Object.assign({page: 'root'}, marker()));
// Once the test lets /later answer: a notification of the page's own, made after that moment.
fetch('/later', {method: 'POST'}).then(() => new Notification('later', {body: 'from the root page'}));
</script></head><body>root</body></html>""" % REPORT_JS

# The page calls retry_connection fifty times at once when a key is pressed, and says on its
# console how they were answered (its server is silent by then).
RETRY_LOOP = """<!doctype html><html><head><script>%s
const bridge = window.__ORLUNE_BRIDGE__;
report({page: 'loop'});
document.addEventListener('keydown', async () => {
  const answers = await Promise.all(Array.from({length: 50}, () => bridge.invoke('retry_connection')));
  console.log('retries answered: ' + answers.filter(a => a === null).length + ' of ' + answers.length + ' with null');
}, {once: true});
</script></head><body><h1>retry loop</h1></body></html>""" % REPORT_JS


class Commands(ProgramTestCase):

    def test_remote_page_reaches_the_two_commands_and_nothing_else(self):
        self.web.add_page('/login', COMMANDS, host=WEB_HOST)
        self.web.add_page('/', ROOT, host=WEB_HOST)
        later = threading.Event()
        self.addCleanup(later.set)
        self.web.add_page('/later', 'ok', host=WEB_HOST, content_type='text/plain',
                          delay=lambda: later.wait(60))
        notifications = NotificationService(self.folder)
        self.addCleanup(notifications.stop)
        notifications.wait(lambda line: line == 'ready', 'start')
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = notifications.address
        updates = StalledEndpoint('127.0.0.3', UPDATE_PORT)
        self.addCleanup(updates.close)
        program = self.start_program([PROGRAM], env=env)
        _, r = self.web.wait_report(lambda host, rep: rep.get('page') == 'commands')
        self.assertEqual(r['open_auth'], {'ok': False, 'error': 'Command open_auth not found'})
        self.assertEqual(r['arch'], {'ok': False, 'error': 'Command os.arch not allowed by ACL'})
        self.assertEqual(r['listen'], {'ok': False, 'error': 'Command event.listen not allowed by ACL'})
        self.assertEqual(r['exit'], {'ok': False, 'error': 'Command process.exit not allowed by ACL'})
        self.assertEqual(r['updates'], {'ok': True, 'value': None})
        # The answer came while the update task still waits on a server that accepted its
        # connection and says nothing: the command does not wait for the task.
        self.wait_for('the update task connected', updates.connections, timeout=20)
        self.assertEqual(program.matching(r'Update check failed'), [], 'the task is still waiting')

        _, retry = self.web.wait_report(lambda host, rep: rep.get('page') == 'retry')
        self.assertEqual(retry['retry'], {'ok': True, 'value': None})
        _, root = self.web.wait_report(lambda host, rep: rep.get('page') == 'root')
        self.assertTrue(root['desktop'])
        pages = [r[2] for r in self.web.requests_to(WEB_HOST) if r[1] == 'GET']
        self.assertEqual(pages, ['/login', '/'], 'the retry loads the root')
        # Let go of the update task's connection: it fails and says so.
        updates.release()
        program.wait_line(r'\[WARN\]\[orlune_desktop_lib::updater\] Update check failed \(expected until the '
                          r'updater is configured\): .+', timeout=20)
        self.assertEqual(program.matching(LOG_STILL_OFFLINE), [])
        # A page's check that fails tells the user nothing. Its notification would have been
        # handed to the main thread before the warn line, and notifications leave the program
        # on one bus connection in the order they are made: one the page makes after this
        # moment proves, once it is there, that nothing came before it.
        later.set()
        notifications.wait(lambda line: '"later"' in line, 'notification of the page')
        self.assertEqual([n['summary'] for n in notifications.notifications()], ['later'],
                         'the failed check told nothing')
        self.assertEqual(program.matching(r'open_auth'), [], 'the program logs nothing for unknown commands')
        self.assertEqual(self.opened(), [])
        self.assertEqual(self.close_main_window(program), 0)

    def test_retry_calls_at_once_share_one_probe_and_are_all_answered(self):
        self.web.add_page('/login', RETRY_LOOP, host=WEB_HOST)
        program = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'loop', timeout=30)
        program.wait_line(LOG_SPLASH_CLOSED)
        # The web application goes silent (each probe then waits out its 4 s), and the page asks.
        self.web.stop()
        silent = SilentListener(WEB_HOST, WEB_PORT)
        self.addCleanup(silent.close)
        self.assertTrue(silent.is_silent((WEB_HOST, WEB_PORT)), 'precondition: the address is silent')
        window = self.wait_for('the main window', self.main_windows)[0][0]
        self.display.focus(window)
        self.display.xdotool('key', 'r')
        program.wait_line(r'retries answered: 50 of 50 with null', timeout=30)
        self.assertEqual(len(program.matching(LOG_STILL_OFFLINE)), 1, 'one probe for the fifty calls')
        self.assertEqual(len(program.matching(r'retry_connection: a probe is under way; answered with it$')), 49)

    def test_main_loop_keeps_serving_while_retry_connection_probes_a_silent_address(self):
        silent = SilentListener('127.0.0.5', SILENT_PORT)
        self.addCleanup(silent.close)
        self.assertTrue(silent.is_silent(('127.0.0.5', SILENT_PORT)), 'precondition: the address is silent')

        program = self.start_program([SILENT_PROGRAM])
        program.wait_line(r'Starting orlune \(production\) -> http://127\.0\.0\.5:%d$' % SILENT_PORT)
        self.wait_for('the splash window', self.splash_windows, timeout=15)
        self.display.screenshot(os.path.join(self.folder, 'splash.png'))
        program.wait_line(LOG_UNREACHABLE, timeout=15)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=15)
        (starting_at, _), = program.matching_timed(r'Starting orlune')
        (unreachable_at, _), = program.matching_timed(LOG_UNREACHABLE)
        self.assertGreater(unreachable_at - starting_at, 3.5, 'the start-up probe waited its time-out')
        (offline_at, _), = program.matching_timed(LOG_SPLASH_CLOSED)
        self.assertLess(unreachable_at, offline_at, 'the splash stays while the start-up probe waits')

        # The offline screen retries 6 s after it loaded, then every 7 s; each probe waits 4 s.
        self.wait_for('two retries', lambda: len(program.matching(LOG_STILL_OFFLINE)) >= 2, timeout=45,
                      step=0.2)
        answers = [at for at, _ in program.matching_timed(LOG_STILL_OFFLINE)]
        self.assertGreaterEqual(len(answers), 2, 'two retries answered')
        self.assertGreater(answers[0] - offline_at, 9.0, 'the first retry (at 6 s) waited out its probe')
        # Retries follow a rhythm, not one another at once (the exact 6 s / 7 s rhythm is checked
        # under virtual time by the page tests). A timer never fires early, so this holds under load.
        self.assertGreater(answers[1] - answers[0], 5.0, 'the second retry came a rhythm later')

        # Every watch line of the seconds in which a retry's probe waited on the silent address,
        # and the first one after it (where beats held back by a blocked main loop would report
        # their wait). A probe run on the main thread would leave these lines without beats but
        # for the last, which would report a wait of about the probe's 4 s.
        watch = [(at, int(m.group(1)), int(m.group(2))) for at, m in program.matching_timed(WATCH)]
        for answered in answers:
            during_probe = [w for w in watch if answered - 4.0 < w[0] <= answered]
            self.assertGreaterEqual(len(during_probe), 3, 'the watch reported while the probe ran')
            after = self.wait_for('a watch line after the retry answered', lambda: [
                w for w in ((at, int(m.group(1)), int(m.group(2))) for at, m in program.matching_timed(WATCH))
                if w[0] > answered])[:1]
            beating = [w for w in during_probe if w[1] > 0]
            self.assertGreaterEqual(len(beating), 2, 'beats ran while the probe waited: %s' % during_probe)
            # A count, not a time: a main thread held by the probe leaves a second without beats.
            idle = [w for w in during_probe + after if w[1] == 0]
            self.assertEqual(idle, [], 'seconds without a beat on the main thread around the retry '
                             'answered at %.1f: %s' % (answered, during_probe + after))
        self.display.screenshot(os.path.join(self.folder, 'offline.png'))
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
