#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The shipped orlune.exe under Wine, which has no WebView2 runtime: the program says what is
missing in one error line, shows a message box naming it and where to get it, and exits 101.

With the loader DLL beside the program (as built) the runtime is what is missing; with a copy of
the program alone in a folder, the loader is. The message box is found, read and dismissed by
dismiss_dialog.exe, a Windows program of the test's own in the same prefix.

Needs WINEPREFIX set up by scripts/windows/test (null graphics driver, wineserver running)."""
import os
import shutil
import subprocess
import tempfile
import unittest

PROGRAM = os.environ.get("ORLUNE_PROGRAM", "")
DISMISS = os.environ.get("ORLUNE_DISMISS_DIALOG", "")
WORK = os.environ.get("ORLUNE_E2E_WORK", "/tmp/orlune-windows-missing-runtime")
PREFIX = os.environ.get("WINEPREFIX", "")
WINE = "/usr/lib/wine/wine64"
IDENTIFIER = "io.orlune.desktop"
LIMIT = 120  # seconds: only a bound for a hung run, never a measure


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def log_file():
    user = os.environ.get("USER") or "root"
    return os.path.join(PREFIX, "drive_c", "users", user, "AppData", "Local", IDENTIFIER, "logs", "orlune.log")


class MissingRuntime(unittest.TestCase):
    def setUp(self):
        if not PREFIX or not os.path.isdir(PREFIX):
            self.skipTest("needs the Wine prefix of scripts/windows/test")
        os.makedirs(WORK, exist_ok=True)
        if os.path.exists(log_file()):
            os.remove(log_file())

    def run_program(self, program, name):
        """Runs `program`, dismisses its message box; returns (status, output, box text, log)."""
        box_text = os.path.join(WORK, name + "-box.txt")
        if os.path.exists(box_text):
            os.remove(box_text)
        env = dict(os.environ, WINEDEBUG="-all")
        with open(os.path.join(WORK, name + ".out"), "w+b") as output:
            process = subprocess.Popen([WINE, program], stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT, env=env)
            try:
                dismissed = subprocess.run([WINE, DISMISS, "orlune", windows_path(box_text), str(LIMIT)],
                                           stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=LIMIT + 30)
                status = process.wait(timeout=LIMIT)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            output.seek(0)
            text = output.read().decode("utf-8", "replace")
        self.assertEqual(dismissed.returncode, 0, "no message box titled 'orlune' appeared:\n" + text)
        with open(box_text, encoding="utf-8") as box:
            shown = box.read()
        log = ""
        if os.path.exists(log_file()):
            with open(log_file(), encoding="utf-8", errors="replace") as logged:
                log = logged.read()
        return status, text, shown, log

    def error_lines(self, log):
        return [line for line in log.splitlines() if "[ERROR]" in line]

    def test_no_runtime(self):
        status, output, shown, log = self.run_program(PROGRAM, "no-runtime")
        self.assertEqual(status, 101, output)
        errors = self.error_lines(log)
        self.assertEqual(len(errors), 1, log)
        self.assertIn("[orlune_shell::webview] WebView2 Runtime unavailable: ", errors[0])
        self.assertIn(errors[0], output)  # the same line on standard output
        self.assertIn("the WebView2 Runtime is not installed", shown)
        self.assertIn("https://go.microsoft.com/fwlink/p/?LinkId=2124703", shown)

    def test_no_loader(self):
        folder = tempfile.mkdtemp(prefix="orlune-alone-", dir=WORK)
        try:
            alone = os.path.join(folder, "orlune.exe")
            shutil.copy2(PROGRAM, alone)
            status, output, shown, log = self.run_program(alone, "no-loader")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        self.assertEqual(status, 101, output)
        errors = self.error_lines(log)
        self.assertEqual(len(errors), 1, log)
        self.assertIn("[orlune_shell::webview] WebView2 loader unavailable: ", errors[0])
        self.assertIn("WebView2Loader.dll", errors[0])
        self.assertIn("WebView2Loader.dll", shown)
        self.assertIn("Install orlune again", shown)


if __name__ == "__main__":
    unittest.main()
