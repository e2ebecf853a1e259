# SPDX-License-Identifier: MIT
"""orlune:// links from the desktop and one running instance per user session (test build, web
application at 127.0.0.3): the program registers itself as the user's handler of the scheme;
a second launch hands its link to the running instance and ends at once, having written
nothing; `gio open` reaches it as a browser click would; fifty launches in a row all arrive;
another user's connection is refused; a killed instance does not block the next launch; the
link of a first launch opens once start-up knows whether the web application is reachable; a
link that arrives while start-up is still probing leaves no splash window behind."""
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

from program_harness import (LOG_MAIN_CLOSED, LOG_SPLASH_CLOSED, LOG_UNREACHABLE, PROGRAM,
                             REPORT_JS, SILENT_PORT, SILENT_PROGRAM, WEB_APP, WEB_HOST,
                             ProgramTestCase, harness, main)
from program_harness import SilentListener

IDENTIFIER = 'io.orlune.e2e.desktop'
DESKTOP_ID = IDENTIFIER + '.desktop'
LOG_STARTING = r'\[INFO\]\[orlune_desktop_lib\] Starting orlune \(production\) -> '
LOG_DEEP_LINK = r'\[INFO\]\[orlune_desktop_lib::deep_link\] deep link (\S+) -> (\S+)$'
LOG_CREATE_FAILED = r'\[ERROR\]\[orlune_desktop_lib::window\] Failed to create the main window: '
# The one-line format of every log record.
LOG_LINE = re.compile(r'^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[A-Z]+\]\[')

PAGE = """<!doctype html><html><head><title>%(name)s</title><script>%(js)s
report(Object.assign({page: '%(name)s', search: location.search}, marker()));
</script></head><body><h1>web app %(name)s</h1></body></html>"""

# A peer of the running instance: sends one hand-over frame and prints what it answers.
PEER = r"""
import os, socket, struct, sys
payload = ('/|%s|orlune://clients/7' % sys.argv[2]).encode() + b'\0'
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
try:
    os.chdir(os.path.dirname(sys.argv[1]))  # the whole path is too long for a socket address
    s.connect(os.path.basename(sys.argv[1]))
except OSError as error:
    print('connect failed: %s' % error)
    sys.exit(0)
answer = b''
try:
    s.sendall(struct.pack('<II', 1542, len(payload)) + payload)
    while True:
        chunk = s.recv(16)
        if not chunk:
            break
        answer += chunk
except (BrokenPipeError, ConnectionResetError):
    pass  # closed on us, before or after our frame
print('answer %r' % answer)
"""


def page(name):
    return PAGE % {'name': name, 'js': REPORT_JS}


