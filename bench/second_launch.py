#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time of a second launch, from exec to exit, while a first instance runs (under its own Xvfb,
with isolated XDG folders): the whole cost a user's link click adds before the running instance
has it. Prints the median and the range over --runs launches.

    python3 bench/second_launch.py --program build/test/tests/e2e/program/orlune_e2e --runs 20
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools',
                                'harness'))
import desktop_driver  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--identifier', default='io.orlune.e2e.desktop')
    parser.add_argument('--runs', type=int, default=20)
    options = parser.parse_args()

    home = tempfile.mkdtemp(prefix='orlune-second-launch-')
    env = dict(os.environ)
    for name, sub in (('XDG_DATA_HOME', 'data'), ('XDG_CONFIG_HOME', 'config'), ('XDG_CACHE_HOME', 'cache'),
                      ('XDG_STATE_HOME', 'state'), ('XDG_RUNTIME_DIR', 'runtime')):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
        env[name] = os.path.join(home, sub)
    env['HOME'] = home
    display = desktop_driver.Display()
    env['DISPLAY'] = display.name
    first = subprocess.Popen([options.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        socket_path = os.path.join(home, 'runtime', options.identifier, 'instance.sock')
        deadline = time.time() + 30
        while not os.path.exists(socket_path) and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(3)  # let the first instance settle (window, first page)
        times = []
        for i in range(options.runs):
            start = time.perf_counter()
            code = subprocess.run([options.program, 'orlune://bench/%d' % i], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            times.append(time.perf_counter() - start)
            if code != 0:
                print('launch %d ended with %d' % (i, code))
        print('second launch, exec to exit: median %.0f ms, range %.0f-%.0f ms over %d runs'
              % (statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000, len(times)))
    finally:
        desktop_driver.stop_process(first)
        display.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    main()
