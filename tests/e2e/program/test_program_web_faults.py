# SPDX-License-Identifier: MIT
"""A web application that misbehaves, end to end: one that answers 500 to everything (it is
reachable: the main window shows what it sends, and the log names the status), one that takes
the probe's connection and never answers HTTP (the log says the page has not answered; once the
server hangs up, the window shows the failure), and one that resets every connection. Each ends
with a clear line in the log, the main loop serving all along (the watch counts beats every
second), the program closing with exit code 0 and nothing left in its temporary folder."""
import os
import re

from faults import COMMANDS_PAGE, CommandPage, ResettingListener, assert_main_loop_served
from program_harness import (LOG_MAIN_CREATED, LOG_SPLASH_CLOSED, PROGRAM, WEB_APP, WEB_HOST, WEB_PORT,
                             ProgramTestCase, main)
from update_endpoint import StalledEndpoint

LOGIN = re.escape(WEB_APP + '/login')
LOG_STATUS = r'\[WARN\]\[orlune_shell::navigation\] window main: %s answered with status 500$' % LOGIN
LOG_UNANSWERED = (r'\[WARN\]\[orlune_shell::navigation\] window main: %s has not answered in 30 s; '
                  r'still waiting$' % LOGIN)
LOG_FAILED = r'\[WARN\]\[orlune_shell::navigation\] window main: loading %s failed: (.+)$' % LOGIN
# The probe's connection may itself see the reset before it is through (then the offline screen
# shows, and its retry loads the root) or not (the login page loads): either load then fails.
LOG_RESET = (r'\[WARN\]\[orlune_shell::navigation\] window main: loading %s/(login)? failed: .*'
             r'Connection reset by peer$' % re.escape(WEB_APP))


class WebFaults(ProgramTestCase):

    def start(self):
        self.tmp = os.path.join(self.folder, 'tmp')
        os.makedirs(self.tmp)
        env = self.environment()
        env['TMPDIR'] = self.tmp
        return self.start_program([PROGRAM], env=env)

    def shot(self, name):
        self.display.screenshot(os.path.join(self.folder, name))

    def test_a_web_app_answering_500_is_shown_as_it_is_and_the_status_logged(self):
        self.web.add_page('/login', COMMANDS_PAGE, host=WEB_HOST, status=500)
        page = CommandPage(self.web, WEB_HOST)
        program = self.start()
        status = program.wait_line(LOG_STATUS, timeout=60)
        self.assertTrue(status)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        # What the server sent runs in the main window: its script reaches the bridge.
        answered = page.run('check_for_updates')
        self.assertEqual(answered['answer'], {'ok': True, 'value': None})
        (status_at, _), = program.matching_timed(LOG_STATUS)
        assert_main_loop_served(self, program, status_at, answered['_received'])
        self.wait_for('the main window', self.main_windows)
        self.shot('error-status.png')
        self.assertEqual(self.close_main_window(program), 0)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_web_app_that_takes_the_connection_and_never_answers(self):
        self.web.stop()
        silent = StalledEndpoint(WEB_HOST, WEB_PORT)
        self.addCleanup(silent.close)
        program = self.start()
        program.wait_line(LOG_MAIN_CREATED, timeout=60)
        created = program.matching_timed(LOG_MAIN_CREATED)[0][0]
        program.wait_line(LOG_UNANSWERED, timeout=60)
        (unanswered_at, _), = program.matching_timed(LOG_UNANSWERED)
        assert_main_loop_served(self, program, created, unanswered_at)
        self.assertTrue(self.splash_windows(), 'the splash stays while the first page is awaited')
        self.shot('unanswered.png')
        # The server gives up: the load fails and the main window shows why.
        silent.close()
        failure = program.wait_line(LOG_FAILED, timeout=30)
        print('after the hang-up: %s' % failure.group(0), flush=True)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.wait_for('the main window', self.main_windows)
        self.shot('unanswered-then-closed.png')
        self.assertEqual(self.close_main_window(program), 0)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_web_app_that_resets_every_connection(self):
        self.web.stop()
        resetting = ResettingListener(WEB_HOST, WEB_PORT)
        self.addCleanup(resetting.close)
        program = self.start()
        failure = program.wait_line(LOG_RESET, timeout=60)
        print('reset: %s' % failure.group(0), flush=True)
        failed_at = program.matching_timed(LOG_RESET)[0][0]
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.assertGreaterEqual(resetting.connections(), 2, 'the probe and the page load both connected')
        assert_main_loop_served(self, program, program.started_at, failed_at)
        self.wait_for('the main window', self.main_windows)
        self.shot('reset.png')
        self.assertEqual(self.close_main_window(program), 0)
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == '__main__':
    main()
