#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs chosen end-to-end scenario files again and again, to show that they hold.

usage: stress.py --build DIR --runs N [--copies C] -R PATTERN

Each ctest test of the build folder DIR with the label "e2e" whose name matches PATTERN (a
regular expression, as ctest's -R) is run N times in a row, with the command, environment,
working folder and time-out ctest would give it. With --copies C, C such streams run at once
(each copy with a work folder of its own, as two checkouts tested at the same time would have:
the scenario files' namespaces keep their servers and displays apart). The report gives, per
scenario file, the runs that failed, and per case how often it failed; the output of each failed
run is kept under DIR/stress/, and its work folder (screenshots, program logs) under the
scenario's work folder, in stress/copyK-runN/. Exit status 0 when every run passed.
"""
import argparse
import collections
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

CASE = re.compile(r'^(FAIL|ERROR): (\w+) \(([\w.]+)\)', re.M)
SKIP_EXIT_STATUS = 77


def selected_tests(build, pattern):
    shown = subprocess.run(['ctest', '--test-dir', build, '-L', 'e2e', '-R', pattern, '--show-only=json-v1'],
                           capture_output=True, text=True, check=True)
    tests = []
    for test in json.loads(shown.stdout)['tests']:
        properties = {p['name']: p['value'] for p in test.get('properties', [])}
        environment = {}
        for entry in properties.get('ENVIRONMENT', []):
            name, _, value = entry.partition('=')
            environment[name] = value
        tests.append({'name': test['name'], 'command': test['command'], 'environment': environment,
                      'cwd': properties.get('WORKING_DIRECTORY', build),
                      'timeout': float(properties.get('TIMEOUT', 1500))})
    return tests


def case_name(method, where):
    """'Class.method' from unittest's 'method (module.Class.method)' (or '(module.Class)')."""
    parts = where.split('.')
    if parts[-1] == method:
        parts.pop()
    return '%s.%s' % (parts[-1], method)


def run_once(test, copy, round_number, keep):
    """One run of one scenario file; returns (outcome, failed cases, seconds)."""
    env = dict(os.environ, **test['environment'])
    work = env.get('ORLUNE_E2E_WORK')
    if work:  # a folder of each run's own, so that a failed run's screenshots and logs stay
        env['ORLUNE_E2E_WORK'] = os.path.join(work, 'stress', 'copy%d-run%d' % (copy, round_number))
        shutil.rmtree(env['ORLUNE_E2E_WORK'], ignore_errors=True)
    started = time.monotonic()
    process = subprocess.Popen(test['command'], cwd=test['cwd'], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=test['timeout'])
        outcome = {0: 'passed', SKIP_EXIT_STATUS: 'skipped'}.get(process.returncode, 'failed')
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        outcome = 'timed out'
    seconds = time.monotonic() - started
    text = output.decode('utf-8', 'replace')
    cases = [case_name(m.group(2), m.group(3)) for m in CASE.finditer(text)]
    if outcome in ('failed', 'timed out'):
        os.makedirs(keep, exist_ok=True)
        path = os.path.join(keep, '%s-copy%d-run%d.log' % (test['name'], copy, round_number))
        with open(path, 'w') as out:
            out.write(text)
    elif work:
        shutil.rmtree(env['ORLUNE_E2E_WORK'], ignore_errors=True)
    return outcome, cases, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--runs', type=int, required=True)
    parser.add_argument('--copies', type=int, default=1)
    parser.add_argument('-R', dest='pattern', required=True)
    args = parser.parse_args()
    tests = selected_tests(args.build, args.pattern)
    if not tests:
        print('no e2e test matches %r' % args.pattern)
        return 2
    keep = os.path.join(os.path.abspath(args.build), 'stress')
    lock = threading.Lock()
    outcomes = collections.defaultdict(collections.Counter)  # test -> outcome -> count
    cases = collections.defaultdict(collections.Counter)     # test -> case -> failures
    times = collections.defaultdict(list)

    def stream(copy):
        for round_number in range(1, args.runs + 1):
            for test in tests:
                outcome, failed, seconds = run_once(test, copy, round_number, keep)
                with lock:
                    outcomes[test['name']][outcome] += 1
                    cases[test['name']].update(failed)
                    times[test['name']].append(seconds)
                    print('copy %d run %d: %s %s (%.0f s)%s' % (
                        copy, round_number, test['name'], outcome, seconds,
                        ''.join('\n    %s' % case for case in failed)), flush=True)

    threads = [threading.Thread(target=stream, args=(copy,)) for copy in range(1, args.copies + 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    print('\n%d run(s) of each file, %d cop%s at once, %d cores:' % (
        args.runs, args.copies, 'y' if args.copies == 1 else 'ies', len(os.sched_getaffinity(0))))
    bad = 0
    for test in tests:
        name = test['name']
        counted = outcomes[name]
        spent = sorted(times[name])
        failed = counted['failed'] + counted['timed out']
        bad += failed
        print('  %s: %d passed, %d failed, %d skipped%s; median %.0f s, longest %.0f s' % (
            name, counted['passed'], failed, counted['skipped'],
            ' (%d timed out)' % counted['timed out'] if counted['timed out'] else '',
            spent[len(spent) // 2], spent[-1]))
        for case, count in cases[name].most_common():
            print('      %dx %s' % (count, case))
    if bad:
        print('outputs of the failed runs: %s' % keep)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
