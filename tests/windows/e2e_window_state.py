#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Remembered window geometry on Windows, end to end under Wine with the stand-in program.

The program's windows are moved, resized, maximized and minimized from outside by a probe
program (ORLUNE_WINDOW_PROBE: SetWindowPos and ShowWindow on the window's handle, as the window
system does for a user), which also reads where a window is (physical pixels). The tests check
".window-state.json" in AppData\\Roaming\\{identifier} after a normal exit, and the window's place
after a restart of the program.

Wine's null graphics driver has one 1024 x 768 monitor at 0,0. Runs alone (RUN_SERIAL): the
probe sees every window of the program's class in the prefix. Needs WINEPREFIX set up by
scripts/windows/test."""
import json
import os
import re
import subprocess
import unittest

from e2e_standin import IDENTIFIER, PREFIX, PROGRAM, WAIT, WEB, WINE, Program, WebApp

PROBE = os.environ.get("ORLUNE_WINDOW_PROBE", "")
SPLASH_CLOSED = r"window splashscreen closed"
KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]
# The main window's place for these tests: on the monitor, its client above the 940 x 600 minimum.
PLACE = (40, 30, 976, 659)  # outer x, y, width, height


def roaming_app_data():
    user = os.environ.get("USER") or "root"
    return os.path.join(PREFIX, "drive_c", "users", user, "AppData", "Roaming")


def probe(*args):
    """The probe's report: {"windows": [...], "monitors": [...]}."""
    result = subprocess.run([WINE, PROBE, *[str(a) for a in args]], capture_output=True, timeout=WAIT,
                            env=dict(os.environ, WINEDEBUG="-all"))
    if result.returncode != 0:
        raise AssertionError("window_probe %s: %s" % (" ".join(map(str, args)), result.stderr.decode()))
    return json.loads(result.stdout.decode().strip().splitlines()[-1])


def set_system_dpi(dpi):
    """Wine's system DPI for processes started from now on (None: the default, 96)."""
    key = "HKCU\\Control Panel\\Desktop"
    args = ["add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"] if dpi else \
        ["delete", key, "/v", "LogPixels", "/f"]
    subprocess.run([WINE, "reg", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=WAIT, env=dict(os.environ, WINEDEBUG="-all"))


class WindowStateCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (PROGRAM and PREFIX and PROBE):
            raise unittest.SkipTest("needs ORLUNE_STANDIN, ORLUNE_WINDOW_PROBE and a WINEPREFIX (scripts/windows/test)")

    def setUp(self):
        self.program = None
        self.folder = os.path.join(roaming_app_data(), IDENTIFIER)
        self.state_file = os.path.join(self.folder, ".window-state.json")
        self.remove_state_file()

    def tearDown(self):
        if self.program:
            self.program.stop()
        self.remove_state_file()

    def remove_state_file(self):
        if os.path.exists(self.state_file):
            os.remove(self.state_file)

    # ---- the program ----

    def start(self):
        """Starts the program (the web application is down: the offline screen) and waits until
        the splash has gone; returns the main window as the probe sees it."""
        self.program = Program(self.id().split(".")[-1])
        self.program.wait_for(SPLASH_CLOSED)
        return self.main_window()

    def close(self):
        """Closes the main window, as its close button does; the program exits with 0."""
        self.program.send("close main")
        self.assertEqual(self.program.wait_exit(), 0, self.program.last_lines())
        self.program.stop()
        self.program = None

    def main_window(self):
        """The one window left once the splash has gone."""
        windows = probe("list")["windows"]
        self.assertEqual(len(windows), 1, windows)
        return windows[0]

    def place(self, window, rect):
        start = self.program.mark()
        probe("place", window["hwnd"], *rect)
        # The move and the resize reach the services before the probe returns; their log lines
        # come after.
        self.program.wait_for(r"window main moved to %d,%d$" % rect[:2], start)
        return self.main_window()

    def show(self, window, how):
        return [w for w in probe("show", window["hwnd"], how)["windows"] if w["hwnd"] == window["hwnd"]][0]

    # ---- the file ----

    def read_state(self):
        with open(self.state_file, "rb") as data:
            raw = data.read()
        return raw, json.loads(raw)

    def write_state(self, table):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.state_file, "w") as out:
            json.dump(table, out, indent=2)

    def assertOuter(self, window, rect):
        self.assertEqual((window["x"], window["y"], window["width"], window["height"]), rect, window)



