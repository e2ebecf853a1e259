# SPDX-License-Identifier: MIT
"""End-to-end harness: Xvfb + openbox, a loopback web application that records every request
and takes reports from its pages, an isolated HOME/XDG folder per test, an opener capture, the
program's standard output as lines, screenshots on failure, and every process stopped by PID.

Use it from a scenario file:

    import harness
    class Basics(harness.ShellTestCase):
        def test_x(self):
            app = self.web.add_page('/', '<p>hi</p>')
            proc = self.start_program([APP, '--url', self.web.url('/')])
            proc.wait_line(r'page-load finished')
"""
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools',
                                'harness'))
# The display, the web application, the programs and the helpers that stop them are shared with
# bench/ (tools/harness/desktop_driver.py); the scenario files reach them through this module.
from desktop_driver import (Display, Program, SilentListener, WebApp, home_environment,  # noqa: E402,F401
                            make_home, stop_process)

_stop = stop_process  # the name the scenario files know

WORK_ROOT = os.environ.get('ORLUNE_E2E_WORK', os.path.join(tempfile.gettempdir(), 'orlune-e2e'))


class ShellTestCase(unittest.TestCase):
    """One display, one web application and one isolated home per test."""

    hosts = ('127.0.0.3', '127.0.0.4')
    web_port = 0  # 0: any free port
    screen_size = '1280x800x24'  # Xvfb's one screen: width x height x depth

    def setUp(self):
        name = self.id().split('.', 1)[-1].replace('.', '-')
        self.folder = os.path.join(WORK_ROOT, name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.home, self.runtime = make_home(self.folder)
        self.addCleanup(shutil.rmtree, self.runtime, True)
        self.opened_file = os.path.join(self.folder, 'opened.txt')
        self._install_opener_capture()
        self.display = Display(self.screen_size)
        self.addCleanup(self.display.stop)
        self.web = WebApp(self.hosts, self.web_port)
        self.addCleanup(self.web.stop)
        self.programs = []

    def _install_opener_capture(self, schemes=('http', 'https', 'mailto', 'tel')):
        """The system's default handler for `schemes`: records each address it is given."""
        script = os.path.join(self.folder, 'capture.sh')
        with open(script, 'w') as out:
            out.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_file)
        os.chmod(script, 0o755)
        with open(os.path.join(self.home, 'data/applications/capture-opener.desktop'), 'w') as out:
            out.write('[Desktop Entry]\nType=Application\nName=Capture\nExec=%s %%u\n'
                      'MimeType=%s\nNoDisplay=true\n' % (script, ''.join(
                          'x-scheme-handler/%s;' % s for s in schemes)))
        with open(os.path.join(self.home, 'config/mimeapps.list'), 'w') as out:
            out.write('[Default Applications]\n')
            for scheme in schemes:
                out.write('x-scheme-handler/%s=capture-opener.desktop\n' % scheme)

    def environment(self):
        return home_environment(self.display, self.home, self.runtime)

    def start_program(self, argv, env=None):
        log_path = os.path.join(self.folder, 'program-%d.log' % len(self.programs))
        program = Program(argv, env or self.environment(), log_path)
        self.programs.append(program)
        self.addCleanup(program.stop)
        return program

    def opened(self):
        try:
            with open(self.opened_file) as data:
                return [line.rstrip('\n') for line in data]
        except FileNotFoundError:
            return []

    def wait_opened(self, predicate, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for url in self.opened():
                if predicate(url):
                    return url
            time.sleep(0.05)
        raise AssertionError('nothing matching was opened; opened: %r' % (self.opened(),))

    def _callTestMethod(self, method):
        try:
            method()
        except BaseException:
            try:
                path = os.path.join(self.folder, 'failure.png')
                self.display.screenshot(path)
                sys.stderr.write('screenshot: %s\n' % path)
                for program in self.programs:
                    sys.stderr.write('program log: %s\n' % program.log.name)
                    sys.stderr.write(_log_summary(program.log.name))
            except Exception as error:  # the original failure matters more
                sys.stderr.write('screenshot failed: %s\n' % error)
            raise


def _log_summary(path, tail=25, frames=4):
    """The last lines of a program's output and the top frames of each thread dumped after them."""
    with open(path, encoding='utf-8', errors='replace') as log:
        lines = log.read().splitlines()
    marker = next((i for i, line in enumerate(lines) if line.startswith('---- threads of')), len(lines))
    summary = ['  | ' + line for line in lines[max(0, marker - tail):marker]]
    for line in lines[marker:]:
        if line.startswith('Thread ') or re.match(r'#[0-%d] ' % (frames - 1), line):
            summary.append('  ' + line[:160])
    return '\n'.join(summary) + '\n'


# The exit status ctest reads as "skipped" (SKIP_RETURN_CODE of every scenario file).
SKIP_EXIT_STATUS = 77


def main():
    """Runs the file's tests. Exit status 0 when all passed, 1 when any failed, SKIP_EXIT_STATUS
    when none failed but some were skipped (a missing tool or root), so that a skip is never
    counted as a pass."""
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP_EXIT_STATUS if result.skipped else 0)
