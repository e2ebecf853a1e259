#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Memory under long use: the e2e build's main window goes through 1000 navigations of the web
application (each page a new document from the loopback web application), and each page makes
one bridge call ("check_for_updates", which starts an update task that fails against the test
build's endpoint, where nothing listens), 1000 in all. The program's and its web processes'
memory (RSS and PSS from /proc/<pid>/smaps_rollup) is read once the first page has loaded and
after the last one, each after a few seconds of quiet; the figures go to standard output. Not part of the tests.

    ORLUNE_E2E_PROGRAM=build/test/tests/e2e/program/orlune_e2e ORLUNE_E2E_WEB_PORT=28613 \\
        python3 bench/soak.py [--pages 1000]

The port is the one the build was configured with (ORLUNE_E2E_WEB_PORT). Figures seen are in
docs/soak.md.
"""
import argparse
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e',
                                'program'))
from program_harness import LOG_SPLASH_CLOSED, PROGRAM, WEB_HOST, ProgramTestCase  # noqa: E402

PAGES = 1000
SETTLE = 5  # seconds of quiet before each reading

# Page n makes its bridge call, reports every 100th page, then goes on to page n + 1.
PAGE = """<!doctype html><html><head><title>soak %(n)d</title><script>
const n = %(n)d;
async function start() {
  // The first page waits for the word: the first reading is taken before the run.
  while (n === 1 && (await fetch('/go', {cache: 'no-store'})).status !== 200)
    await new Promise((done) => setTimeout(done, 200));
  window.__ORLUNE_BRIDGE__.invoke('check_for_updates').then(
    (value) => go({ok: true}), (error) => go({ok: false, error: String(error)}));
}
if (n === 1) navigator.sendBeacon('/report', JSON.stringify({page: 0}));
start();
function go(answer) {
  if (n %% 100 === 0 || n === 1 || n === %(last)d || !answer.ok)
    navigator.sendBeacon('/report', JSON.stringify({page: n, answer: answer}));
  if (n < %(last)d) location.href = '/soak/' + (n + 1);
}
</script></head><body><h1>page %(n)d</h1><p>%(filler)s</p></body></html>"""


def descendants(pid):
    """`pid` and every process below it."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def memory(pid):
    """{name: (RSS kB, PSS kB)} of the program and the processes below it that hold memory."""
    table = {}
    for process in descendants(pid):
        try:
            with open('/proc/%d/comm' % process) as comm:
                name = comm.read().strip()
            values = {}
            with open('/proc/%d/smaps_rollup' % process) as rollup:
                for line in rollup:
                    key, _, rest = line.partition(':')
                    if key in ('Rss', 'Pss'):
                        values[key] = int(rest.split()[0])
        except OSError:
            continue
        if values.get('Rss', 0) > 5000:  # helpers (bwrap, the D-Bus proxy) are left out
            rss, pss = table.get(name, (0, 0))
            table[name] = (rss + values['Rss'], pss + values.get('Pss', 0))
    return table


def show(title, table):
    print(title, flush=True)
    for name, (rss, pss) in sorted(table.items()):
        print('  %-24s RSS %7d kB  PSS %7d kB' % (name, rss, pss), flush=True)
    print('  %-24s RSS %7d kB  PSS %7d kB' % ('all', sum(v[0] for v in table.values()),
                                               sum(v[1] for v in table.values())), flush=True)


class Soak(ProgramTestCase):

    def test_soak(self):
        filler = 'orlune ' * 200
        for n in range(1, PAGES + 1):
            self.web.add_page('/soak/%d' % n, PAGE % {'n': n, 'last': PAGES, 'filler': filler}, host=WEB_HOST)
        self.web.add_page('/login', '<script>location.href = "/soak/1";</script>', host=WEB_HOST)
        program = self.start_program([PROGRAM])
        program.wait_line(LOG_SPLASH_CLOSED, timeout=60)
        self.web.wait_report(lambda host, r: r.get('page') == 0, timeout=60)
        time.sleep(SETTLE)
        first = memory(program.process.pid)
        self.web.add_page('/go', 'go', host=WEB_HOST, content_type='text/plain')
        started = time.monotonic()
        self.web.wait_report(lambda host, r: r.get('page') == PAGES, timeout=60 * 60)
        elapsed = time.monotonic() - started
        time.sleep(SETTLE)
        last = memory(program.process.pid)
        failed = [r for _, r in self.web.reports if not r.get('answer', {}).get('ok', True)]
        pages = [r for r in self.web.requests_to(WEB_HOST) if r[2].startswith('/soak/')]
        print('%d page loads and %d bridge calls in %.0f s; %d calls failed' % (len(pages), PAGES, elapsed,
                                                                                  len(failed)), flush=True)
        show('at the start (the first page loaded, %d s of quiet):' % SETTLE, first)
        show('after the last page (%d s later):' % SETTLE, last)
        self.close_main_window(program)


def main():
    global PAGES
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--pages', type=int, default=PAGES)
    args = parser.parse_args()
    PAGES = max(2, args.pages)
    result = unittest.TextTestRunner(verbosity=1).run(unittest.defaultTestLoader.loadTestsFromTestCase(Soak))
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