class WindowStateOnWindows(WindowStateCase):

    def test_a_moved_and_resized_window_is_saved_in_roaming_app_data_and_comes_back_after_a_restart(self):
        placed = self.place(self.start(), PLACE)
        self.assertOuter(placed, PLACE)
        client = (placed["client_width"], placed["client_height"])
        self.close()

        raw, table = self.read_state()
        self.assertTrue(raw.startswith(b'{\n  "'), raw[:20])
        self.assertFalse(raw.endswith(b"\n"))
        self.assertEqual(sorted(table), ["main", "splashscreen"])
        for label, record in table.items():
            self.assertEqual(list(record), KEYS, label)
        main = table["main"]
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]), PLACE[:2] + client)
        self.assertEqual((main["maximized"], main["visible"], main["decorated"], main["fullscreen"]),
                         (False, True, True, False))
        splash = table["splashscreen"]
        self.assertEqual((splash["width"], splash["height"], splash["decorated"]), (440, 320, False))

        again = self.start()
        self.assertOuter(again, PLACE)
        self.assertEqual((again["client_width"], again["client_height"]), client)
        self.assertEqual((again["maximized"], again["minimized"], again["visible"]), (False, False, True))
        self.close()
        self.assertEqual(self.read_state()[1]["main"], main)

    def test_a_maximized_window_comes_back_maximized_and_unmaximizes_to_its_earlier_place(self):
        placed = self.place(self.start(), PLACE)
        maximized = self.show(placed, "maximize")
        self.assertTrue(maximized["maximized"])
        self.close()
        main = self.read_state()[1]["main"]
        self.assertTrue(main["maximized"])
        self.assertEqual((main["prev_x"], main["prev_y"]), PLACE[:2])
        self.assertEqual((main["width"], main["height"]), (placed["client_width"], placed["client_height"]))

        again = self.start()
        self.assertTrue(again["maximized"], again)
        self.assertOuter(again, (maximized["x"], maximized["y"], maximized["width"], maximized["height"]))
        self.assertOuter(self.show(again, "restore"), PLACE)

    def test_a_session_ending_writes_the_record_and_ends_the_program_with_0(self):
        # Logoff, shutdown and restart: Windows asks with WM_QUERYENDSESSION, then sends
        # WM_ENDSESSION and may end the process as soon as it is answered.
        placed = self.place(self.start(), PLACE)
        self.assertEqual(probe("endsession", placed["hwnd"]), {"query": 1})
        self.assertEqual(self.program.wait_exit(), 0, self.program.last_lines())
        main = self.read_state()[1]["main"]
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                         PLACE[:2] + (placed["client_width"], placed["client_height"]))
        self.program.wait_for(r"the session is ending; quitting$")

    def test_a_wake_up_from_sleep_on_the_offline_screen_retries_at_once(self):
        # (In this file for the probe: Windows tells every top-level window of the wake-up.)
        main = self.start()  # the web application is down: the offline screen
        start = self.program.mark()
        self.assertEqual(probe("resume", main["hwnd"]), {"answer": 1})
        self.program.wait_for(r"the machine woke up: retrying the connection$", start)
        self.program.wait_for(r"retry_connection: still offline$", start)
        web = WebApp()
        self.addCleanup(web.stop)
        probe("resume", main["hwnd"])
        self.program.wait_for(r"^standin page main finished %s/$" % re.escape(WEB), start)
        self.close()

    def test_minimizing_changes_nothing_in_the_record(self):
        placed = self.place(self.start(), PLACE)
        self.assertTrue(self.show(placed, "minimize")["minimized"])
        self.close()
        main = self.read_state()[1]["main"]
        self.assertEqual((main["x"], main["y"], main["width"], main["height"], main["maximized"]),
                         PLACE[:2] + (placed["client_width"], placed["client_height"], False))

    def test_a_place_on_a_monitor_that_is_gone_is_not_used_but_the_size_is(self):
        record = dict(zip(KEYS, [960, 620, 3000, 2000, 3000, 2000, False, True, True, False]))
        self.write_state({"main": record})
        window = self.start()
        self.assertEqual(probe("list")["monitors"], [{"x": 0, "y": 0, "width": 1024, "height": 768}])
        self.assertNotEqual((window["x"], window["y"]), (3000, 2000))
        self.assertLess(window["x"], 1024)
        self.assertLess(window["y"], 768)
        self.assertEqual((window["client_width"], window["client_height"]), (960, 620))
        self.assertTrue(window["visible"])

    def test_a_full_screen_record_comes_back_full_screen_and_stays_so(self):
        record = dict(zip(KEYS, [968, 632, 40, 30, 40, 30, False, True, True, True]))
        self.write_state({"main": record})
        window = self.start()
        self.assertOuter(window, (0, 0, 1024, 768))
        self.assertFalse(window["caption"])
        self.assertFalse(window["maximized"])
        self.close()
        main = self.read_state()[1]["main"]
        self.assertEqual((main["fullscreen"], main["decorated"], main["maximized"]), (True, True, False))


class WindowStateScaled(WindowStateCase):
    """The program at 200 % (192 DPI): the file holds physical pixels, read back as they are."""

    def setUp(self):
        super().setUp()
        set_system_dpi(192)

    def tearDown(self):
        super().tearDown()
        set_system_dpi(None)

    def test_the_file_holds_physical_pixels_and_a_record_comes_back_to_the_pixel(self):
        self.start()
        self.close()
        table = self.read_state()[1]
        # The splash is 440 x 320 logical pixels.
        self.assertEqual((table["splashscreen"]["width"], table["splashscreen"]["height"]), (880, 640))

        # Larger than the 1024 x 768 monitor, but the main window's least size is 940 x 600
        # logical pixels.
        place = {"x": 40, "y": 30, "prev_x": 40, "prev_y": 30, "width": 1880, "height": 1200}
        table["main"].update(place)
        self.write_state(table)
        window = self.start()
        self.assertEqual((window["x"], window["y"], window["client_width"], window["client_height"]),
                         (40, 30, 1880, 1200))
        self.close()
        main = self.read_state()[1]["main"]
        self.assertEqual({key: main[key] for key in place}, place)


if __name__ == "__main__":
    unittest.main()
