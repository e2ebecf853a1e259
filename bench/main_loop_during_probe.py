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
import statistics
import sys
import time

from program_desktop import ProgramDesktop, desktop_driver
# On the path program_desktop sets:
from program_builds import LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE, SILENT_PORT, SILENT_PROGRAM, WATCH

PROBES = 3


def wait_for(what, condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for %s' % what)
        time.sleep(step)


def measure(desktop):
    silent = desktop_driver.SilentListener('127.0.0.5', SILENT_PORT)
    try:
        program = desktop.start([SILENT_PROGRAM])
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        wait_for('%d retries' % PROBES, lambda: len(program.matching(LOG_STILL_OFFLINE)) >= PROBES,
                 timeout=20 + 8 * PROBES, step=0.2)
        answers = [at for at, _ in program.matching_timed(LOG_STILL_OFFLINE)][:PROBES]
        wait_for('a watch line after the last probe', lambda: any(
            at > answers[-1] for at, _ in program.matching_timed(WATCH)), timeout=20)
    finally:
        silent.close()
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


def main():
    global PROBES
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--probes', type=int, default=PROBES)
    args = parser.parse_args()
    PROBES = max(1, args.probes)
    with ProgramDesktop() as desktop:
        measure(desktop)
    return 0


if __name__ == '__main__':
    sys.exit(main())
