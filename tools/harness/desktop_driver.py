# SPDX-License-Identifier: MIT
"""Real programs on a private desktop, for the end-to-end tests and the benchmarks alike: Xvfb
with openbox, a loopback web application that records every request and takes reports from its
pages, a started program's standard output as lines, a loopback listener that never answers, an
isolated home, and every process stopped by its PID. Nothing here knows of unittest."""
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


def stop_process(process, grace=3.0):
    """Stops one process we started, by its PID: SIGTERM, then SIGKILL."""
    if process is None or process.poll() is not None:
        return
    try:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=grace)
    except ProcessLookupError:
        pass


class Display:
    """Xvfb on a display number it picks itself, with openbox on it."""

    def __init__(self, size='1280x800x24', window_manager=True):
        read_fd, write_fd = os.pipe()
        # -noreset: an X server resets itself each time its last client goes. The first clients
        # here come and go (the window manager's check below, xdotool, xprop), and a client that
        # connects while the server resets is refused: openbox then exits with status 1.
        self.xvfb = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_fd), '-screen', '0', size, '-nolisten', 'tcp', '-noreset'],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b''
        with os.fdopen(read_fd, 'rb') as pipe:
            while not number.endswith(b'\n'):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            stop_process(self.xvfb)
            raise RuntimeError('Xvfb did not start')
        self.name = ':' + number.decode().strip()
        self.openbox = None
        if window_manager:
            # What the window manager says (its messages on standard output, its warnings on
            # standard error, both in its log) goes into the error should it not start. Its own folders (its log, its sessions) are this
            # display's, not the user's that every run on the machine would share.
            self.openbox_errors = tempfile.TemporaryFile()
            self.openbox_home = tempfile.mkdtemp(prefix='openbox-')
            self.openbox = subprocess.Popen(
                ['openbox'], stdout=self.openbox_errors, stderr=self.openbox_errors,
                env=dict(os.environ, DISPLAY=self.name, HOME=self.openbox_home,
                         XDG_CACHE_HOME=os.path.join(self.openbox_home, 'cache'),
                         XDG_CONFIG_HOME=os.path.join(self.openbox_home, 'config')))
            self._wait_for_window_manager()

    def _wait_for_window_manager(self, timeout=30):
        """Returns once the window manager has taken the screen: it announces itself by setting
        _NET_SUPPORTING_WM_CHECK on the root window (windows mapped before that go unmanaged)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.openbox.poll() is not None:
                break
            announced = subprocess.run(
                ['xprop', '-display', self.name, '-root', '_NET_SUPPORTING_WM_CHECK'],
                capture_output=True, text=True, timeout=20).stdout
            if 'window id #' in announced:
                return
            time.sleep(0.05)
        stop_process(self.openbox)
        self.openbox_errors.seek(0)
        said = self.openbox_errors.read().decode('utf-8', 'replace').strip().splitlines()[-15:]
        try:
            with open(os.path.join(self.openbox_home, 'cache', 'openbox', 'openbox.log'), errors='replace') as log:
                said += ['log: ' + line for line in log.read().strip().splitlines()[-15:]]
        except OSError:
            pass
        self.stop()
        raise RuntimeError('the window manager did not start on %s (exit status %s): %s'
                           % (self.name, self.openbox.returncode,
                              '\n'.join(said) or 'it said nothing'))

    def screenshot(self, path):
        subprocess.run(['import', '-display', self.name, '-window', 'root', path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)

    def xdotool(self, *args):
        # A window that goes away while a search walks the tree makes xdotool fail with an X
        # error and list nothing: a search asks again rather than report no windows at all.
        for _ in range(10):
            done = subprocess.run(['xdotool', *args], env=dict(os.environ, DISPLAY=self.name),
                                  capture_output=True, text=True, timeout=20)
            if args[0] != 'search' or 'X Error' not in done.stderr:
                return done
            time.sleep(0.05)
        return done

    def focus(self, window, timeout=20):
        """Activates `window` and returns once it has the keyboard focus. `windowactivate
        --sync` returns once the window manager has made the window the active one, which on a
        busy machine can be before the focus has moved: a key pressed then goes to whichever
        window had the focus (and openbox's Alt+F4 closes nothing). False: the window is gone."""
        deadline = time.monotonic() + timeout
        while True:
            if self.xdotool('windowactivate', '--sync', window).returncode != 0:
                return False
            if self.xdotool('getwindowfocus').stdout.strip() == str(window):
                return True
            if time.monotonic() > deadline:
                raise AssertionError('window %s did not get the keyboard focus' % window)
            time.sleep(0.05)

    def shown_window(self, name):
        """The id of the first window titled `name` (a regex) once it is viewable and the window
        manager has given it the focus: clicks then reach it where the test aims them."""
        window = self.xdotool('search', '--sync', '--onlyvisible', '--name', name).stdout.split()[0]
        self.xdotool('windowactivate', '--sync', window)
        return window

    def stop(self):
        stop_process(self.openbox)
        stop_process(self.xvfb)
        if self.openbox is not None:
            shutil.rmtree(self.openbox_home, ignore_errors=True)


class WebApp:
    """A loopback web server on one or more addresses. Pages are added per test; every request
    is recorded; POST /report stores a JSON report (also from cross-origin frames, sent as
    text/plain); GET /redirect?to=<url> answers 302. `port` 0 picks a free one."""

    def __init__(self, hosts=('127.0.0.3', '127.0.0.4'), port=0):
        self.pages = {}       # (host or None, path) -> (status, content type, body bytes, headers)
        self.delays = {}      # (host or None, path) -> seconds to wait before answering
        self.requests = []    # (host, method, path)
        self.cookies = []     # (host, path, the request's Cookie header or None)
        self.connections = set()  # the clients' open connections
        self.reports = []     # (host, json)
        self.lock = threading.Lock()
        self.servers = {}
        web = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.1'

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with web.lock:
                    web.connections.add(self.connection)

            def finish(self):
                with web.lock:
                    web.connections.discard(self.connection)
                super().finish()

            def _serve(self, method):
                host = self.server.server_address[0]
                parsed = urllib.parse.urlsplit(self.path)
                with web.lock:
                    web.requests.append((host, method, self.path))
                    web.cookies.append((host, parsed.path, self.headers.get('Cookie')))
                length = int(self.headers.get('Content-Length') or 0)
                body = self.rfile.read(length) if length else b''
                if parsed.path == '/report' and method == 'POST':
                    try:
                        report = json.loads(body.decode('utf-8'))
                    except ValueError:
                        report = {'unparsable': body.decode('utf-8', 'replace')}
                    if isinstance(report, dict):
                        report['_received'] = time.monotonic()
                    with web.lock:
                        web.reports.append((host, report))
                    return self._answer(204, 'text/plain', b'', {'Access-Control-Allow-Origin': '*'})
                if parsed.path == '/redirect':
                    target = urllib.parse.parse_qs(parsed.query).get('to', [''])[0]
                    return self._answer(302, 'text/plain', b'', {'Location': target})
                delay = web.delays.get((host, parsed.path), web.delays.get((None, parsed.path)))
                if callable(delay):
                    delay()  # holds the answer until a condition of the test's own
                elif delay:
                    time.sleep(delay)
                page = web.pages.get((host, parsed.path)) or web.pages.get((None, parsed.path))
                if page is None:
                    return self._answer(404, 'text/plain', b'not found', {})
                status, content_type, data, headers = page
                return self._answer(status, content_type, data, headers)

            def _answer(self, status, content_type, data, headers):
                self.send_response(status)
                self.send_header('Content-Type', content_type)
                self.send_header('Content-Length', str(len(data)))
                self.send_header('Cache-Control', 'no-store')
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                if self.command != 'HEAD':
                    self.wfile.write(data)

            def do_GET(self):
                self._serve('GET')

            def do_POST(self):
                self._serve('POST')

            def do_HEAD(self):
                self._serve('HEAD')

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                if isinstance(sys.exc_info()[1], ConnectionError):
                    return  # a reachability probe connects and closes without a request
                super().handle_error(request, client_address)

        first = Server((hosts[0], port), Handler)
        self.port = first.server_address[1]
        self.servers[hosts[0]] = first
        for host in hosts[1:]:
            self.servers[host] = Server((host, self.port), Handler)  # same port on every host
        for server in self.servers.values():
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def url(self, path='/', host=None):
        return 'http://%s:%d%s' % (host or next(iter(self.servers)), self.port, path)

    def add_page(self, path, html, host=None, content_type='text/html; charset=utf-8', status=200,
                 headers=None, delay=0):
        body = html.encode('utf-8') if isinstance(html, str) else html
        self.pages[(host, path)] = (status, content_type, body, headers or {})
        self.delays[(host, path)] = delay

    def requests_to(self, host):
        with self.lock:
            return [r for r in self.requests if r[0] == host]

    def wait_report(self, predicate, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                for host, report in self.reports:
                    if predicate(host, report):
                        return host, report
            time.sleep(0.05)
        raise AssertionError('no matching report; reports so far: %r' % (self.reports,))

    def stop(self):
        """Stops listening and cuts the connections still open (kept alive by the clients), as
        a server that goes away does."""
        for server in self.servers.values():
            server.shutdown()
            server.server_close()
        with self.lock:
            connections, self.connections = self.connections, set()
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Program:
    """A started program; its standard output is collected line by line."""

    def __init__(self, argv, env, log_path):
        self.lines = []
        self.times = []  # time.monotonic() at which each line arrived
        self.lock = threading.Lock()
        self.log = open(log_path, 'w', encoding='utf-8')
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            with self.lock:
                self.lines.append(line)
                self.times.append(time.monotonic())
            self.log.write(line + '\n')
            self.log.flush()

    def wait_line(self, pattern, timeout=20):
        """The first output line matching `pattern` (a regex); its match object."""
        regex = re.compile(pattern)
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                for line in self.lines:
                    found = regex.search(line)
                    if found:
                        return found
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        raise AssertionError('no line matching %r; output:\n%s' % (pattern, '\n'.join(self.lines[-80:])))

    def matching(self, pattern):
        regex = re.compile(pattern)
        with self.lock:
            return [line for line in self.lines if regex.search(line)]

    def matching_timed(self, pattern):
        """(arrival time, match object) for every output line matching `pattern`."""
        regex = re.compile(pattern)
        with self.lock:
            found = [(at, regex.search(line)) for at, line in zip(self.times, self.lines)]
        return [(at, match) for at, match in found if match]

    def wait_exit(self, timeout=20):
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.dump_threads()
            raise
        self.reader.join(timeout=5)
        return code

    def dump_threads(self):
        """Every thread's stack of a program that does not end, into its log (when gdb is here)."""
        if not shutil.which('gdb') or self.process.poll() is not None:
            return
        dump = subprocess.run(['gdb', '-batch', '-p', str(self.process.pid), '-ex', 'thread apply all bt'],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.log.write('---- threads of the program that did not end ----\n')
        self.log.write(dump.stdout.decode('utf-8', 'replace'))
        self.log.flush()

    def stop(self):
        stop_process(self.process)
        self.reader.join(timeout=5)
        if not self.reader.is_alive():
            self.process.stdout.close()
        self.log.close()


class SilentListener:
    """A loopback listener whose accept queue is full: the kernel drops further connection
    attempts, so a connect waits for its time-out, as with a host that drops packets."""

    def __init__(self, host, port):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(0)
        self.fillers = []
        for _ in range(3):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex((host, port))
            self.fillers.append(filler)
        # The accept queue (one entry with a backlog of 0) is full once a filler's handshake has
        # completed: wait for that, not for a while.
        select.select([], self.fillers, [], 20)

    def is_silent(self, address):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.settimeout(0.5)
        try:
            probe.connect(address)
            return False
        except socket.timeout:
            return True
        finally:
            probe.close()

    def close(self):
        for filler in self.fillers:
            filler.close()
        self.listener.close()



def make_home(folder):
    """An empty home in `folder` (data, config, cache and state below it) and a runtime folder
    under a short name in /tmp, linked from the home as `runtime`: the runtime folder holds
    sockets (the web processes' D-Bus proxies, the instance lock's socket), and a Unix socket's
    path has at most 107 bytes, which a folder below a long test name would cut short (binding
    then fails with "address already in use"). Returns (home, runtime); the caller removes the
    runtime folder."""
    home = os.path.join(folder, 'home')
    for sub in ('data/applications', 'config', 'cache', 'state'):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    runtime = tempfile.mkdtemp(prefix='orl-rt-', dir='/tmp')
    os.symlink(runtime, os.path.join(home, 'runtime'))
    return home, runtime


def home_environment(display, home, runtime):
    """This process's environment with the display and `home`'s folders, no accessibility bus
    and no session bus. XDG_DATA_DIRS stays: GSettings schemas are needed for http loads."""
    env = dict(os.environ)
    env.update({
        'DISPLAY': display.name,
        'HOME': home,
        'XDG_DATA_HOME': os.path.join(home, 'data'),
        'XDG_CONFIG_HOME': os.path.join(home, 'config'),
        'XDG_CACHE_HOME': os.path.join(home, 'cache'),
        'XDG_STATE_HOME': os.path.join(home, 'state'),
        'XDG_RUNTIME_DIR': runtime,
        'NO_AT_BRIDGE': '1',
    })
    env.pop('DBUS_SESSION_BUS_ADDRESS', None)
    return env
