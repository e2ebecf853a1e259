#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tray end to end under Wine: the program (the stand-in build, see e2e_standin.py) against
a test notification area.

Wine's null graphics driver has no taskbar, so Shell_NotifyIconW finds nobody to take the icon.
tray_host.exe (ORLUNE_TRAY_HOST) stands in: it owns the window class the call looks for, records
each request (add, set version, delete: window, icon number, callback message, image, tooltip)
and sends the icon's window what a taskbar sends on a click: the callback message packed the
version-4 way. It also announces a taskbar start ("TaskbarCreated"), drives the popup menu with
the keyboard as a user can, and reads the main window's state. It only counts icons of programs
started from this test's copy of the program, so other programs in the prefix do not disturb it.
One host serves the whole class and is started first (see tray_host.cpp on Wine's desktop
process); each test switches its taskbar on and off.

Needs WINEPREFIX set up by scripts/windows/test (null graphics driver, wineserver running)."""
import os
import re
import shutil
import socket
import subprocess
import threading
import unittest

import e2e_standin as standin

HOST = os.environ.get("ORLUNE_TRAY_HOST", "")
PROGRAM_NAME = "orlune_tray_e2e.exe"
CALLBACK_MESSAGE = 0x8000 + 20  # WM_APP + 20
# NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP
FLAGS = 0x01 | 0x02 | 0x04 | 0x80
TRAY_FAILED = r"\[ERROR\]\[orlune_desktop_lib\] Failed to initialize tray: (.*)$"
UPDATE_PORT = int(os.environ.get("ORLUNE_E2E_UPDATE_PORT", "28651"))
POLICY_KEY = "HKLM\\SOFTWARE\\Policies\\orlune"


def wine_reg(*argv):
    return subprocess.run([standin.WINE, "reg", *argv], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=dict(os.environ, WINEDEBUG="-all")).returncode


class ConnectionCounter:
    """A listener at the update endpoint's address that counts the connections it is offered and
    closes each at once (an update check reaching it then fails its handshake)."""

    def __init__(self):
        self.socket = socket.create_server(("127.0.0.3", UPDATE_PORT))
        self.count = 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.count += 1
            connection.close()

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)  # wakes the accept() above
        self.socket.close()
        self.thread.join()


class TrayHost(standin.WineProcess):
    """tray_host.exe: commands in, "host ..." lines out (see tests/windows/tray_host.cpp)."""

    def __init__(self):
        super().__init__([HOST, PROGRAM_NAME], os.path.join(standin.WORK, "tray_host.log"))
        self.wait_for(r"^host ready$")

    def ask(self, command, answer):
        """Sends `command` and returns the first answer line after it matching `answer`."""
        start = self.mark()
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        return self.wait_for(answer, start)[1]

    def send(self, event, x=1870, y=1050):
        self.ask("send %s %d %d" % (event, x, y), r"^host (sent|error)")

    def requests(self, kind, start=0):
        """The requests of one kind (add, setversion, delete, ...) recorded from line `start` on,
        as field dicts."""
        with self.changed:
            lines = self.lines[start:]
        found = []
        for line in lines:
            match = re.match(r"^host notify %s (.*)$" % kind, line)
            if match:
                head, _, tip = match.group(1).partition(" tip=")
                fields = dict(part.split("=", 1) for part in head.split())
                fields["tip"] = tip
                found.append(fields)
        return found

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=standin.WAIT)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.reader.join(timeout=standin.WAIT)
        self.process.stdin.close()
        if not self.reader.is_alive():  # closing under a blocked reader would wait for it
            self.process.stdout.close()


class TrayOnWindows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (standin.PROGRAM and HOST and standin.PREFIX):
            raise unittest.SkipTest("needs ORLUNE_STANDIN, ORLUNE_TRAY_HOST and a WINEPREFIX "
                                    "(scripts/windows/test)")
        os.makedirs(standin.WORK, exist_ok=True)
        # A copy under a name of its own: the host counts only this program's icons.
        cls.program_path = os.path.join(standin.WORK, PROGRAM_NAME)
        shutil.copyfile(standin.PROGRAM, cls.program_path)
        cls.host = TrayHost()

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()

    def setUp(self):
        self.program = None
        self.name = self.id().split(".")[-1]
        self.start = self.host.mark()

    def tearDown(self):
        if self.program:
            self.program.stop()
        self.host.ask("taskbar off", r"^host taskbar ")

    def start_taskbar(self):
        """The taskbar: from now on Shell_NotifyIconW finds it."""
        self.assertEqual(self.host.ask("taskbar on", r"^host taskbar "), "host taskbar on")

    def start_program(self):
        self.program = standin.Program(self.name, program=self.program_path)
        return self.program

    def wait_for_main_window(self):
        """The main window on its first page (the offline screen: nothing listens), splash gone."""
        self.program.wait_for(r"^standin page main finished %s/offline.html$" % standin.LOCAL)
        self.program.wait_for(r"window splashscreen closed")

    def wait_for_icon(self, start=None):
        """The icon's add and version requests; the add's fields."""
        start = self.start if start is None else start
        self.host.wait_for(r"^host notify add ", start)
        self.host.wait_for(r"^host notify setversion ", start)
        return self.host.requests("add", start)[-1]

    def open_menu(self):
        for event in ("rbuttondown", "rbuttonup", "contextmenu"):
            self.host.send(event)
        self.assertEqual(self.host.ask("menu open", r"^host menu "), "host menu open")

    def pick(self, *keys):
        for key in keys:
            self.host.ask("key " + key, r"^host (key|error)")
        self.assertEqual(self.host.ask("menu closed", r"^host menu "), "host menu closed")

    def minimise_main(self):
        self.host.ask("main minimize", r"^host main minimizing$")
        self.assertEqual(self.host.ask("main iconic", r"^host main "), "host main iconic=1 visible=1")

    def tray_failures(self):
        return [line for line in self.program.lines if re.search(TRAY_FAILED, line)]

    def test_the_icon_is_added_with_its_record_and_removed_at_exit(self):
        self.start_taskbar()
        self.start_program()
        add = self.wait_for_icon()
        self.assertEqual(add["id"], "1")
        self.assertEqual(int(add["flags"], 16), FLAGS)
        self.assertEqual(int(add["callback"]), CALLBACK_MESSAGE)
        self.assertEqual(add["icon"], "16x16@32")  # the default window icon's RGBA
        self.assertEqual(add["tip"], "orlune")
        setversion = self.host.requests("setversion", self.start)[-1]
        self.assertEqual((setversion["window"], setversion["version"]), (add["window"], "4"))

        # The icon's window: the program's hidden top-level window named by the tray id.
        self.assertEqual(self.host.ask("traywindow", r"^host traywindow "),
                         "host traywindow window=%s visible=0 title=orlune-tray" % add["window"])
        self.wait_for_main_window()
        self.assertEqual(self.tray_failures(), [])

        # A taskbar that starts again knows no icon: the program adds it again.
        start = self.host.mark()
        self.host.ask("announce", r"^host announced$")
        again = self.wait_for_icon(start)
        self.assertEqual((again["window"], again["tip"]), (add["window"], "orlune"))

        # Closing the last window ends the program (the tray holds nothing open) and takes the
        # icon away.
        self.program.send("close main")
        self.assertEqual(self.program.wait_exit(), 0)
        self.host.wait_for(r"^host notify delete window=%s id=1 " % add["window"], self.start)
        self.assertEqual(self.host.ask("traywindow", r"^host traywindow "), "host traywindow none")

    def test_a_left_click_shows_the_minimised_main_window_and_opens_no_menu(self):
        self.start_taskbar()
        self.start_program()
        self.wait_for_icon()
        self.wait_for_main_window()
        self.minimise_main()

        # What does nothing: a middle click, a double click's second press, the pointer passing,
        # the selection notice. The menu opened after them shows they were all handled.
        for event in ("mbuttonup", "lbuttondblclk", "mousemove", "select"):
            self.host.send(event)
        self.open_menu()
        self.assertEqual(self.host.ask("main iconic", r"^host main "), "host main iconic=1 visible=1")
        self.pick("escape")

        # A left click as a taskbar reports it: press, release, selection notice.
        for event in ("lbuttondown", "lbuttonup", "select"):
            self.host.send(event)
        self.assertEqual(self.host.ask("main restored", r"^host main "), "host main iconic=0 visible=1")
        self.assertEqual(self.host.ask("menu closed", r"^host menu "), "host menu closed")
        self.assertIsNone(self.program.process.poll())

    def test_the_menu_shows_the_window_and_starts_an_update_check(self):
        self.start_taskbar()
        self.start_program()
        self.wait_for_icon()
        self.wait_for_main_window()
        self.minimise_main()

        self.open_menu()
        self.pick("down", "return")  # "Show orlune"
        self.assertEqual(self.host.ask("main restored", r"^host main "), "host main iconic=0 visible=1")

        start = self.program.mark()
        self.open_menu()
        self.pick("down", "down", "return")  # "Check for Updates…"
        # The update endpoint of this build is a loopback address where nothing listens.
        self.program.wait_for(r"checking for updates https://127\.0\.0\.3:\d+/desktop/latest\.json", start)
        self.program.wait_for(r"\[ERROR\]\[orlune_update\] failed to check for updates", start)
        # A check the user asked for ends with a balloon from the icon that says why it failed.
        self.assertRegex(self.host.wait_for(r"^host balloon ", self.start)[1],
                         r"^host balloon Couldn't check for updates\|\S")
        self.assertEqual(self.host.wait_for(r"^host balloon-icon ", self.start)[1], "host balloon-icon program")
        self.assertIsNone(self.program.process.poll())

    def test_a_machine_policy_turns_the_update_check_off_and_the_tray_says_who_manages_updates(self):
        # AllowSelfUpdate as an administrator sets it: 1 lets the check reach the update
        # endpoint (the listener there counts it), 0 stops the page's command and the tray's item
        # before any connection, and the tray's pick tells why.
        counter = ConnectionCounter()
        self.addCleanup(counter.close)
        self.addCleanup(wine_reg, "delete", POLICY_KEY, "/f")
        self.start_taskbar()
        reached = 0  # connections the allowed check made
        for value in (1, 0):
            with self.subTest(AllowSelfUpdate=value):
                self.assertEqual(wine_reg("add", POLICY_KEY, "/v", "AllowSelfUpdate", "/t", "REG_DWORD",
                                          "/d", str(value), "/f"), 0)
                start = self.host.mark()
                self.start_program()
                self.wait_for_icon(start)
                self.wait_for_main_window()
                answer = self.program.invoke("main", standin.LOCAL + "/offline.html", 1, "check_for_updates")
                self.assertEqual(answer, {"id": 1, "ok": None})
                if value:
                    self.program.wait_for(r"\[ERROR\]\[orlune_update\] failed to check for updates")
                    reached = counter.count
                    self.assertGreater(reached, 0)
                    self.program.stop()
                    self.program = None
                    continue
                self.program.wait_for(r"\[INFO\]\[orlune_desktop_lib::updater\] Self-update is off: the "
                                      r"machine's policy turns it off \(HKLM\\SOFTWARE\\Policies\\orlune "
                                      r"AllowSelfUpdate = 0\); not checking$")
                program_start = self.program.mark()
                self.open_menu()
                self.pick("down", "down", "return")  # "Check for Updates…"
                self.program.wait_for(r"Self-update is off: the machine's policy turns it off", program_start)
                self.assertEqual(self.host.wait_for(r"^host balloon ", start)[1],
                                 "host balloon Updates are managed by your organisation|Your administrator "
                                 "installs new versions of orlune on this computer.")
                # The page's check before it showed nothing: the tray's balloon is the only one.
                with self.host.changed:
                    balloons = [line for line in self.host.lines[start:] if line.startswith("host balloon ")]
                self.assertEqual(len(balloons), 1, balloons)
                self.assertFalse([line for line in self.program.lines if "checking for updates" in line])
                self.assertEqual(counter.count, reached)
                self.assertIsNone(self.program.process.poll())

    def test_quit_in_the_menu_ends_the_program_with_0(self):
        self.start_taskbar()
        self.start_program()
        add = self.wait_for_icon()
        self.wait_for_main_window()
        self.open_menu()
        self.pick("up", "return")  # the last entry: "Quit orlune"
        self.assertEqual(self.program.wait_exit(), 0)
        self.host.wait_for(r"^host notify delete window=%s " % add["window"], self.start)

    def test_without_a_taskbar_one_error_line_then_the_icon_comes_when_one_starts(self):
        self.start_program()
        _, line = self.program.wait_for(TRAY_FAILED)
        self.assertIn("notification area did not take the icon", line)
        self.wait_for_main_window()

        self.start_taskbar()
        self.host.ask("announce", r"^host announced$")
        add = self.wait_for_icon()
        self.assertEqual(add["tip"], "orlune")
        self.assertEqual(len(self.tray_failures()), 1)

        self.minimise_main()
        self.host.send("lbuttonup")
        self.assertEqual(self.host.ask("main restored", r"^host main "), "host main iconic=0 visible=1")


if __name__ == "__main__":
    unittest.main()
