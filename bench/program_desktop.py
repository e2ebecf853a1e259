# SPDX-License-Identifier: MIT
"""The program's end-to-end builds on a private desktop, for the benchmarks that watch one run:
Xvfb with openbox, the loopback web application on the build's address and port, and an empty
home. Programs started on it are stopped, by PID, when it closes."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools',
                                'harness'))
import desktop_driver  # noqa: E402
from program_builds import WEB_HOST, WEB_PORT  # noqa: E402


class ProgramDesktop:

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix='orlune-bench-')
        self.home, self.runtime = desktop_driver.make_home(self.folder)
        self.display = desktop_driver.Display()
        self.web = desktop_driver.WebApp((WEB_HOST,), WEB_PORT)
        self.programs = []

    def start(self, argv):
        """Starts `argv` with the home's folders and no session bus (the tray then fails with
        its one error line); its output is collected line by line."""
        env = desktop_driver.home_environment(self.display, self.home, self.runtime)
        env['DBUS_SESSION_BUS_ADDRESS'] = 'unix:path=' + os.path.join(self.folder, 'no-session-bus')
        log = os.path.join(self.folder, 'program-%d.log' % len(self.programs))
        program = desktop_driver.Program(argv, env, log)
        self.programs.append(program)
        return program

    def close(self):
        for program in self.programs:
            program.stop()
        self.web.stop()
        self.display.stop()
        shutil.rmtree(self.runtime, ignore_errors=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
