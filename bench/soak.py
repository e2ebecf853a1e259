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
import sys
import time

from proc_tree import memory_by_name
from program_desktop import ProgramDesktop
from program_builds import LOG_SPLASH_CLOSED, PROGRAM, WEB_HOST  # on the path program_desktop sets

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


def show(title, table):
    print(title, flush=True)
    for name, (rss, pss) in sorted(table.items()):
        print('  %-24s RSS %7d kB  PSS %7d kB' % (name, rss, pss), flush=True)
    print('  %-24s RSS %7d kB  PSS %7d kB' % ('all', sum(v[0] for v in table.values()),
                                               sum(v[1] for v in table.values())), flush=True)


def soak(desktop):
    web = desktop.web
    filler = 'orlune ' * 200
    for n in range(1, PAGES + 1):
        web.add_page('/soak/%d' % n, PAGE % {'n': n, 'last': PAGES, 'filler': filler}, host=WEB_HOST)
    web.add_page('/login', '<script>location.href = "/soak/1";</script>', host=WEB_HOST)
    program = desktop.start([PROGRAM])
    program.wait_line(LOG_SPLASH_CLOSED, timeout=60)
    web.wait_report(lambda host, r: r.get('page') == 0, timeout=60)
    time.sleep(SETTLE)
    first = memory_by_name(program.process.pid)
    web.add_page('/go', 'go', host=WEB_HOST, content_type='text/plain')
    started = time.monotonic()
    web.wait_report(lambda host, r: r.get('page') == PAGES, timeout=60 * 60)
    elapsed = time.monotonic() - started
    time.sleep(SETTLE)
    last = memory_by_name(program.process.pid)
    failed = [r for _, r in web.reports if not r.get('answer', {}).get('ok', True)]
    pages = [r for r in web.requests_to(WEB_HOST) if r[2].startswith('/soak/')]
    print('%d page loads and %d bridge calls in %.0f s; %d calls failed' % (len(pages), PAGES, elapsed,
                                                                              len(failed)), flush=True)
    show('at the start (the first page loaded, %d s of quiet):' % SETTLE, first)
    show('after the last page (%d s later):' % SETTLE, last)


def main():
    global PAGES
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--pages', type=int, default=PAGES)
    args = parser.parse_args()
    PAGES = max(2, args.pages)
    with ProgramDesktop() as desktop:
        soak(desktop)
    return 0


if __name__ == '__main__':
    sys.exit(main())
