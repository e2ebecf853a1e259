# SPDX-License-Identifier: MIT
"""The shipped program (production hosts), started as a new user would — no arguments, an empty
home — on a machine without a network: it runs in a network namespace of its own that has only
loopback, so no name can be resolved and nothing leaves the machine. The user sees the splash,
then the offline screen with its countdown, and the log shows retries that come by themselves, a
rhythm apart."""
import os
import subprocess
import time

from program_harness import (LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE, LOG_UNREACHABLE, SHIPPED_PROGRAM,
                             ProgramTestCase, main)

LOG_DNS_FAILED = (r'\[INFO\]\[orlune_desktop_lib::network\] DNS lookup failed for app\.orlune\.io:443 '
                  r'\(.+\); treating as offline$')


def can_make_network_namespace():
    try:
        return subprocess.run(['unshare', '-n', 'ip', 'link', 'set', 'lo', 'up'], capture_output=True,
                              timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class NoNetwork(ProgramTestCase):

    def test_new_user_without_network_sees_the_offline_screen_retrying_every_7_seconds(self):
        if not can_make_network_namespace():
            self.skipTest('needs root to make a network namespace (unshare -n)')
        # The program reaches the X server through its socket file, which a new network namespace
        # still sees (unlike the abstract socket).
        program = self.start_program(['unshare', '-n', 'sh', '-c', 'ip link set lo up && exec "$0"',
                                      SHIPPED_PROGRAM])
        self.wait_for('the splash window', self.splash_windows, timeout=15, step=0.02)
        self.display.screenshot(os.path.join(self.folder, 'splash.png'))
        program.wait_line(r'\[INFO\]\[orlune_desktop_lib\] Starting orlune \(production\) -> https://app\.orlune\.io$')
        program.wait_line(LOG_DNS_FAILED)
        program.wait_line(LOG_UNREACHABLE)
        program.wait_line(LOG_SPLASH_CLOSED)
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        self.assertEqual(len(self.wait_for('the main window', self.main_windows)), 1)
        (offline_at, _), = program.matching_timed(LOG_SPLASH_CLOSED)
        time.sleep(2.5)  # the countdown has ticked a few times
        self.display.screenshot(os.path.join(self.folder, 'offline.png'))

        self.wait_for('three retries', lambda: len(program.matching(LOG_STILL_OFFLINE)) >= 3, timeout=60)
        # The retries come by themselves and keep a rhythm: none right after the screen loaded,
        # none right after another. (The exact 6 s / 7 s rhythm is checked under virtual time by
        # the page tests; a timer never fires early, so these lower bounds hold under load.)
        answers = [at for at, _ in program.matching_timed(LOG_STILL_OFFLINE)]
        self.assertGreater(answers[0] - offline_at, 4.0, 'the first retry waited for its turn')
        for earlier, later in zip(answers, answers[1:]):
            self.assertGreater(later - earlier, 5.0, 'the next retry waited for its turn')
        # Every probe, the start-up one included, failed at name resolution.
        self.assertEqual(len(program.matching(LOG_DNS_FAILED)), 1 + len(program.matching(LOG_STILL_OFFLINE)))
        self.assertEqual(self.opened(), [])
        # (The test's own web server is outside the namespace: the program could not reach it
        # whatever it did, so it proves nothing here; the name-resolution count above does.)

        log_file = os.path.join(self.home, 'state', 'io.orlune.desktop', 'logs', 'orlune.log')
        with open(log_file, encoding='utf-8') as data:
            written = data.read()
        self.assertIn('Web app unreachable at startup; showing offline screen', written)
        self.assertIn('retry_connection: still offline', written)
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
