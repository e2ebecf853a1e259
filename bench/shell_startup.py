#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Start-up time and memory of the shell, side by side in one run with a minimal GTK/WebKitGTK
program and with Chromium in app mode, all showing the same loopback page under one Xvfb.

Time: from just before exec to the page's `load` event, which the page reports to the loopback
server (the same signal for all three). Memory: total PSS of the program and every process below
it, 2 s after that. Runs are interleaved; the medians are printed with the ratios.

    python3 bench/shell_startup.py --app build/test/tests/e2e/shell_test_app \\
        --baseline build/test/bench/baseline_webview [--runs 5] [--chromium chromium]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools',
                                'harness'))
import desktop_driver  # noqa: E402
from proc_tree import descendants, pss_kib, stop_tree  # noqa: E402

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>orlune</h1><p>A small page.</p><script>
window.addEventListener('load', () => {
  fetch('/report', {method: 'POST', body: JSON.stringify({run: location.hash.slice(1)})});
});
</script></body></html>"""


def run_once(name, argv, env, web, run_id, settle):
    start = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
    try:
        _, report = web.wait_report(lambda host, r: r.get('run') == run_id, timeout=60)
        elapsed = report['_received'] - start
        time.sleep(settle)
        pids = descendants(process.pid)
        memory = pss_kib(pids)
    finally:
        pids = descendants(process.pid)
        stop_tree(pids)
        process.wait(timeout=10)
    return elapsed, memory, len(pids)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--app', required=True)
    parser.add_argument('--baseline', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or '')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--settle', type=float, default=2.0)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix='orlune-bench-')
    display = desktop_driver.Display()
    web = desktop_driver.WebApp(('127.0.0.3',))
    web.add_page('/bench.html', PAGE)
    env = dict(os.environ, DISPLAY=display.name, HOME=work, NO_AT_BRIDGE='1',
               XDG_DATA_HOME=os.path.join(work, 'data'), XDG_CONFIG_HOME=os.path.join(work, 'config'),
               XDG_CACHE_HOME=os.path.join(work, 'cache'), XDG_STATE_HOME=os.path.join(work, 'state'))
    env.pop('DBUS_SESSION_BUS_ADDRESS', None)

    def programs(run):
        url = web.url('/bench.html#%s' % run)
        listed = [
            ('orlune shell', [args.app, '--url', url, '--web-host', '127.0.0.3', '--console', 'off']),
            ('baseline', [args.baseline, url]),
        ]
        if args.chromium:
            profile = os.path.join(work, 'chromium-%s' % run)
            listed.append(('chromium --app', [
                args.chromium, '--app=' + url, '--no-sandbox', '--disable-gpu', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-default-browser-check', '--user-data-dir=' + profile]))
        return listed

    results = {}
    try:
        for run in range(args.runs):
            for name, argv in programs(run):
                run_id = '%s-%d' % (name.split()[0], run)
                argv = [a.replace('#%d' % run, '#' + run_id) for a in argv]
                elapsed, memory, count = run_once(name, argv, env, web, run_id, args.settle)
                results.setdefault(name, []).append((elapsed, memory, count))
                print('%-16s run %d: %6.3f s  %7.1f MB PSS  (%d processes)' % (
                    name, run, elapsed, memory / 1024, count), flush=True)
    finally:
        web.stop()
        display.stop()
        shutil.rmtree(work, ignore_errors=True)

    print()
    print('%-16s %12s %14s' % ('program', 'median time', 'median PSS'))
    medians = {}
    for name, rows in results.items():
        time_median = statistics.median(r[0] for r in rows)
        pss_median = statistics.median(r[1] for r in rows) / 1024
        medians[name] = (time_median, pss_median)
        print('%-16s %10.3f s %11.1f MB' % (name, time_median, pss_median))
    ours = medians.get('orlune shell')
    for other in ('baseline', 'chromium --app'):
        if ours and other in medians:
            print('orlune / %-14s time %.2f  memory %.2f' % (
                other, ours[0] / medians[other][0], ours[1] / medians[other][1]))


if __name__ == '__main__':
    main()
