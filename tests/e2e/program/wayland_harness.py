# SPDX-License-Identifier: MIT
"""The program on a real Wayland compositor: Debian's sway on its headless backend (no GPU, no
input devices, software rendering), screenshots by grim, windows read from sway's tree
(`swaymsg -t get_tree`), and a session bus of the test's own for a real notification daemon
(mako, which draws its bubbles through the compositor's layer shell).

sway refuses to run as root: as root it runs as the unprivileged user 65534, in the test's
runtime folder handed to that user. The program keeps running as the test's user with that same
folder as its XDG_RUNTIME_DIR and WAYLAND_DISPLAY a name in it: the sandboxed web process is
given the compositor's socket only from there. Everything is stopped by PID."""
import json
import os
import shutil
import subprocess
import sys
import time

from program_harness import LOG_MAIN_CLOSED, ProgramTestCase

SOCKET = 'wayland-1'
OUTPUT_SIZE = (1280, 800)
NOBODY = 65534

# What sway needs here: one headless output of a known size, no X server, a plain dark
# background of its own, and window borders off so that a window's rectangle is its content.
SWAY_CONFIG = """\
xwayland disable
output HEADLESS-1 resolution %dx%d position 0 0 bg #202020 solid_color
default_border none
default_floating_border none
focus_on_window_activation focus
""" % OUTPUT_SIZE


def have_wayland_tools():
    return all(shutil.which(tool) for tool in ('sway', 'swaymsg', 'grim'))


class Sway:
    """sway headless on `runtime` (a folder this user made; handed to the unprivileged user
    when running as root). `extra` is appended to its configuration."""

    def __init__(self, runtime, log_path, extra=''):
        self.runtime = runtime
        config = os.path.join(runtime, 'sway.conf')
        with open(config, 'w') as out:
            out.write(SWAY_CONFIG + extra)
        drop = []
        if os.geteuid() == 0:
            for path in (runtime, config):
                os.chown(path, NOBODY, NOBODY)
            drop = ['setpriv', '--reuid=%d' % NOBODY, '--regid=%d' % NOBODY, '--clear-groups']
        self.log = open(log_path, 'wb')
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': runtime,
               'XDG_RUNTIME_DIR': runtime, 'XDG_CONFIG_HOME': os.path.join(runtime, 'config'),
               'WLR_BACKENDS': 'headless', 'WLR_LIBINPUT_NO_DEVICES': '1',
               'WLR_RENDERER': 'pixman', 'WLR_HEADLESS_OUTPUTS': '1'}
        self.process = subprocess.Popen([*drop, 'sway', '--config', config, '--verbose'],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env,
                                        stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not self._ipc_socket() or not os.path.exists(os.path.join(runtime, SOCKET)) \
                or not self._answers():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError('sway did not start (see %s)' % log_path)
            time.sleep(0.05)

    def _ipc_socket(self):
        found = [name for name in os.listdir(self.runtime) if name.startswith('sway-ipc.')]
        return os.path.join(self.runtime, found[0]) if found else None

    def _answers(self):
        return subprocess.run(['swaymsg', '-s', self._ipc_socket(), '-t', 'get_version'],
                              capture_output=True, timeout=20).returncode == 0

    def client_environment(self):
        """What a Wayland client of this compositor needs."""
        return {'XDG_RUNTIME_DIR': self.runtime, 'WAYLAND_DISPLAY': SOCKET}

    def command(self, *words):
        """One sway command (`swaymsg`); its parsed answer."""
        done = subprocess.run(['swaymsg', '-s', self._ipc_socket(), *words], capture_output=True,
                              text=True, timeout=20)
        if done.returncode != 0:
            raise AssertionError('swaymsg %s failed: %s%s' % (' '.join(words), done.stdout, done.stderr))
        return done.stdout

    def windows(self):
        """Every client window in sway's tree: dicts with name, app_id, pid, rect (x, y, width,
        height), floating and focused."""
        tree = json.loads(self.command('-r', '-t', 'get_tree'))
        found = []

        def walk(node, floating):
            if node.get('pid') is not None:
                rect = node['rect']
                found.append({'name': node.get('name'), 'app_id': node.get('app_id'),
                              'pid': node['pid'], 'floating': floating, 'focused': node.get('focused'),
                              'rect': (rect['x'], rect['y'], rect['width'], rect['height'])})
            for child in node.get('nodes', []):
                walk(child, floating)
            for child in node.get('floating_nodes', []):
                walk(child, True)

        walk(tree, False)
        return found

    def screenshot(self, path):
        """The whole output as a PNG, taken by grim through the compositor."""
        done = subprocess.run(['grim', path], env=dict(os.environ, **self.client_environment()),
                              capture_output=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError('grim failed: %s' % done.stderr.decode('utf-8', 'replace'))
        return path

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.log.close()


class SessionBus:
    """A private session bus (dbus-daemon), its files in `folder`. Stopped by PID."""

    def __init__(self, folder):
        runtime = os.path.join(folder, 'bus-runtime')
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.process = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=runtime,
                                                 XDG_CACHE_HOME=os.path.join(folder, 'bus-cache')))
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise RuntimeError('dbus-daemon gave no address')

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()


