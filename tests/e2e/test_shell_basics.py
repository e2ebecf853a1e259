# SPDX-License-Identifier: MIT
"""A loopback page loads in the shell's test program: the initialization script runs before the
page's scripts in the top frame only, page-load events arrive, run_on_main works from another
thread, a taken label is refused, and closing the last window ends the program with 0."""
import os
import signal
import subprocess
import time

import harness

APP = os.environ.get('ORLUNE_SHELL_TEST_APP', 'shell_test_app')

TOP = """<!doctype html><html><head><title>top</title><script>
fetch('/report', {method: 'POST', body: JSON.stringify({
  page: 'top',
  desktop: window.__ORLUNE_DESKTOP__ === true,
  stored: localStorage.getItem('orlune.desktop'),
  ready: document.readyState,
  bridge: typeof window.__ORLUNE_BRIDGE__,
  platform: window.__ORLUNE_OS_INFO__ ? window.__ORLUNE_OS_INFO__.platform : null,
  facts_left: '__orlune_os_facts' in window,
  handler_visible: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orlune),
})});
</script></head><body><h1>Top page</h1>
<iframe src="/frame.html"></iframe><iframe src="http://127.0.0.4:%(port)d/frame.html"></iframe>
</body></html>"""

FRAME = """<!doctype html><html><head><script>
fetch('/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify({
  page: 'frame', origin: location.origin,
  desktop: window.__ORLUNE_DESKTOP__ === true,
  bridge: typeof window.__ORLUNE_BRIDGE__,
})});
</script></head><body>frame</body></html>"""


