# SPDX-License-Identifier: MIT
"""Rendering as the user meets it: the mode is chosen once and logged (software on this kind of
machine, which has no GPU render node; forced either way by ORLUNE_RENDERING), and a main window
minimised at any stage of start-up comes back from the tray with the page drawn, every time it
is minimised and restored again; a window composited on the GPU whose web process crashes
(as one that cannot paint there does) loads its page again painting in software. The page's own
pixels (its green block) are looked for in a screenshot of the window, not the window's
background."""
import os
import re
import signal
import subprocess
import threading

from program_harness import LOG_MAIN_CREATED, PROGRAM, REPORT_JS, WEB_HOST, ProgramTestCase, main
from test_program_tray import SessionBus, TrayHost
from test_program_web_process import web_processes

LOG_RENDERING = r'\[INFO\]\[orlune_shell::rendering\] rendering: (.*)$'
LOG_FALLBACK = (r'\[WARN\]\[orlune_shell::navigation\] window main: painting without accelerated '
                r'compositing from now on$')
LOG_RELOAD = r'\[ERROR\]\[orlune_shell::web_process\] window main: the web process crashed; loading .* again$'

# The block's colour is nothing the program paints of its own (its pages' background is dark).
GREEN = (0, 160, 64)
PAGE = ('<!doctype html><html><head><title>login</title><script>' + REPORT_JS + '</script></head>'
        '<body style="margin:0;background:#ffffff">'
        '<div style="position:absolute;left:0;top:0;width:600px;height:400px;background:rgb(%d,%d,%d)"></div>'
        '<script>addEventListener("load", () => report({loaded: true}));</script>'
        '</body></html>') % GREEN
# Points inside the block, in window pixels.
PROBES = ((40, 40), (300, 200), (560, 360))

# (what, when the window is minimised, the environment's ORLUNE_RENDERING, the mode logged)
CASES = (
    ('as soon as it is on screen, its page held back', 'created', None, 'software'),
    ('while its page is on the way', 'requested', None, 'software'),
    ('once its page has loaded', 'loaded', None, 'software'),
    ('once its page is drawn', 'drawn', None, 'software'),
    ('forced software, as soon as it is on screen', 'created', 'software', 'software'),
    ('forced gpu, as soon as it is on screen', 'created', 'gpu', 'accelerated'),
)
AGAIN = 2  # minimised and restored this many more times once drawn


