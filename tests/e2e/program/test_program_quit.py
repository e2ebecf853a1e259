# SPDX-License-Identifier: MIT
"""Quitting while an update task waits on a stalled transfer ends the program cleanly (exit
code 0, no crash), over and over.

Each round starts the test build, lets its page start an update task whose manifest request
the endpoint accepts and then leaves unanswered, closes the main window, and hangs up on the
stalled connection the moment the window is gone, so that the task ends just while the program
is on its way out. ORLUNE_QUIT_ROUNDS sets the number of rounds (ctest runs a few; by hand:

    ORLUNE_QUIT_ROUNDS=100 ORLUNE_E2E_PROGRAM=build/test/tests/e2e/program/orlune_e2e \\
        python3 tests/e2e/program/test_program_quit.py
).

Once more with an endpoint that never hangs up: the program itself ends the stalled transfer
when it quits, and its log ends with that task's line for the cancelled transfer."""
import os

from program_harness import LOG_MAIN_CLOSED, PROGRAM, REPORT_JS, UPDATE_PORT, WEB_HOST, ProgramTestCase, main
from update_endpoint import StalledEndpoint

PAGE = """<!doctype html><html><head><title>quit</title><script>%s
window.__ORLUNE_BRIDGE__.invoke('check_for_updates').then(() => report({page: 'started'}));
</script></head><body><h1>quit during an update</h1></body></html>""" % REPORT_JS

IDENTIFIER = 'io.orlune.e2e.desktop'
ROUNDS = int(os.environ.get('ORLUNE_QUIT_ROUNDS', '5'))


class QuitDuringUpdate(ProgramTestCase):

    def test_quit_while_a_transfer_is_stalled(self):
        endpoint = StalledEndpoint(WEB_HOST, UPDATE_PORT)
        self.addCleanup(endpoint.close)
        self.web.add_page('/login', PAGE, host=WEB_HOST)
        outcomes = []
        for round_number in range(ROUNDS):
            before = endpoint.connections()
            program = self.start_program([PROGRAM])
            self.wait_for('the stalled manifest request', lambda: endpoint.connections() > before, timeout=60)
            window = self.wait_for('the main window', self.main_windows, timeout=60)[0][0]
            for _ in range(3):
                self.display.focus(window)
                self.display.xdotool('key', 'alt+F4')
                try:
                    program.wait_line(LOG_MAIN_CLOSED, timeout=5)
                    break
                except AssertionError:
                    pass
            endpoint.release()
            code = program.wait_exit(timeout=30)
            outcomes.append(code)
            print('round %d: exit code %d%s' % (round_number + 1, code, '' if code == 0 else ', log ' + program.log.name),
                  flush=True)
            program.stop()
        failed = [code for code in outcomes if code != 0]
        print('%d rounds, %d ended other than with exit code 0 (%s)' % (ROUNDS, len(failed), failed), flush=True)
        self.assertEqual(failed, [])

    def test_quit_while_a_transfer_stalls_and_the_server_never_hangs_up(self):
        # The endpoint holds the manifest request's connection to the end: only the program
        # itself can end that transfer, and the exit waits for the task to do so.
        endpoint = StalledEndpoint(WEB_HOST, UPDATE_PORT)
        self.addCleanup(endpoint.close)
        self.web.add_page('/login', PAGE, host=WEB_HOST)
        program = self.start_program([PROGRAM])
        self.wait_for('the stalled manifest request', lambda: endpoint.connections() == 1, timeout=60)
        self.assertEqual(self.close_main_window(program), 0)
        self.assertEqual(endpoint.connections(), 1)
        with open(os.path.join(self.home, 'state', IDENTIFIER, 'logs', 'orlune.log'), encoding='utf-8') as log:
            last = [line.rstrip('\n') for line in log if line.strip()][-5:]
        cancelled = [line for line in last if line.endswith(
            '[WARN][orlune_desktop_lib::updater] Update check failed (expected until the updater is configured): '
            'error sending request for url (https://%s:%d/desktop/latest.json): cancelled, the program is quitting'
            % (WEB_HOST, UPDATE_PORT))]
        self.assertEqual(len(cancelled), 1, '\n'.join(last))
        self.assertEqual(program.matching('did not end within'), [])


if __name__ == '__main__':
    main()
