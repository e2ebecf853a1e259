#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the offline screen costs while it counts down, beside the bare window idling on a small
page: CPU (percent of one core) and wake-ups per second of each program's whole process tree,
measured over --idle seconds from --settle seconds after the screen is up, against the bare
window (bench/baseline_webview) showing the same screen's files from a loopback server and
against it on a still page. Then the countdown as the user sees it: the
hint line is cut out of screenshots every 50 ms and each change of its pixels noted; the page's
rules say it shows 6, 5, ... 0 one second apart, then the retry, then 6 again, so the changes
must come about a second apart and the line must come back to the first picture after 7 of
them.

    python3 bench/offline_idle.py --build build/test --runs 3
    python3 bench/offline_idle.py --build build/test --rendering gpu   # compositing forced on

Not a test: the figures depend on the machine and its load (docs/performance.md)."""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from proc_tree import descendants, idle_cost, stop_tree  # noqa: E402
from program_desktop import ProgramDesktop  # noqa: E402

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>orlune bench</title>
<style>html,body{margin:0;background:#080809;color:#f2f0ea;font-family:sans-serif}</style>
</head><body><h1>orlune</h1><p>A small page.</p></body></html>"""


def main_window(desktop, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in desktop.display.xdotool('search', '--onlyvisible', '--name', '^orlune').stdout.split():
            geometry = desktop.display.xdotool('getwindowgeometry', window).stdout
            if 'Geometry: ' in geometry and int(geometry.split('Geometry: ')[1].split('x')[0]) >= 900:
                return window
        time.sleep(0.05)
    raise RuntimeError('no main window')


def hint_picture(desktop, window, box):
    """A digest of the text in `box` (x, y, width, height) of the window: its pixels made black
    and white, so that the button's glow just above, which changes with the retry, is left out."""
    shot = subprocess.run(['import', '-display', desktop.display.name, '-window', window,
                           '-crop', '%dx%d+%d+%d' % (box[2], box[3], box[0], box[1]), 'png:-'],
                          capture_output=True, timeout=20).stdout
    if not shot:
        return None
    text = subprocess.run(['convert', 'png:-', '-colorspace', 'Gray', '-threshold', '35%', 'gray:-'],
                          input=shot, capture_output=True, timeout=20).stdout
    return hashlib.sha1(text).hexdigest() if text else None


def countdown(desktop, window, box, seconds):
    """(times between changes, pictures in the order seen) over `seconds`. A picture counts once
    two screenshots in a row show it: one taken while the window is being drawn can catch half
    of the old line and half of the new."""
    changes = []
    last = seen = None
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        picture = hint_picture(desktop, window, box)
        if picture and picture == seen and picture != last:
            changes.append((time.monotonic(), picture))
            last = picture
        seen = picture
        time.sleep(0.05)
    gaps = [b[0] - a[0] for a, b in zip(changes, changes[1:])]
    return gaps, [picture for _, picture in changes]


def run_offline(args, rendering):
    with ProgramDesktop() as desktop:
        env_extra = {'ORLUNE_RENDERING': rendering} if rendering else {}
        os.environ.update(env_extra)
        try:
            program = desktop.start([os.path.join(args.build, 'bench', 'orlune_bench_offline')])
        finally:
            for key in env_extra:
                del os.environ[key]
        window = main_window(desktop)
        # The hint is the card's last line: wait until it changes once (the page is up and
        # counting), then measure.
        box = tuple(args.hint_box)
        first = hint_picture(desktop, window, box)
        deadline = time.monotonic() + 30
        while hint_picture(desktop, window, box) == first and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(args.settle)  # the screen's fade-ins are over
        cpu, wakeups = idle_cost(program.process.pid, args.idle)
        gaps, pictures = countdown(desktop, window, box, args.countdown)
        rendering_line = next((line for line in program.lines if 'rendering: ' in line), '')
        desktop.display.screenshot(os.path.join(args.shots, 'offline-%s.png' % (rendering or 'auto')))
        stop_tree(descendants(program.process.pid))
        return cpu, wakeups, gaps, pictures, rendering_line


def serve_offline_screen(web):
    """The offline screen's page and its assets, as files on the loopback server (its retry
    then fails, as the program's does offline, and it counts down again)."""
    pages = os.path.join(HERE, '..', 'pages')
    with open(os.path.join(pages, 'offline.html'), encoding='utf-8') as page:
        web.add_page('/offline.html', page.read())
    types = {'.js': 'text/javascript', '.css': 'text/css'}
    for name in os.listdir(os.path.join(pages, 'assets')):
        kind = types.get(os.path.splitext(name)[1])
        if kind:
            with open(os.path.join(pages, 'assets', name), 'rb') as asset:
                web.add_page('/assets/' + name, asset.read(), content_type=kind)


def run_bare(args, path, without_compositing=False):
    with ProgramDesktop() as desktop:
        desktop.web.add_page('/idle', PAGE)
        serve_offline_screen(desktop.web)
        if without_compositing:
            os.environ['WEBKIT_DISABLE_COMPOSITING_MODE'] = '1'
        try:
            program = desktop.start([os.path.join(args.build, 'bench', 'baseline_webview'), desktop.web.url(path)])
        finally:
            os.environ.pop('WEBKIT_DISABLE_COMPOSITING_MODE', None)
        deadline = time.monotonic() + 60
        while not desktop.display.xdotool('search', '--onlyvisible', '--classname', 'baseline_webview').stdout.split():
            if time.monotonic() > deadline:
                raise RuntimeError('the bare window did not show ' + path)
            time.sleep(0.05)
        time.sleep(args.settle)
        cpu, wakeups = idle_cost(program.process.pid, args.idle)
        stop_tree(descendants(program.process.pid))
        return cpu, wakeups


def cycle_length(pictures):
    """How many changes until the hint shows its first picture again (7 for 6..0), or None."""
    for index, picture in enumerate(pictures[1:], start=1):
        if picture == pictures[0]:
            return index
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default='build/test')
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--idle', type=float, default=10.0)
    parser.add_argument('--settle', type=float, default=3.0)
    parser.add_argument('--countdown', type=float, default=16.0)
    parser.add_argument('--rendering', choices=('software', 'gpu'), help='ORLUNE_RENDERING for the program')
    parser.add_argument('--hint-box', type=int, nargs=4, default=(440, 518, 400, 26),
                        metavar=('X', 'Y', 'W', 'H'), help="the countdown line, in window pixels")
    parser.add_argument('--shots', default='/tmp', help='where the last screenshots go')
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)

    rows = []
    for run in range(args.runs):
        cpu, wakeups, gaps, pictures, line = run_offline(args, args.rendering)
        screen = run_bare(args, '/offline.html')
        flat = run_bare(args, '/offline.html', without_compositing=True)
        small = run_bare(args, '/idle')
        cycle = cycle_length(pictures)
        print('run %d: orlune offline screen %.2f %% CPU, %.0f wake-ups/s; bare window on the same '
              'screen %.2f %%, %.0f/s (without compositing %.2f %%, %.0f/s); on a still page %.2f %%, %.0f/s; countdown: %d changes, '
              '%.2f-%.2f s apart, back to its first picture after %s'
              % (run + 1, cpu, wakeups, screen[0], screen[1], flat[0], flat[1], small[0], small[1], len(pictures),
                 min(gaps or [0]), max(gaps or [0]), cycle), flush=True)
        print('        ' + line.strip(), flush=True)
        rows.append((cpu, wakeups, screen[0], screen[1], flat[0], flat[1], small[0], small[1], cycle))
    med = [statistics.median(r[i] for r in rows) for i in range(8)]
    print('median: orlune offline screen %.2f %% CPU, %.1f wake-ups/s; bare window on the same screen '
          '%.2f %%, %.1f/s (without compositing %.2f %%, %.1f/s); on a still page %.2f %%, %.1f/s' % tuple(med))
    print('goal: CPU < 2 %%: %s; countdown cycle of 7 (6..0) in every run: %s'
          % ('met' if med[0] < 2 else 'not met', 'yes' if all(r[8] == 7 for r in rows) else 'no'))

if __name__ == '__main__':
    main()
