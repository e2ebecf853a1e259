# SPDX-License-Identifier: MIT
"""The main window's web process goes (test build, web application at 127.0.0.3): killed as
the out-of-memory killer would, the window loads the page it showed again by itself; killed three
times within two minutes, the window shows the local "stopped" screen instead, whose Reload
button brings the page back. A process that stops responding is ended and handled the same way."""
import os
import signal
import subprocess
import time

from program_harness import (LOG_SPLASH_CLOSED, PROGRAM, REPORT_JS, WEB_HOST, WEB_PORT,
                             ProgramTestCase, main)

LOGIN = """<!doctype html><html><head><script>%s
location.href = '/clients/7';
</script></head><body>login</body></html>""" % REPORT_JS

CLIENT = """<!doctype html><html><head><script>%s
report({page: 'clients-7', at: Date.now()});
</script></head><body><h1>client 7</h1></body></html>""" % REPORT_JS

ADDRESS = r'http://127\.0\.0\.3:%d/clients/7' % WEB_PORT
LOG_RELOAD = (r'\[ERROR\]\[orlune_shell::web_process\] window main: the web process (crashed|stopped responding); '
              r'loading %s again$' % ADDRESS)
LOG_STOPPED = (r'\[ERROR\]\[orlune_shell::web_process\] window main: the web process crashed; it failed 3 '
               r'times within 2 minutes, so the stopped screen is shown$')
LOG_UNRESPONSIVE = r'\[WARN\]\[orlune_shell::navigation\] window main: the web process does not respond$'
LOG_ENDED = (r'\[ERROR\]\[orlune_shell::navigation\] window main: the web process has not responded for 30 s; '
             r'ending it$')
GOLD = '#C9A84C'  # the screens' button


def web_processes(root):
    """The web processes below process `root`, oldest first."""
    parents, names = {}, {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index('(') + 1:text.rindex(')')]
        parents[int(entry)] = int(text[text.rindex(')') + 2:].split()[1])
        names[int(entry)] = name
    below = []
    for pid in sorted(parents):
        walk = pid
        while walk in parents and walk != root and walk > 1:
            walk = parents[walk]
        if walk == root and names[pid].startswith('WebKitWebProc'):
            below.append(pid)
    return below


class WebProcess(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.web.add_page('/login', LOGIN, host=WEB_HOST)
        self.web.add_page('/clients/7', CLIENT, host=WEB_HOST)

    def pages_shown(self):
        with self.web.lock:
            return [r for _, r in self.web.reports if r.get('page') == 'clients-7']

    def gold_pixels(self, window):
        """How many pixels of the window have the screens' button colour."""
        shot = subprocess.run(['import', '-display', self.display.name, '-window', window, 'png:-'],
                              capture_output=True, timeout=20).stdout
        count = subprocess.run(['convert', 'png:-', '-fill', 'black', '+opaque', GOLD, '-fill', 'white',
                                '-opaque', GOLD, '-format', '%[fx:int(mean*w*h)]', 'info:'],
                               input=shot, capture_output=True, timeout=20).stdout
        return int(count or 0)

    def start_on_the_page(self):
        program = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'clients-7', timeout=30)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        window = self.wait_for('the main window', self.main_windows)[0][0]
        return program, window

    def only_web_process(self, program):
        """The main window's web process: once the splash's has gone, the only one left."""
        return self.wait_for('one web process', lambda: (lambda found: found if len(found) == 1 else None)(
            web_processes(program.process.pid)), timeout=20)[0]

    def kill_and_wait_for_the_page(self, program, times):
        """Kills the main window's web process, then waits for the page to come back."""
        shown = len(self.pages_shown())
        os.kill(self.only_web_process(program), signal.SIGKILL)
        self.wait_for('the page shown again', lambda: len(self.pages_shown()) > shown, timeout=20)
        self.assertEqual(len(program.matching(LOG_RELOAD)), times)

    def test_a_killed_web_process_brings_the_page_back(self):
        program, window = self.start_on_the_page()
        self.kill_and_wait_for_the_page(program, 1)
        self.assertEqual(self.close_main_window(program), 0)

    def test_three_kills_within_two_minutes_show_the_stopped_screen_whose_reload_brings_the_page_back(self):
        program, window = self.start_on_the_page()
        self.kill_and_wait_for_the_page(program, 1)
        self.kill_and_wait_for_the_page(program, 2)
        shown = len(self.pages_shown())
        os.kill(self.only_web_process(program), signal.SIGKILL)
        program.wait_line(LOG_STOPPED)
        # The screen with its gold Reload button, and no fourth load of the page.
        self.wait_for('the stopped screen', lambda: self.gold_pixels(window) > 500)
        self.display.screenshot(os.path.join(self.folder, 'stopped.png'))
        self.assertEqual(len(self.pages_shown()), shown, 'no fourth reload of the page')

        # Reload: the button has the keyboard's focus after one Tab.
        self.assertTrue(self.display.focus(window))
        self.display.xdotool('key', 'Tab')
        self.display.xdotool('key', 'Return')
        self.wait_for('the page after Reload', lambda: len(self.pages_shown()) > shown, timeout=20)
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_web_process_that_stops_responding_is_ended_and_the_page_comes_back(self):
        program, window = self.start_on_the_page()
        shown = len(self.pages_shown())
        frozen = self.only_web_process(program)
        os.kill(frozen, signal.SIGSTOP)
        self.addCleanup(lambda: os.path.exists('/proc/%d' % frozen) and os.kill(frozen, signal.SIGKILL))
        # The engine notices when the page does not answer the user's input.
        self.assertTrue(self.display.focus(window))
        deadline = time.monotonic() + 30
        while not program.matching(LOG_UNRESPONSIVE) and time.monotonic() < deadline:
            self.display.xdotool('key', 'Down')
            time.sleep(1)
        program.wait_line(LOG_UNRESPONSIVE, timeout=1)
        program.wait_line(LOG_ENDED, timeout=45)
        self.wait_for('the page shown again', lambda: len(self.pages_shown()) > shown, timeout=20)
        self.assertRegex(program.matching(LOG_RELOAD)[0], 'stopped responding')
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