class Rendering(ProgramTestCase):

    def xprop(self, window, *what):
        return subprocess.run(['xprop', '-display', self.display.name, '-id', window, *what],
                              capture_output=True, text=True, timeout=20).stdout

    def is_minimized(self, window):
        return '_NET_WM_STATE_HIDDEN' in self.xprop(window, '_NET_WM_STATE')

    def minimize(self, window):
        self.display.xdotool('windowminimize', window)
        self.wait_for('the main window minimised', lambda: self.is_minimized(window))

    def probe_colours(self, window):
        """The colours at PROBES in a screenshot of the window (None if it cannot be taken)."""
        shot = subprocess.run(['import', '-display', self.display.name, '-window', window, 'png:-'],
                              capture_output=True, timeout=20).stdout
        if not shot:
            return None
        colours = []
        for x, y in PROBES:
            text = subprocess.run(['convert', 'png:-', '-crop', '1x1+%d+%d' % (x, y), '-depth', '8', 'txt:-'],
                                  input=shot, capture_output=True, timeout=20).stdout.decode()
            found = re.search(r'\((\d+),(\d+),(\d+)', text.split('\n', 1)[-1])
            colours.append(tuple(map(int, found.groups())) if found else None)
        return colours

    def page_drawn(self, window):
        colours = self.probe_colours(window)
        return colours is not None and all(c is not None and max(abs(a - b) for a, b in zip(c, GREEN)) <= 8
                                           for c in colours)

    def restore_from_tray(self, host, window, what):
        host.request('call', method='Activate', args=[20, 20])  # a left click on the icon
        self.wait_for('restored: ' + what, lambda: not self.is_minimized(window))
        try:
            self.wait_for('the page drawn after the restore: ' + what, lambda: self.page_drawn(window))
        except AssertionError:
            raise AssertionError('%s: the window shows %r at %r, not the page' %
                                 (what, self.probe_colours(window), PROBES)) from None

    def run_case(self, what, stage, forced, mode):
        bus = SessionBus()
        self.addCleanup(bus.stop)
        host = TrayHost(bus.address, os.path.join(self.folder, 'tray-host-%s.log' % stage))
        self.addCleanup(host.stop)
        # The page is held back until the test lets it go (the created stage) or answered at once.
        answer = threading.Event()
        requested = threading.Event()

        def hold():
            requested.set()
            answer.wait(20)
        self.web.add_page('/login', PAGE, host=WEB_HOST, delay=hold)
        with self.web.lock:
            self.web.reports.clear()  # the last case's
        if stage != 'created':
            answer.set()
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = bus.address
        if forced:
            env['ORLUNE_RENDERING'] = forced
        else:
            env.pop('ORLUNE_RENDERING', None)
        program = self.start_program([PROGRAM], env=env)
        try:
            self.check_case(program, host, what, stage, forced, mode, requested, answer)
        finally:
            answer.set()
            program.stop()  # the next case starts a first instance again
            host.stop()
            bus.stop()

    def check_case(self, program, host, what, stage, forced, mode, requested, answer):
        host.wait_line(r'^registered ')

        logged = [re.search(LOG_RENDERING, line).group(1) for line in program.matching(LOG_RENDERING)]
        self.assertEqual(len(logged), 1, 'one rendering line: %r' % logged)
        self.assertTrue(logged[0].startswith(mode), logged[0])
        if forced:
            self.assertIn('(ORLUNE_RENDERING=%s)' % forced, logged[0])

        program.wait_line(LOG_MAIN_CREATED)
        window = self.wait_for('the main window', self.main_windows, timeout=30)[0][0]
        if stage == 'requested':
            self.wait_for('the page requested', requested.is_set)
        elif stage == 'loaded':
            self.web.wait_report(lambda h, r: r.get('loaded'))
        elif stage == 'drawn':
            self.wait_for('the page drawn', lambda: self.page_drawn(window))
        self.minimize(window)
        answer.set()
        self.web.wait_report(lambda h, r: r.get('loaded'))  # loaded, minimised or not
        self.restore_from_tray(host, window, what)
        self.display.screenshot(os.path.join(self.folder, 'restored-%s-%s.png' % (stage, forced or 'auto')))
        for time in range(AGAIN):
            self.minimize(window)
            self.restore_from_tray(host, window, '%s, again (%d)' % (what, time + 1))
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_window_minimised_at_each_stage_of_start_up_comes_back_drawn(self):
        for what, stage, forced, mode in CASES:
            with self.subTest(what):
                self.run_case(what, stage, forced, mode)

    def test_a_gpu_window_whose_web_process_crashes_comes_back_painted_in_software(self):
        self.web.add_page('/login', PAGE, host=WEB_HOST)
        env = self.environment()
        env['ORLUNE_RENDERING'] = 'gpu'
        program = self.start_program([PROGRAM], env=env)
        program.wait_line(LOG_MAIN_CREATED)
        window = self.wait_for('the main window', self.main_windows, timeout=30)[0][0]
        self.wait_for('the page drawn on the GPU', lambda: self.page_drawn(window), timeout=30)
        for crash in (1, 2):
            with self.web.lock:
                self.web.reports.clear()
            # The window's web process: once the splash's has gone, the only one left.
            process = self.wait_for('one web process', lambda: (lambda found: found if len(found) == 1 else None)(
                web_processes(program.process.pid)))[0]
            os.kill(process, signal.SIGABRT)  # as a web process that cannot make its GL display ends
            self.web.wait_report(lambda h, r: r.get('loaded'))
            self.wait_for('the page drawn after crash %d' % crash, lambda: self.page_drawn(window))
            self.assertEqual(len(program.matching(LOG_RELOAD)), crash)
            # The first crash moves the window to software painting; it stays there.
            self.assertEqual(len(program.matching(LOG_FALLBACK)), 1)
        self.display.screenshot(os.path.join(self.folder, 'after-the-crashes.png'))
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
