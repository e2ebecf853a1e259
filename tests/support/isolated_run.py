#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs one test command in namespaces of its own, so that two runs of the tests on one machine
never meet: the e2e programs have their loopback ports compiled in, and every run uses the same.

usage: isolated_run.py [--net-only] -- COMMAND [ARG...]

As root (CI), the command runs in
- a network namespace of its own with loopback up: every loopback address and port (and every
  abstract Unix socket: X's, a test's own session bus) is private to this run;
- with --net-only that is all;
- otherwise also a PID namespace and a mount namespace with its own /proc and a private /tmp
  (X's lock files and sockets live there, and an X server's lock holds a PID that means nothing
  in another PID namespace). The folders below the old /tmp that the run names (its working
  folder, the command's paths, paths in its environment: a checkout cloned below /tmp) are
  bound back into the private one. This script is the namespace's first process: it reaps every
  orphan, forwards SIGTERM and SIGINT to the command, and when the command ends, or when this
  script is killed (ctest's time-out), the kernel ends every process left in the namespace.

Without root, or where namespaces cannot be made, the command runs as it is (and two runs at once
share the compiled-in ports). The exit status is the command's (128 + N for a signal).
"""
import ctypes
import os
import signal
import subprocess
import sys

INSIDE = '--inside-namespace'
MS_BIND = 4096
MS_REC = 16384


def bring_loopback_up():
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)


def forward(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass


def named_tmp_folders(command):
    """The top folders below /tmp that the run names: its working folder, the command's absolute
    paths and the paths in its environment."""
    candidates = [os.getcwd(), *command]
    for value in os.environ.values():
        candidates.extend(value.replace(';', ':').split(':'))
    tops = set()
    for path in candidates:
        if not path.startswith('/'):
            continue
        parts = os.path.realpath(path).split('/')
        if len(parts) > 2 and parts[1] == 'tmp' and parts[2]:
            tops.add(parts[2])
    return sorted(tops)


def private_tmp(keep):
    """Mounts a fresh tmpfs on /tmp and binds the folders `keep` of the old /tmp back into it.
    The old /tmp stays reachable through a descriptor opened before the mount."""
    libc = ctypes.CDLL(None, use_errno=True)
    old = os.open('/tmp', os.O_PATH | os.O_DIRECTORY)
    subprocess.run(['mount', '-t', 'tmpfs', '-o', 'mode=1777', 'tmpfs', '/tmp'], check=True)
    for name in keep:
        source = '/proc/self/fd/%d/%s' % (old, name)
        if not os.path.lexists(source):
            continue
        target = os.path.join('/tmp', name)
        if os.path.isdir(source):
            os.mkdir(target)
        else:
            open(target, 'w').close()
        if libc.mount(source.encode(), target.encode(), None, MS_BIND | MS_REC, None) != 0:
            error = ctypes.get_errno()
            raise OSError(error, 'binding /tmp/%s into the private /tmp: %s' % (name, os.strerror(error)))
    os.close(old)


def run_as_init(command):
    """PID 1 of the new namespace: start the command, reap everything, return its status."""
    private_tmp(named_tmp_folders(command))
    os.chdir(os.getcwd())  # the working folder as the bound copy, if it was below /tmp
    bring_loopback_up()
    child = os.fork()
    if child == 0:
        os.execvp(command[0], command)
    for name in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(name, lambda number, frame: forward(child, number))
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            return 1
        except InterruptedError:
            continue
        if pid == child:
            return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


def can_isolate():
    if os.geteuid() != 0:
        return False
    try:
        return subprocess.run(['unshare', '--net', 'true'], capture_output=True).returncode == 0
    except FileNotFoundError:
        return False


def main(argv):
    if argv and argv[0] == INSIDE:
        return run_as_init(argv[2:])  # INSIDE --
    net_only = bool(argv) and argv[0] == '--net-only'
    if net_only:
        argv = argv[1:]
    if not argv or argv[0] != '--' or len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[1:]
    if not can_isolate():
        os.execvp(command[0], command)
    if net_only:
        os.execvp('unshare', ['unshare', '--net', '--', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"',
                              *command])
    # --kill-child: if unshare itself is killed, its child (PID 1 here) goes too, and with it
    # everything in the namespace.
    os.execvp('unshare', ['unshare', '--net', '--pid', '--fork', '--kill-child', '--mount-proc',
                          '--propagation', 'private', '--', sys.executable, os.path.abspath(__file__),
                          INSIDE, '--', *command])


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
