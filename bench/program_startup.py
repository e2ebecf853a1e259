#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real program as a new user meets it, side by side in one interleaved run with a minimal
GTK/WebKitGTK window (bench/baseline_webview) and Chromium in app mode, under one Xvfb, all on
the same small page served on loopback. The bare window and Chromium get the main window's size
(1280 x 800), so that all three paint as many pixels.

The program is `orlune_bench`: the shipped code, built against the loopback web application at
127.0.0.6 that this script serves (its /login is the page), with the start-up trace on.
`orlune_bench_offline` is the same against 127.0.0.7, where nothing listens (the offline screen).
Each run starts from an empty home, as a first start would. With --page heavy the page is
bench/heavy_page.py's instead: a workspace with about 350 KB of script, web fonts, images, a few
thousand nodes and an XHR burst at start, measured the same way.

Measured per run, from just before exec:
- splash painted: the first frame in which the splash's rectangle shows pixels of its own (not
  the root's black nor the pages' background colour), read from the screen by paint_watch;
- first paint: the first frame with the test page's green block (for all three programs);
- load: the page's `load` event, which the page reports to the server;
- offline painted (offline build): the offline screen's logo, above the splash's rectangle;
- white: whether any frame showed a white area (20000 or more near-white pixels: a window's,
  not the window manager's title bar) before the load;
- PSS of the program and every process below it, SETTLE seconds after the load, and its
  anonymous part (the file pages' share depends on what else runs on the machine);
- idle over IDLE seconds after that: CPU time of all their threads (schedstat run time) and
  their wake-ups (schedstat time slices), per second; with --late-idle, again from that many
  seconds after the load (the engine's garbage collection after a load takes a while to settle).
The screen has a black root and openbox (which keeps the splash above the main window).
Medians and ratios are printed, then the median trace of the program's start-up.

    python3 bench/program_startup.py --build build/test [--runs 5] [--chromium chromium] [--page heavy]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools',
                                'harness'))
import desktop_driver  # noqa: E402
import heavy_page  # noqa: E402
from proc_tree import anon_pss_kib, descendants, idle_cost, pss_kib, stop_tree  # noqa: E402

SCREEN = (1280, 800)
MAIN_WINDOW = (1280, 800)            # the program's main window (inner size); the peers get it too
SPLASH = (420, 240, 440, 320)        # the splash window, centred
OFFLINE_LOGO = (560, 200, 160, 40)   # the offline screen's logo (its top), above the splash
BACKGROUND = '080809'                # the pages' background colour
GREEN = '3fb885'

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>orlune bench</title>
<style>html,body{margin:0;background:#080809;color:#f2f0ea;font-family:sans-serif}
#block{width:240px;height:120px;background:#3fb885;margin:40px}</style></head>
<body><h1>orlune</h1><div id="block"></div><p>A small page.</p><script>
window.addEventListener('load', () => {
  fetch('/report', {method: 'POST', body: JSON.stringify({path: location.pathname})});
});
</script></body></html>"""

MARK_SPLASH = 'splash=not:000000+%s/24/30@%d,%d,%d,%d' % ((BACKGROUND,) + SPLASH)
MARK_OFFLINE = 'offline=not:000000+%s/24/15@%d,%d,%d,%d' % ((BACKGROUND,) + OFFLINE_LOGO)
MARK_PAGE = 'page=is:%s/6/2000' % GREEN
MARK_WHITE = 'white=is:ffffff/16/20000'


class Screen:
    """Xvfb with a black root, and openbox."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_fd), '-screen', '0', '%dx%dx24' % SCREEN, '-br',
             '-nolisten', 'tcp'], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd, 'rb') as pipe:
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError('Xvfb did not start')
        self.name = ':' + number.decode()
        # The window manager keeps the splash above the main window, as on a desktop.
        self.openbox = subprocess.Popen(['openbox'], env=dict(os.environ, DISPLAY=self.name),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            announced = subprocess.run(['xprop', '-display', self.name, '-root',
                                        '_NET_SUPPORTING_WM_CHECK'], capture_output=True, text=True)
            if 'window id #' in announced.stdout:
                break
            time.sleep(0.05)
        else:
            self.stop()
            raise RuntimeError('openbox did not start')

    def stop(self):
        desktop_driver.stop_process(getattr(self, 'openbox', None))
        desktop_driver.stop_process(self.xvfb)


class Watcher:
    """paint_watch on the screen, its marks' first times collected."""

    def __init__(self, tool, display, marks):
        self.marks = {}
        self.process = subprocess.Popen([tool, '--interval=3'] + marks, stdout=subprocess.PIPE,
                                        env=dict(os.environ, DISPLAY=display), text=True)
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(20):
            raise RuntimeError('paint_watch did not start')

    def _read(self):
        for line in self.process.stdout:
            fields = line.split()
            if fields and fields[0] == 'ready':
                self.ready.set()
            elif len(fields) >= 3 and fields[0] == 'mark':
                self.marks[fields[1]] = float(fields[2])

    def wait(self, name, timeout):
        deadline = time.monotonic() + timeout
        while name not in self.marks and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.marks.get(name)

    def stop(self):
        desktop_driver.stop_process(self.process)
        self.reader.join(timeout=5)
        self.process.stdout.close()


class Stderr:
    """A program's standard error, read as lines with the trace marks taken out."""

    def __init__(self, stream):
        self.trace = []
        self.reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.reader.start()

    def _read(self, stream):
        for line in stream:
            fields = line.split(None, 2)
            if len(fields) >= 3 and fields[0] == 'trace':
                self.trace.append((float(fields[1]), fields[2].strip()))


def run_once(program, env, web, watch_tool, display, args):
    marks = program['marks']
    watcher = Watcher(watch_tool, display, marks)
    received = len(web.reports)
    start = time.monotonic()
    process = subprocess.Popen(program['argv'], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    errors = Stderr(process.stderr)
    row = {}
    try:
        if program.get('offline'):
            done_at = watcher.wait('offline', 60)
            if done_at is None:
                raise RuntimeError('%s: no offline screen' % program['name'])
        else:
            deadline = time.monotonic() + 60
            while len(web.reports) == received and time.monotonic() < deadline:
                time.sleep(0.005)
            if len(web.reports) == received:
                raise RuntimeError('%s: the page never loaded' % program['name'])
            report = web.reports[received][1]
            done_at = report['_received']
            row['load'] = done_at - start
            row['report'] = {k: v for k, v in report.items() if not k.startswith('_') and k != 'path'}
            watcher.wait('page', 5)
        time.sleep(0.2)  # a white frame just after the load would still be seen
        watcher.stop()
        for name in ('splash', 'page', 'offline'):
            if name in watcher.marks:
                row[name] = watcher.marks[name] - start
        row['white'] = 'white' in watcher.marks
        time.sleep(max(0.0, done_at + args.settle - time.monotonic()))
        pids = descendants(process.pid)
        row['pss'] = pss_kib(pids) / 1024
        row['anon'] = anon_pss_kib(pids) / 1024
        row['processes'] = len(pids)
        row['cpu'], row['wakeups'] = idle_cost(process.pid, args.idle)
        if args.late_idle:
            time.sleep(max(0.0, done_at + args.late_idle - time.monotonic()))
            row['late cpu'], row['late wakeups'] = idle_cost(process.pid, args.idle)
    finally:
        watcher.stop()
        stop_tree(descendants(process.pid))
        process.wait(timeout=10)
        errors.reader.join(timeout=5)
        process.stderr.close()
    row['trace'] = [(at - start, event) for at, event in errors.trace]
    return row


def median(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default='build/test', help='the build folder')
    parser.add_argument('--port', type=int, help='the web port the build was configured with '
                        '(ORLUNE_E2E_WEB_PORT; read from its CMakeCache.txt by default)')
    parser.add_argument('--chromium', default=shutil.which('chromium') or '')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--settle', type=float, default=3.0)
    parser.add_argument('--idle', type=float, default=10.0)
    parser.add_argument('--late-idle', type=float, default=0.0,
                        help='measure the idle cost again from this many seconds after the load')
    parser.add_argument('--only', action='append', help='run only the programs of these names')
    parser.add_argument('--page', choices=('small', 'heavy'), default='small',
                        help='the small page, or the workspace of bench/heavy_page.py')
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    port = args.port
    if not port:
        with open(os.path.join(build, 'CMakeCache.txt')) as cache:
            for line in cache:
                if line.startswith('ORLUNE_E2E_WEB_PORT:'):
                    port = int(line.split('=', 1)[1])
    port = port or 28613
    tool = os.path.join(build, 'bench', 'paint_watch')
    programs = [
        {'name': 'orlune', 'argv': [os.path.join(build, 'bench', 'orlune_bench')],
         'marks': [MARK_SPLASH, MARK_PAGE, MARK_WHITE]},
        {'name': 'baseline', 'marks': [MARK_PAGE, MARK_WHITE],
         'argv': [os.path.join(build, 'bench', 'baseline_webview'), 'http://127.0.0.6:%d/login' % port,
                  '%dx%d' % MAIN_WINDOW]},
        {'name': 'orlune offline', 'offline': True,
         'argv': [os.path.join(build, 'bench', 'orlune_bench_offline')],
         'marks': [MARK_SPLASH, MARK_OFFLINE, MARK_WHITE]},
    ]
    if args.chromium:
        programs.insert(2, {'name': 'chromium --app', 'marks': [MARK_PAGE, MARK_WHITE], 'argv': [
            args.chromium, '--app=http://127.0.0.6:%d/login' % port, '--window-size=%d,%d' % MAIN_WINDOW,
            '--no-sandbox', '--disable-gpu',
            '--no-first-run', '--disable-background-networking', '--disable-component-update',
            '--disable-sync', '--no-default-browser-check', '--password-store=basic']})

    if args.only:
        programs = [p for p in programs if p['name'] in args.only]
    screen = Screen()
    web = work = None
    results = {}
    loads = []
    try:
        # The port is the build's: another run of this bench, from any checkout, takes it.
        web = desktop_driver.WebApp(('127.0.0.6',), port=port)
        if args.page == 'heavy':
            for path, (content_type, data) in heavy_page.resources().items():
                web.add_page(path, data, content_type=content_type)
        else:
            web.add_page('/login', PAGE)
        work = tempfile.mkdtemp(prefix='orlune-program-bench-')
        for run in range(args.runs):
            with open('/proc/loadavg') as loadavg:
                loads.append(float(loadavg.read().split()[0]))
            for program in programs:
                home = os.path.join(work, '%s-%d' % (program['name'].replace(' ', '-'), run))
                runtime = os.path.join(home, 'runtime')
                os.makedirs(runtime, mode=0o700)
                env = dict(os.environ, DISPLAY=screen.name, HOME=home, NO_AT_BRIDGE='1',
                           XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(home, 'data'),
                           XDG_CONFIG_HOME=os.path.join(home, 'config'),
                           XDG_CACHE_HOME=os.path.join(home, 'cache'),
                           XDG_STATE_HOME=os.path.join(home, 'state'),
                           DBUS_SESSION_BUS_ADDRESS='unix:path=' + os.path.join(home, 'no-bus'))
                argv = list(program['argv'])
                if program['name'].startswith('chromium'):
                    argv.append('--user-data-dir=' + os.path.join(home, 'profile'))
                row = run_once(dict(program, argv=argv), env, web, tool, screen.name, args)
                results.setdefault(program['name'], []).append(row)
                shown = ' '.join('%s %.3f s' % (k, row[k]) for k in ('splash', 'page', 'offline', 'load')
                                 if row.get(k) is not None)
                late = ''
                if 'late cpu' in row:
                    late = '; from %g s: %.2f %% CPU, %.1f wake-ups/s' % (
                        args.late_idle, row['late cpu'], row['late wakeups'])
                print('%-15s run %d: %s, %s%.1f MB PSS (%.1f anonymous, %d processes), idle %.2f %% CPU, %.1f wake-ups/s%s%s'
                      % (program['name'], run, shown, 'WHITE FRAME, ' if row['white'] else '',
                         row['pss'], row['anon'], row['processes'], row['cpu'], row['wakeups'], late,
                         ''.join('; %s %s' % item for item in sorted(row.get('report', {}).items()))),
                      flush=True)
    finally:
        if web:
            web.stop()
        screen.stop()
        if work:
            shutil.rmtree(work, ignore_errors=True)

    print('\nload average (1 min) at the start of each run: %s' % ' '.join('%.1f' % l for l in loads))
    print('\n%-15s %8s %8s %8s %8s %8s %8s %6s %8s %9s %6s' % (
        'median', 'splash', 'paint', 'load', 'offline', 'PSS MB', 'anon MB', 'procs', 'idle CPU', 'wakeups/s',
        'white'))
    medians = {}
    for name, rows in results.items():
        m = {key: median(rows, key) for key in ('splash', 'page', 'load', 'offline', 'pss', 'anon',
                                                  'processes', 'cpu', 'wakeups')}
        m['white'] = sum(1 for r in rows if r['white'])
        m['late cpu'], m['late wakeups'] = median(rows, 'late cpu'), median(rows, 'late wakeups')
        medians[name] = m

        def cell(value, form):
            return form % value if value is not None else '-'
        print('%-15s %8s %8s %8s %8s %8s %8s %6s %8s %9s %3d/%d' % (
            name, cell(m['splash'], '%.3f'), cell(m['page'], '%.3f'), cell(m['load'], '%.3f'),
            cell(m['offline'], '%.3f'), cell(m['pss'], '%.1f'), cell(m['anon'], '%.1f'), cell(m['processes'], '%.0f'),
            cell(m['cpu'], '%.2f %%'), cell(m['wakeups'], '%.1f'), m['white'], len(rows)))
    if args.late_idle:
        print('\nidle from %g s after the load: %s' % (args.late_idle, ', '.join(
            '%s %.2f %% CPU %.1f wake-ups/s' % (name, m['late cpu'], m['late wakeups'])
            for name, m in medians.items() if m['late cpu'] is not None)))

    def ratio(a, b):
        return '%.2f' % (a / b) if a is not None and b else '-'
    ours, bare = medians.get('orlune'), medians.get('baseline')
    chromium = medians.get('chromium --app')
    if ours and bare:
        print('\norlune / baseline: load %s (goal <= 1.05), first paint %s, PSS %s (goal <= 1.0; anonymous %s), '
              'idle CPU %.2f %% / %.2f %%, wake-ups/s %.1f / %.1f'
              % (ratio(ours['load'], bare['load']), ratio(ours['page'], bare['page']),
                 ratio(ours['pss'], bare['pss']), ratio(ours['anon'], bare['anon']), ours['cpu'], bare['cpu'],
                 ours['wakeups'], bare['wakeups']))
    if ours and chromium:
        print('orlune / chromium --app: load %s (goal <= 1.0), first paint %s (goal <= 1.0), PSS %s (goal <= 0.5; '
              'anonymous %s)' % (ratio(ours['load'], chromium['load']), ratio(ours['page'], chromium['page']),
                                 ratio(ours['pss'], chromium['pss']), ratio(ours['anon'], chromium['anon'])))
    for name in ('orlune', 'orlune offline'):
        rows = results.get(name, [])
        if not rows:
            continue
        print('\nstart-up trace of %s (median seconds after exec; first time each mark occurs):' % name)
        firsts = {}
        for row in rows:
            seen = {}
            for at, event in row['trace']:
                key = ' '.join(event.split()[:2])
                seen.setdefault(key, at)
            for key, at in seen.items():
                firsts.setdefault(key, []).append(at)
        for key, times in sorted(firsts.items(), key=lambda item: statistics.median(item[1])):
            print('  %7.3f  %s' % (statistics.median(times), key))


if __name__ == '__main__':
    main()