class Basics(harness.ShellTestCase):

    def test_page_loads_with_init_script_in_the_top_frame_only_and_exits_zero(self):
        self.web.add_page('/', TOP % {'port': self.web.port})
        self.web.add_page('/frame.html', FRAME)
        program = self.start_program([APP, '--url', self.web.url('/'), '--web-host', '127.0.0.3'])

        program.wait_line(r'^E2E context stack 8388608$')
        program.wait_line(r'^E2E service start probe$')
        program.wait_line(r'^E2E service window-created main$')
        program.wait_line(r'^E2E page-load started http://127\.0\.0\.3:\d+/$')
        program.wait_line(r'^E2E page-load finished http://127\.0\.0\.3:\d+/$')
        program.wait_line(r'^E2E run_on_main on-main=yes$')
        program.wait_line(r"^E2E duplicate label refused: a window labelled 'main' already exists$")

        _, top = self.web.wait_report(lambda host, r: r.get('page') == 'top')
        self.assertTrue(top['desktop'], 'the init script ran before the page script')
        self.assertEqual(top['stored'], '1')
        self.assertEqual(top['ready'], 'loading')
        self.assertEqual(top['bridge'], 'object')
        self.assertEqual(top['platform'], 'linux')
        self.assertFalse(top['facts_left'])
        self.assertFalse(top['handler_visible'], 'the native handler is not in the page world')
        for origin_host in ('127.0.0.3', '127.0.0.4'):
            _, frame = self.web.wait_report(lambda host, r, h=origin_host: r.get('page') == 'frame' and host == h)
            self.assertFalse(frame['desktop'], 'no init script in a %s iframe' % origin_host)
            self.assertEqual(frame['bridge'], 'undefined')
        self.assertEqual(self.opened(), [], 'nothing is opened externally')

        # The user closes the window (openbox: Alt+F4); the last window closing ends the loop.
        # A key the window manager lost on a loaded machine is pressed again, as a user would.
        window = self.display.xdotool('search', '--sync', '--name', '^shell test$').stdout.split()[0]
        for _ in range(3):
            if program.process.poll() is not None or not self.display.focus(window):
                break
            self.display.xdotool('key', 'alt+F4')
            try:
                program.wait_line(r'^E2E service exit 0$', timeout=5)
                break
            except AssertionError:
                print('the window is still open after Alt+F4; pressing it again')
        self.assertEqual(program.wait_exit(timeout=20), 0)
        program.wait_line(r'^E2E service exit 0$')
        program.wait_line(r'^E2E exit 0$')
        # One web context, its data in the program's own per-user folder.
        storage = os.path.join(self.home, 'data', 'io.orlune.shelltest.desktop', 'localstorage')
        self.assertTrue(os.path.isdir(storage), storage)

    def test_a_service_can_end_the_process_at_start(self):
        program = self.start_program([APP, '--url', 'splash.html', '--end-at-start', '3'])
        self.assertEqual(program.wait_exit(), 3)
        program.wait_line(r'^E2E service start probe$')
        self.assertEqual(program.matching(r'window-created|setup done|page-load'), [])

    def test_a_failing_context_ends_the_process_with_101(self):
        program = self.start_program([APP, '--url', 'splash.html', '--context-throws', 'on'])
        self.assertEqual(program.wait_exit(), 101)
        program.wait_line(r'^the generated context failed during creation$')
        self.assertEqual(program.matching(r'service start'), [])

    def test_a_throwing_page_load_handler_is_logged_and_the_load_goes_on(self):
        program = self.start_program([APP, '--url', 'splash.html', '--page-load-throws', 'on'])
        program.wait_line(r'^E2E page-load started orlune-app://localhost/splash\.html$')
        program.wait_line(r'\[ERROR\]\[orlune_shell::navigation\] window main: page-load handler threw: '
                          r'page-load handler failed$')
        program.wait_line(r'^E2E page-load finished orlune-app://localhost/splash\.html$')
        self.assertIsNone(program.process.poll(), 'the program is still running')

    def test_a_failing_setup_step_is_fatal(self):
        program = self.start_program([APP, '--url', 'splash.html', '--fail-setup', 'on'])
        self.assertEqual(program.wait_exit(), 101)
        program.wait_line(r'^Failed to setup app: setup refused by test$')

    def test_window_operations_from_another_thread_and_the_drag_attribute(self):
        program = self.start_program([APP, '--url', 'splash.html', '--window-ops', 'on'])
        program.wait_line(r'^E2E ops done$', timeout=30)
        program.wait_line(r'^E2E ops size 700x500 position 50,40$')
        program.wait_line(r'^E2E ops maximized yes$')
        program.wait_line(r'^E2E ops unmaximized no$')
        program.wait_line(r'^E2E ops fullscreen yes$')
        program.wait_line(r'^E2E ops visible after hide no$')
        program.wait_line(r'^E2E ops visible after show yes$')
        program.wait_line(r'^E2E ops position after show 50,40$')
        program.wait_line(r'^E2E ops decorated no$')
        program.wait_line(r'^E2E ops minimized no$')
        program.wait_line(r'^E2E ops monitor 1280x800$')
        program.wait_line(r'^E2E ops monitors 1$')
        program.wait_line(r'^E2E ops missing window none$')

        # A double press on the page-drag attribute toggles maximize (granted to local pages).
        window = self.display.shown_window('^shell test$')
        self.display.xdotool('mousemove', '--window', window, '200', '200', 'click', '--repeat', '2', '--delay', '80', '1')
        deadline = time.time() + 10
        state = ''
        while time.time() < deadline and 'MAXIMIZED' not in state:
            state = subprocess.run(['xprop', '-display', self.display.name, '-id', window, '_NET_WM_STATE'],
                                   capture_output=True, text=True).stdout
            time.sleep(0.2)
        self.assertIn('_NET_WM_STATE_MAXIMIZED_VERT', state)

    def test_a_splash_like_window_is_frameless_on_top_and_fixed(self):
        program = self.start_program([APP, '--url', 'splash.html', '--splash-like', 'on'])
        program.wait_line(r'^E2E page-load finished orlune-app://localhost/splash\.html$')
        window = self.display.xdotool('search', '--sync', '--name', '^shell test$').stdout.split()[0]

        def props():
            return subprocess.run(['xprop', '-display', self.display.name, '-id', window, '_NET_WM_STATE',
                                   '_MOTIF_WM_HINTS', 'WM_NORMAL_HINTS'], capture_output=True, text=True).stdout

        # The window manager applies the state and the placement on its own time: a loaded
        # machine can take longer than any fixed pause, so wait for them (the asserts say what
        # was missing).
        deadline = time.time() + 10
        state, centred = props(), ''
        while time.time() < deadline:
            centred = self.display.xdotool('getwindowgeometry', window).stdout
            if ('_NET_WM_STATE_ABOVE' in state and '_NET_WM_STATE_SKIP_TASKBAR' in state
                    and 'Position: 420,240' in centred):
                break
            time.sleep(0.1)
            state = props()
        self.assertIn('_NET_WM_STATE_ABOVE', state)
        self.assertIn('_NET_WM_STATE_SKIP_TASKBAR', state)
        self.assertIn('_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0', state)
        self.assertIn('program specified minimum size: 440 by 320', state)
        self.assertIn('program specified maximum size: 440 by 320', state)
        self.assertIn('Position: 420,240', centred)
        # A double press on the drag attribute leaves a window that cannot be resized alone.
        self.display.xdotool('mousemove', '--window', window, '200', '200', 'click', '--repeat', '2', '--delay', '80', '1')
        time.sleep(1.0)
        self.assertNotIn('MAXIMIZED', props())

    def test_declared_windows_exist_before_the_setup_step(self):
        program = self.start_program([APP, '--url', 'module.html', '--declare-splash', 'on'])
        program.wait_line(r'^E2E setup sees windows \[splashscreen\]$')
        program.wait_line(r'^E2E report splashscreen local \{.*"page":"splash"')
        program.wait_line(r'^E2E report main local \{.*"page":"module"')
        lines = program.matching(r'^E2E (service window-created|setup sees)')
        self.assertEqual(lines[:2], ['E2E service window-created splashscreen', 'E2E setup sees windows [splashscreen]'])
        self.assertEqual(len(self.display.xdotool('search', '--name', '^(orlune|shell test)$').stdout.split()), 2)

    def test_restart_starts_the_program_again_with_its_arguments(self):
        marker = os.path.join(self.folder, 'restarted')
        self.web.add_page('/', '<p>restart</p>')
        program = self.start_program([APP, '--url', self.web.url('/'), '--restart-marker', marker])
        first_pid = int(program.wait_line(r'^E2E pid (\d+)$').group(1))
        program.wait_line(r'^E2E restarting$')
        self.assertEqual(program.wait_exit(), 0)
        program.wait_line(r'^E2E service exit 0$')
        # The new process shares our output pipe; it stays up until we stop it by its PID.
        deadline = time.time() + 20
        second_pid = None
        while time.time() < deadline and second_pid is None:
            pids = [int(line.split()[-1]) for line in program.matching(r'^E2E pid \d+$')]
            second_pid = next((pid for pid in pids if pid != first_pid), None)
            time.sleep(0.1)
        self.assertIsNotNone(second_pid, 'the program started again')
        try:
            deadline = time.time() + 20
            while time.time() < deadline and len(program.matching(r'^E2E page-load finished')) < 2:
                time.sleep(0.1)
            self.assertEqual(len(program.matching(r'^E2E page-load finished http://127\.0\.0\.3')), 2)
        finally:
            os.kill(second_pid, signal.SIGTERM)


if __name__ == '__main__':
    harness.main()
