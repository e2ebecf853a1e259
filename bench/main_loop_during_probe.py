#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How quickly the main loop answers while "retry_connection" probes an address that never
answers: the e2e build whose web application is silent runs on its offline screen under Xvfb,
and its main-loop watch (a beat posted every 20 ms, one line a second) is read for the seconds in
which each retry's 4 s probe waited. Prints, per probe and over all of them, the longest wait of
a beat and the beats per second (50 is every beat on time).

    ORLUNE_E2E_SILENT_PROGRAM=build/test/tests/e2e/program/orlune_e2e_silent \\
    ORLUNE_E2E_SILENT_PORT=28614 python3 bench/main_loop_during_probe.py [--probes 3]

The port is the one the build was configured with (ORLUNE_E2E_SILENT_PORT).
"""
import argparse
import os
import statistics
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e',
                                'program'))
from program_harness import (LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE, SILENT_PORT,  # noqa: E402
                             SILENT_PROGRAM, ProgramTestCase)
from test_program_commands import WATCH, SilentListener  # noqa: E402

PROBES = 3


class MainLoopDuringProbe(ProgramTestCase):

    def test_measure(self):
        silent = SilentListener('127.0.0.5', SILENT_PORT)
        self.addCleanup(silent.close)
        program = self.start_program([SILENT_PROGRAM])
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.wait_for('%d retries' % PROBES, lambda: len(program.matching(LOG_STILL_OFFLINE)) >= PROBES,
                      timeout=20 + 8 * PROBES, step=0.2)
        answers = [at for at, _ in program.matching_timed(LOG_STILL_OFFLINE)][:PROBES]
        self.wait_for('a watch line after the last probe', lambda: any(
            at > answers[-1] for at, _ in program.matching_timed(WATCH)))
        watch = [(at, int(m.group(1)), int(m.group(2))) for at, m in program.matching_timed(WATCH)]
        all_beats, all_longest = [], []
        for number, answered in enumerate(answers, 1):
            lines = [w for w in watch if answered - 4.0 < w[0] <= answered]
            beats = [w[1] for w in lines]
            longest = max(w[2] for w in lines) if lines else -1
            all_beats += beats
            all_longest.append(longest)
            print('probe %d: %d watch lines, beats/s %s, longest wait %d ms'
                  % (number, len(lines), beats, longest))
        print('over %d probes: median beats/s %s (50 is every beat on time), longest wait %d ms'
              % (len(answers), statistics.median(all_beats) if all_beats else '-', max(all_longest)))
        self.close_main_window(program)


def main():
    global PROBES
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--probes', type=int, default=PROBES)
    args = parser.parse_args()
    PROBES = max(1, args.probes)
    result = unittest.TextTestRunner(verbosity=1).run(
        unittest.defaultTestLoader.loadTestsFromTestCase(MainLoopDuringProbe))
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