class Instance(ProgramTestCase):

    def setUp(self):
        super().setUp()
        for path in ('/login', '/', '/clients/7'):
            self.web.add_page(path, page(path.strip('/').replace('/', '-') or 'root'), host=WEB_HOST)

    # ---- helpers ------------------------------------------------------------------------

    def launch(self, *args, program=PROGRAM, env=None):
        """A later launch, run to its end: (exit code, standard output, standard error)."""
        done = subprocess.run([program, *args], env=env or self.environment(), capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        return done.returncode, done.stdout.decode('utf-8', 'replace'), done.stderr.decode('utf-8', 'replace')

    def runtime_folder(self):
        # The real folder (in /tmp), not the home's link to it: the other user below must pass
        # every parent of the socket's path, and the checkout's parents may be closed to it.
        return os.path.join(self.runtime, IDENTIFIER)

    def socket_path(self):
        return os.path.join(self.runtime_folder(), 'instance.sock')

    def start_first(self, *args, program=PROGRAM, page_name='login'):
        first = self.start_program([program, *args])
        self.web.wait_report(lambda host, r: r.get('page') == page_name, timeout=30)
        first.wait_line(LOG_SPLASH_CLOSED)
        return first

    def snapshot(self):
        """Every file and folder of the test's home with its size and times, except what the
        running instance itself keeps writing: its log, its web view's data and cache, and the
        graphics driver's shader cache of its web process."""
        skip = {os.path.join(self.home, 'data', IDENTIFIER), os.path.join(self.home, 'cache', IDENTIFIER),
                os.path.join(self.home, 'state', IDENTIFIER, 'logs'),
                os.path.join(self.home, 'cache', 'mesa_shader_cache')}
        found = {}
        for root, folders, files in os.walk(self.home):
            folders[:] = [f for f in folders if os.path.join(root, f) not in skip]
            for name in folders + files:
                path = os.path.join(root, name)
                info = os.lstat(path)
                found[path] = (info.st_size, info.st_mtime_ns, info.st_ctime_ns, info.st_mode)
        return found

    def log_file_lines(self):
        path = os.path.join(self.home, 'state', IDENTIFIER, 'logs', 'orlune.log')
        with open(path, encoding='utf-8') as log:
            return log.read().splitlines()

    def deep_links(self, program):
        return [m.group(1) for m in (re.search(LOG_DEEP_LINK, line) for line in program.matching(LOG_DEEP_LINK))]

    def children_of(self, pid):
        """(pid, state) of every process whose parent is `pid`."""
        found = []
        for entry in os.listdir('/proc'):
            if not entry.isdigit():
                continue
            try:
                with open('/proc/%s/stat' % entry) as stat:
                    fields = stat.read().rsplit(')', 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append((int(entry), fields[0]))
        return found

    def running(self, program):
        """PIDs of the processes running `program`."""
        target = os.path.realpath(program)
        found = []
        for entry in os.listdir('/proc'):
            try:
                if entry.isdigit() and os.readlink('/proc/%s/exe' % entry) == target:
                    found.append(int(entry))
            except OSError:
                continue
        return found

    # ---- scenarios ----------------------------------------------------------------------

    def test_registered_handler_and_a_second_launch_that_hands_its_link_over_and_writes_nothing(self):
        first = self.start_first()

        # The scheme's handler for this user is our launcher, and it starts this very binary.
        query = subprocess.run(['xdg-mime', 'query', 'default', 'x-scheme-handler/orlune'],
                               env=self.environment(), capture_output=True, text=True, timeout=30)
        self.assertEqual(query.stdout.strip(), DESKTOP_ID, query.stderr)
        launcher = os.path.join(self.home, 'data', 'applications', DESKTOP_ID)
        with open(launcher, encoding='utf-8') as entry:
            text = entry.read()
        # The path bare unless it holds a character the launcher format reserves (xdg-open's
        # generic launcher does not remove quotes).
        program_path = os.path.realpath(PROGRAM)
        bare = not re.search(r'[\s"\'\\><~|&;$*?#()`]', program_path)
        self.assertIn('Exec=%s %%u\n' % (program_path if bare else '"%s"' % program_path), text)
        self.assertIn('MimeType=x-scheme-handler/orlune;\n', text)
        self.assertIn('NoDisplay=true\n', text)
        icon = re.search(r'^Icon=(.+)$', text, re.M).group(1)
        with open(icon, 'rb') as image:
            self.assertEqual(image.read(8), b'\x89PNG\r\n\x1a\n')
        if os.path.exists('/usr/bin/update-desktop-database'):
            self.wait_for('the desktop database', lambda: os.path.exists(
                os.path.join(self.home, 'data', 'applications', 'mimeinfo.cache')))
        self.assertEqual(stat_mode(self.runtime_folder()), 0o700)

        main_window = self.wait_for('the main window', self.main_windows)[0][0]
        self.display.xdotool('windowminimize', '--sync', main_window)
        self.wait_for('the window to be minimised', lambda: not self.main_windows())
        before = self.snapshot()
        log_before = len(self.log_file_lines())

        code, out, err = self.launch('orlune://clients/7')
        self.assertEqual((code, out, err), (0, '', ''))
        _, report = self.web.wait_report(lambda host, r: r.get('page') == 'clients-7')
        self.assertTrue(report['desktop'])
        self.wait_for('the main window to be shown again', self.main_windows)
        self.assertEqual(self.deep_links(first), ['orlune://clients/7'])
        first.wait_line(r'deep link orlune://clients/7 -> %s/clients/7$' % re.escape(WEB_APP))

        # The second launch touched no file, and every line the log file gained is one the
        # first instance wrote (it prints each of its lines to its standard output as well).
        after = self.snapshot()
        self.maxDiff = None
        self.assertEqual(sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p)), [])
        gained = self.log_file_lines()[log_before:]
        self.assertTrue(gained)
        self.wait_for('every new log line in the first instance\'s output', lambda: not [
            line for line in gained if line not in set(first.matching(LOG_LINE.pattern))])
        self.assertEqual(len(first.matching(LOG_STARTING)), 1)
        self.assertEqual(len([l for l in self.log_file_lines() if re.search(LOG_STARTING, l)]), 1)
        time.sleep(1)
        self.display.screenshot(os.path.join(self.folder, 'handed-over.png'))
        self.assertEqual(self.close_main_window(first), 0)
        self.assertFalse(os.path.exists(self.socket_path()), 'the socket goes with the instance')

    def test_a_registration_that_fails_is_one_warning_and_the_program_starts_normally(self):
        applications = os.path.join(self.home, 'data', 'applications')
        os.rename(applications, applications + '.aside')
        with open(applications, 'w') as blocker:
            blocker.write('a file where the launcher folder belongs')
        first = self.start_first()
        warnings = first.matching(r'\[WARN\]\[orlune_desktop_lib::deep_link\] deep link: could not register schemes: ')
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn(applications, warnings[0])
        # Later launches still reach it.
        self.assertEqual(self.launch('orlune://clients/7'), (0, '', ''))
        self.web.wait_report(lambda host, r: r.get('page') == 'clients-7')
        self.assertEqual(self.close_main_window(first), 0)

    def test_gio_open_reaches_the_running_instance_as_a_browser_click_would(self):
        first = self.start_first()
        opened = subprocess.run(['gio', 'open', 'orlune://clients/7?tab=seo#top'], env=self.environment(),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        _, report = self.web.wait_report(lambda host, r: r.get('page') == 'clients-7')
        self.assertEqual(report['search'], '?tab=seo')
        self.assertEqual(self.deep_links(first), ['orlune://clients/7?tab=seo#top'])
        self.assertEqual(len(self.main_windows()), 1)
        self.assertEqual(self.close_main_window(first), 0)

    def test_fifty_launches_in_a_row_are_all_routed_and_leave_no_process_behind(self):
        first = self.start_first()
        links = ['orlune://clients/%d' % i for i in range(50)]
        for link in links:
            self.assertEqual(self.launch(link), (0, '', ''))
        self.wait_for('every link routed', lambda: len(self.deep_links(first)) >= len(links), timeout=30)
        self.assertEqual(self.deep_links(first), links)
        self.assertEqual([c for c in self.children_of(first.process.pid) if c[1] == 'Z'], [])
        self.assertEqual([c for c in self.children_of(os.getpid()) if c[1] == 'Z'], [])
        self.assertEqual(self.running(PROGRAM), [first.process.pid], 'no launch stayed')
        self.assertEqual(len(self.main_windows()), 1)
        self.assertEqual(self.close_main_window(first), 0)

    def test_a_connection_from_another_user_is_refused(self):
        first = self.start_first()
        # Open the folders up, so that only the instance's own check of the peer stands between
        # the other user and the instance.
        for folder in (self.runtime, self.runtime_folder()):
            os.chmod(folder, 0o711)
        os.chmod(self.socket_path(), 0o777)
        peer = [sys.executable, '-c', PEER, self.socket_path(), PROGRAM]
        other = subprocess.run(['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', *peer],
                               capture_output=True, text=True, timeout=30, cwd='/')
        self.assertEqual(other.stdout.strip(), "answer b''", other.stderr)
        own = subprocess.run(peer, capture_output=True, text=True, timeout=30)
        self.assertEqual(own.stdout.strip(), "answer b'\\x01'", own.stderr)
        self.web.wait_report(lambda host, r: r.get('page') == 'clients-7')
        self.assertEqual(self.deep_links(first), ['orlune://clients/7'], 'only our own peer was routed')
        self.assertEqual(self.close_main_window(first), 0)

    def test_a_killed_instance_does_not_stop_the_next_launch_from_becoming_the_first(self):
        killed = self.start_first()
        killed.process.send_signal(signal.SIGKILL)
        killed.wait_exit()
        self.assertTrue(os.path.exists(self.socket_path()), 'precondition: the socket was left behind')

        self.web.reports.clear()
        second = self.start_first()
        self.assertEqual(len(second.matching(LOG_STARTING)), 1)
        self.assertEqual(self.launch('orlune://clients/7'), (0, '', ''))
        self.web.wait_report(lambda host, r: r.get('page') == 'clients-7')
        self.assertEqual(self.deep_links(second), ['orlune://clients/7'])
        self.assertEqual(self.close_main_window(second), 0)

    def test_the_link_of_a_first_launch_opens_instead_of_the_login_page(self):
        first = self.start_first('orlune://clients/7', page_name='clients-7')
        self.assertEqual(self.deep_links(first), ['orlune://clients/7'])
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        requests = [r[1:] for r in self.web.requests_to(WEB_HOST) if r[2] != '/report']
        self.assertEqual(requests, [('GET', '/clients/7')])
        time.sleep(1)
        self.display.screenshot(os.path.join(self.folder, 'first-launch-link.png'))
        self.assertEqual(self.close_main_window(first), 0)

    def test_the_link_of_a_first_launch_while_offline_opens_after_the_retry(self):
        self.web.stop()
        first = self.start_program([PROGRAM, 'orlune://clients/7'])
        first.wait_line(LOG_UNREACHABLE)
        first.wait_line(LOG_SPLASH_CLOSED)
        self.assertEqual(self.deep_links(first), [])
        self.web = harness.WebApp(self.hosts, self.web_port)
        self.addCleanup(self.web.stop)
        for path in ('/login', '/', '/clients/7'):
            self.web.add_page(path, page(path.strip('/').replace('/', '-') or 'root'), host=WEB_HOST)
        self.web.wait_report(lambda host, r: r.get('page') == 'clients-7', timeout=20)
        self.assertEqual([r[1:] for r in self.web.requests_to(WEB_HOST) if r[2] != '/report'],
                         [('GET', '/clients/7')])
        self.assertEqual(self.deep_links(first), ['orlune://clients/7'])
        self.assertEqual(self.close_main_window(first), 0)

    def test_a_link_arriving_while_start_up_probes_leaves_no_splash_behind(self):
        silent = SilentListener('127.0.0.5', SILENT_PORT)
        self.addCleanup(silent.close)
        first = self.start_program([SILENT_PROGRAM])
        self.wait_for('the splash window', self.splash_windows, timeout=15, step=0.02)
        first.wait_line(LOG_STARTING)
        self.assertEqual(self.launch('orlune://clients/7', program=SILENT_PROGRAM), (0, '', ''))

        # The web application starts answering at once (the connections the link's window and
        # the probe are trying get through on their next attempt): the link's page loads in the
        # window the link made, the splash closes, and the start-up's own window cannot be made.
        silent.close()
        web = harness.WebApp(('127.0.0.5',), SILENT_PORT)
        self.addCleanup(web.stop)
        web.add_page('/clients/7', page('clients-7'))
        web.add_page('/login', page('login'))
        first.wait_line(LOG_DEEP_LINK)
        web.wait_report(lambda host, r: r.get('page') == 'clients-7', timeout=30)
        first.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        first.wait_line(LOG_CREATE_FAILED, timeout=30)
        lines = [l for l in first.lines if re.search(LOG_DEEP_LINK, l) or re.search(LOG_CREATE_FAILED, l)]
        self.assertRegex(lines[0], LOG_DEEP_LINK, 'the link came before start-up made its window')
        self.wait_for('the main window', self.main_windows)
        self.assertEqual(len(self.main_windows()), 1)
        time.sleep(1)
        self.display.screenshot(os.path.join(self.folder, 'no-splash-left.png'))
        self.assertEqual(self.close_main_window(first), 0)


def stat_mode(path):
    return os.stat(path).st_mode & 0o7777


if __name__ == '__main__':
    main()