class Mako:
    """Debian's mako: the notification daemon of wlroots desktops, on `bus`, drawing on `sway`.
    Its bubbles stay until they are dismissed (no time-out), so a screenshot finds them."""

    def __init__(self, sway, bus, folder):
        config_home = os.path.join(folder, 'mako-config')
        os.makedirs(os.path.join(config_home, 'mako'), exist_ok=True)
        with open(os.path.join(config_home, 'mako', 'config'), 'w') as out:
            out.write('default-timeout=0\nanchor=top-right\nfont=sans 12\nwidth=420\nheight=140\n')
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address, XDG_CONFIG_HOME=config_home,
                        HOME=folder, **sway.client_environment())
        self.env.pop('DISPLAY', None)
        self.log = open(os.path.join(folder, 'mako.log'), 'wb')
        self.process = subprocess.Popen(['mako'], stdout=self.log, stderr=subprocess.STDOUT,
                                        env=self.env, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while self.ctl('list').returncode != 0:  # answers once it owns the notifications' name
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError('mako did not start (see %s)' % self.log.name)
            time.sleep(0.05)

    def ctl(self, *words):
        return subprocess.run(['makoctl', *words], env=self.env, capture_output=True, text=True,
                              timeout=20)

    def shown(self):
        """The notifications on screen: dicts with id, app, summary, body and actions
        (key -> label), as mako holds them."""
        listed = json.loads(self.ctl('list').stdout)
        found = []
        for item in listed['data'][0]:
            found.append({'id': item['id']['data'], 'app': item['app-name']['data'],
                          'summary': item['summary']['data'], 'body': item['body']['data'],
                          'actions': dict(item.get('actions', {}).get('data', {}))})
        return found

    def invoke(self, notification_id, action):
        """What a click on the bubble (or on one of its actions) does."""
        done = self.ctl('invoke', '-n', str(notification_id), action)
        if done.returncode != 0:
            raise AssertionError('makoctl invoke failed: %s' % done.stderr)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.log.close()


class WaylandTestCase(ProgramTestCase):
    """The program on sway (GDK_BACKEND=wayland, no DISPLAY). The harness's X display still
    exists but nothing of the program's reaches it."""

    sway_config = ''  # appended to SWAY_CONFIG

    def setUp(self):
        super().setUp()
        self.sway = Sway(self.runtime, os.path.join(self.folder, 'sway.log'), self.sway_config)
        self.addCleanup(self.sway.stop)
        self.shots = 0

    def environment(self):
        env = super().environment()
        env.pop('DISPLAY', None)
        env['GDK_BACKEND'] = 'wayland'
        env.update(self.sway.client_environment())
        return env

    def shot(self, name):
        return self.sway.screenshot(os.path.join(self.folder, name))

    def program_windows(self, program):
        return [w for w in self.sway.windows() if w['pid'] == program.process.pid]

    def wait_window(self, program, what, predicate, timeout=30):
        """The program's one window that `predicate` accepts, once sway has it."""
        return self.wait_for(what, lambda: next(
            (w for w in self.program_windows(program) if predicate(w)), None), timeout=timeout)

    def close_main_window(self, program):
        """The compositor asks the main window to close (what its close binding does); the
        exit code."""
        window = self.wait_window(program, 'the main window', lambda w: w['rect'][2] >= 900)
        self.sway.command('[pid=%d] kill' % window['pid'])
        program.wait_line(LOG_MAIN_CLOSED, timeout=20)
        return program.wait_exit(timeout=20)

    def _callTestMethod(self, method):
        try:
            super()._callTestMethod(method)
        except BaseException:
            try:
                path = self.shot('failure-wayland.png')
                sys.stderr.write('screenshot of the compositor: %s\n' % path)
                sys.stderr.write('windows: %r\n' % (self.sway.windows(),))
            except Exception as error:
                sys.stderr.write('no screenshot of the compositor: %s\n' % error)
            raise
