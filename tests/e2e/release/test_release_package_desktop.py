#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian package of the shared release (tests/release/make_release.sh) as a user meets it:
installed with `apt-get install ./orlune_1.0.2_amd64.deb`, its manual page read with man, its
menu entry and icons as the desktop's menu sees them (GLib's launcher list, GTK's icon theme),
started from the menu entry with gtk-launch, and an orlune:// link opened with xdg-open, which
finds the package's own launcher and hands the link to the running program. Needs root (it
installs to /usr); skipped otherwise.

The shipped program loads its real web application's address. Everything the user's side
starts runs in one network and mount namespace of the test's own (the "session"): only loopback,
an /etc/hosts that puts the web application's host on a loopback address, and the system's CA
bundle with a test CA added, whose certificate the web application of the test presents there."""
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'program'))
from program_harness import LOG_MAIN_CLOSED, LOG_SPLASH_CLOSED, ProgramTestCase, main  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..')
OUT = os.path.join(os.environ['ORLUNE_RELEASE_WORK'], 'out')
DEB = 'orlune_1.0.2_amd64.deb'
ID = 'io.orlune.desktop'
LAUNCHER = '/usr/share/applications/%s.desktop' % ID
SIZES = (16, 24, 32, 48, 64, 128, 256)
# Shared by every run on the machine with the other package scenario (tests/e2e/release).
INSTALL_LOCK = '/var/tmp/orlune-e2e-deb-install.lock'
LINK = 'orlune://clients/7/reports?tab=seo'
SESSION_ADDRESS = '127.0.0.9'


def shipped_web_app():
    """The web application the release is built for: the shipped setting, as scripts/release
    reads it."""
    with open(os.path.join(ROOT, 'cmake', 'OrluneOptions.cmake')) as options:
        return re.search(r'^set\(ORLUNE_WEB_APP_URL "([^"]*)" CACHE', options.read(), re.M).group(1)


# The web application, inside the session: HTTPS on port 443 of SESSION_ADDRESS. Every page
# reports what it sees; each request and report is one JSON line on standard output.
WEB_APP_SERVER = r"""
import http.server, json, ssl, sys
PAGE = '''<!doctype html><html><head><title>%s</title><script>
navigator.sendBeacon('/report', JSON.stringify({path: location.pathname, search: location.search,
  desktop: window.__ORLUNE_DESKTOP__ === true}));
</script></head><body style="background:#fff; font: 20px sans-serif"><h1>web app</h1><p id="at"></p>
<script>document.getElementById('at').textContent = location.pathname + location.search;</script>
</body></html>'''
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def answer(self, status, body, kind='text/html; charset=utf-8'):
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Cache-Control', 'no-store')
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)
    def do_GET(self):
        print(json.dumps({'request': self.command, 'path': self.path}), flush=True)
        self.answer(200, (PAGE % self.path).encode())
    do_HEAD = do_GET
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
        print(json.dumps({'report': json.loads(body.decode())}), flush=True)
        self.answer(204, b'', 'text/plain')
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
server = Server((sys.argv[1], 443), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print('listening', flush=True)
server.serve_forever()
"""

# What the desktop's menu reads: GLib's launcher of the id, the scheme's default handler, and
# GTK's icon theme at each size (run with Debian's python3 and PyGObject).
MENU_VIEW = r"""
import json, sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gio, Gtk
Gtk.init([])
info = Gio.DesktopAppInfo.new(sys.argv[1] + '.desktop')
handler = Gio.AppInfo.get_default_for_uri_scheme('orlune')
theme = Gtk.IconTheme.get_default()
icons = {}
for size in map(int, sys.argv[2:]):
    found = theme.lookup_icon(sys.argv[1], size, 0)
    pixbuf = found.load_icon() if found else None
    icons[size] = [found.get_filename() if found else None, pixbuf.get_width() if pixbuf else 0,
                   pixbuf.get_height() if pixbuf else 0]
print(json.dumps({'shown': info.should_show(), 'name': info.get_name(), 'file': info.get_filename(),
                  'categories': info.get_categories(), 'scheme_handler': handler.get_id() if handler else None,
                  'in_all': any(a.get_id() == sys.argv[1] + '.desktop' for a in Gio.AppInfo.get_all()),
                  'icons': icons}))
"""


def installed():
    status = subprocess.run(['dpkg-query', '-W', '-f=${Status}', 'orlune'], capture_output=True, text=True)
    return status.stdout == 'install ok installed'


def running(program):
    found = []
    for entry in os.listdir('/proc'):
        try:
            if entry.isdigit() and os.readlink('/proc/%s/exe' % entry) == program:
                found.append(int(entry))
        except OSError:
            continue
    return found


def apt_get(*arguments, cwd=None):
    return subprocess.run(['apt-get', '-o', 'DPkg::Lock::Timeout=900', *arguments], cwd=cwd, capture_output=True,
                          text=True, env=dict(os.environ, DEBIAN_FRONTEND='noninteractive'), timeout=1200)


class PackageOnTheDesktop(ProgramTestCase):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest('needs root: installs the package into /usr')
        for tool in ('gtk-launch', 'xdg-open', 'man', 'nsenter', 'openssl'):
            if not shutil.which(tool):
                self.skipTest('%s is not installed' % tool)

    # ---- the user's session -------------------------------------------------------------

    def start_session(self):
        """The session's namespaces, held by the web application's server (its first process)."""
        host = re.match(r'https://([^/:]+)$', shipped_web_app()).group(1)
        pki = os.path.join(self.folder, 'pki')
        os.makedirs(pki)
        with open(os.path.join(pki, 'server.ext'), 'w') as ext:
            ext.write('subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' % host)
        for command in (
                ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                 '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=orlune session test CA',
                 '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'],
                ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                 '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=' + host],
                ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
                 '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext']):
            made = subprocess.run(['openssl', *command], cwd=pki, capture_output=True, text=True, timeout=60)
            self.assertEqual(made.returncode, 0, made.stderr)
        bundle = os.path.join(self.folder, 'ca-certificates.crt')
        with open(bundle, 'w') as out, open('/etc/ssl/certs/ca-certificates.crt') as system, \
                open(os.path.join(pki, 'ca.pem')) as ours:
            out.write(system.read() + ours.read())
        hosts = os.path.join(self.folder, 'hosts')
        with open(hosts, 'w') as out:
            out.write('127.0.0.1 localhost\n::1 localhost\n%s %s\n' % (SESSION_ADDRESS, host))
        script = os.path.join(self.folder, 'web_app_server.py')
        with open(script, 'w') as out:
            out.write(WEB_APP_SERVER)
        # The web application's address is also made one of loopback's own: with 127.0.0.1 as the
        # namespace's only address, the engine's name lookups answered "Name or service not known"
        # without reading /etc/hosts (its resolver asks only for the address families the
        # machine has configured, and glibc does not count 127.0.0.1), while the program's own
        # probe found the host.
        self.session = self.start_program([
            'unshare', '-n', '-m', '--propagation', 'private', 'sh', '-c',
            'ip link set lo up && ip addr add "$0"/32 dev lo && mount --bind "$1" /etc/hosts'
            ' && mount --bind "$2" /etc/ssl/certs/ca-certificates.crt && exec "$3" "$4" "$0" "$5" "$6"',
            SESSION_ADDRESS, hosts, bundle, sys.executable, script,
            os.path.join(pki, 'server.pem'), os.path.join(pki, 'server.key')])
        self.session.wait_line('^listening$', timeout=30)

    def in_session(self, argv):
        return ['nsenter', '-t', str(self.session.process.pid), '-n', '-m', '--', *argv]

    def user_environment(self):
        env = self.environment()
        env['PATH'] = '/usr/local/bin:/usr/bin:/bin'
        return env

    def web_events(self, key):
        """The web application's events that have `key`: 'request' ({request, path}) or 'report'."""
        return [event for event in map(json.loads, self.session.matching(r'^\{')) if key in event]

    def wait_report(self, path, search=''):
        return self.wait_for('a report of %s%s' % (path, search), lambda: [
            e['report'] for e in self.web_events('report') if (e['report']['path'], e['report']['search']) == (path, search)],
            timeout=60)[0]

    def stop_pid(self, pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        deadline = time.time() + 5
        while time.time() < deadline and pid in running('/usr/bin/orlune'):
            time.sleep(0.05)
        if pid in running('/usr/bin/orlune'):
            os.kill(pid, signal.SIGKILL)

    # ---- the scenario -------------------------------------------------------------------

    def test_installed_with_apt_started_from_the_menu_and_reached_by_a_link(self):
        # The machine's package database is one for every checkout tested on it.
        lock = open(INSTALL_LOCK, 'w')
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        if installed():
            self.skipTest('a package orlune is installed on this machine already; not touching it')
        self.addCleanup(lambda: installed() and apt_get('purge', '-y', 'orlune'))
        run = apt_get('install', '-y', './' + DEB, cwd=OUT)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(installed())
        env = self.user_environment()

        # The manual page, as `man orlune` shows it.
        page = subprocess.run(['man', 'orlune'], env=dict(env, MANPAGER='cat', MANWIDTH='80', LANG='C.UTF-8'),
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(page.returncode, 0, page.stderr)
        text = re.sub(r'.\x08', '', page.stdout)
        with open(os.path.join(self.folder, 'man.txt'), 'w') as out:
            out.write(text)
        for expected in ('orlune - the orlune workspace on the desktop', 'SYNOPSIS', 'orlune://', 'orlune 1.0.2',
                         'EXIT STATUS'):
            self.assertIn(expected, text)

        # The menu's view: the entry is shown, under its name and categories, it is the scheme's
        # handler, and the theme has the package's icon at every size.
        view = subprocess.run(['/usr/bin/python3', '-c', MENU_VIEW, ID, *map(str, SIZES)], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(view.returncode, 0, view.stderr)
        menu = json.loads(view.stdout)
        self.assertEqual((menu['shown'], menu['in_all'], menu['name'], menu['file'], menu['categories']),
                         (True, True, 'orlune', LAUNCHER, 'Office;ProjectManagement;'))
        self.assertEqual(menu['scheme_handler'], ID + '.desktop')
        for size in SIZES:
            self.assertEqual(menu['icons'][str(size)],
                             ['/usr/share/icons/hicolor/%dx%d/apps/%s.png' % (size, size, ID), size, size], size)
        icons = [menu['icons'][str(size)][0] for size in SIZES]
        subprocess.run(['convert', '-background', '#80808080', *icons, '-gravity', 'south', '+append',
                        os.path.join(self.folder, 'icons.png')], check=True, timeout=60)

        # Started from the menu entry.
        self.start_session()
        # gtk-launch adds ".desktop" only to a name without it, and the identifier ends in ".desktop":
        # the launcher's whole file name.
        launch = self.start_program(self.in_session(['gtk-launch', ID + '.desktop']), env=env)
        started = self.wait_for('the program the menu entry started', lambda: running('/usr/bin/orlune'), timeout=60)
        self.assertEqual(len(started), 1)
        self.addCleanup(self.stop_pid, started[0])
        self.wait_for('the splash window', self.splash_windows, timeout=60, step=0.02)
        report = self.wait_report('/login')
        self.assertTrue(report['desktop'])
        launch.wait_line(LOG_SPLASH_CLOSED, timeout=60)  # the program's output went where gtk-launch's did
        main_window = self.wait_for('the main window', self.main_windows)[0][0]
        self.screenshot_of_the_page(main_window, 'started-from-the-menu.png')

        # A link opened with xdg-open: the package's launcher is the handler (no per-user copy),
        # and its launch hands the link to the running program and ends.
        self.assertFalse(os.path.exists(os.path.join(self.home, 'data', 'applications', ID + '.desktop')))
        query = subprocess.run(['xdg-mime', 'query', 'default', 'x-scheme-handler/orlune'], env=env,
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(query.stdout.strip(), ID + '.desktop', query.stderr)
        opened = subprocess.run(self.in_session(['xdg-open', LINK]), env=env, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
        report = self.wait_report('/clients/7/reports', '?tab=seo')
        self.assertTrue(report['desktop'])
        launch.wait_line(r'deep link %s -> %s/clients/7/reports\?tab=seo$' % (re.escape(LINK),
                                                                              re.escape(shipped_web_app())))
        self.assertEqual(running('/usr/bin/orlune'), started)
        self.assertEqual(len(self.main_windows()), 1)
        self.assertEqual(len(launch.matching(r'\] deep link ')), 1)
        self.screenshot_of_the_page(main_window, 'link-from-xdg-open.png')
        self.assertEqual([e['path'] for e in self.web_events('request')], ['/login', '/clients/7/reports?tab=seo'])

        # Closed as a user closes it; apt-get takes the package away again.
        for _ in range(3):
            if not self.display.focus(main_window):
                break
            self.display.xdotool('key', 'alt+F4')
            try:
                launch.wait_line(LOG_MAIN_CLOSED, timeout=5)
                break
            except AssertionError:
                print('the window is still open after Alt+F4; pressing it again')
        self.wait_for('the program to end', lambda: not running('/usr/bin/orlune'), timeout=30)
        run = apt_get('purge', '-y', 'orlune')
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertFalse(installed())
        self.assertFalse(os.path.exists(LAUNCHER))


if __name__ == '__main__':
    main()
