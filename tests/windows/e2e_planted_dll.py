#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A DLL planted beside the program, under Wine: it never runs inside it.

A copy of the stand-in program (ORLUNE_STANDIN) is put in a folder of its own, a stand-in for
Downloads, together with iphlpapi.dll and winhttp.dll of the test's own (ORLUNE_PLANTED_DLLS,
tests/windows/planted_dll.cpp), which write "<name>.loaded" beside themselves once loaded. Wine
prefers its own built-in DLLs of these names to any file in a program's folder, so the program
runs with WINEDLLOVERRIDES "iphlpapi,winhttp=n,b": a DLL file of that name is taken first
wherever the search looks, as Windows does. The program uses both: iphlpapi.dll for the network
watch it starts with its main loop, winhttp.dll for an update check a page asks for (against
the stand-in's update endpoint, where nothing listens). After it has closed, neither marker may
exist, and Wine's load trace (+loaddll) shows both names loaded from System32.

Wine's rundll32 loading the planted files by their full path shows that they do write their
marker once loaded, so an absent marker means something.

Needs WINEPREFIX set up by scripts/windows/test (null graphics driver, wineserver running)."""
import os
import re
import shutil
import subprocess
import unittest

import e2e_standin as standin

PLANTED = [path for path in os.environ.get("ORLUNE_PLANTED_DLLS", "").split(",") if path]
WORK = os.environ.get("ORLUNE_E2E_WORK", "/tmp/orlune-windows-planted-dll")
# winedbg off: a program that calls into a planted DLL lacking the real exports crashes, and
# Wine's debugger would keep its output open (the test would wait for its bound).
OVERRIDES = "mscoree,mshtml=;winedbg.exe=d;iphlpapi,winhttp=n,b"
NAMES = ("iphlpapi.dll", "winhttp.dll")


class PlantedDll(unittest.TestCase):
    def setUp(self):
        if not (standin.PROGRAM and len(PLANTED) == 2 and standin.PREFIX):
            self.skipTest("needs ORLUNE_STANDIN, ORLUNE_PLANTED_DLLS and a WINEPREFIX (scripts/windows/test)")
        self.program = None
        shutil.rmtree(WORK, ignore_errors=True)
        self.folder = os.path.join(WORK, "Downloads")
        os.makedirs(self.folder)
        for path in PLANTED:
            shutil.copy(path, self.folder)
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(NAMES))
        self.exe = shutil.copy(standin.PROGRAM, os.path.join(self.folder, "orlune.exe"))

    def tearDown(self):
        if self.program:
            self.program.stop()

    def markers(self):
        # Named as the loader spelled the DLL's file (IPHLPAPI.DLL for a load-time import).
        return sorted(name.lower() for name in os.listdir(self.folder) if name.lower().endswith(".loaded"))

    def test_the_planted_dlls_write_their_marker_when_loaded(self):
        for name in NAMES:
            subprocess.run([standin.WINE, "rundll32", standin.windows_path(os.path.join(self.folder, name)) + ",none"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES=OVERRIDES), timeout=standin.WAIT)
        self.assertEqual(self.markers(), [name + ".loaded" for name in NAMES])
        with open(os.path.join(self.folder, "iphlpapi.dll.loaded"), "rb") as f:
            self.assertTrue(f.read().decode("utf-16-le").lower().endswith("rundll32.exe"))

    def test_the_program_takes_iphlpapi_and_winhttp_from_system32_not_from_its_folder(self):
        web = standin.WebApp()
        self.addCleanup(web.stop)
        self.program = program = standin.Program(
            "planted_dll", program=self.exe,
            env={"WINEDEBUG": "-all,+loaddll", "WINEDLLOVERRIDES": OVERRIDES})
        # The main window shows the web application: the main loop (and with it the network
        # watch) has started.
        try:
            program.wait_for(r"^standin page main finished %s/login$" % re.escape(standin.WEB))
        except AssertionError:  # a planted DLL without the real exports ends the program early
            self.assertEqual(self.markers(), [], "output in %s" % program.log_path)
            raise
        program.wait_for(r'Loaded L"C:\\\\windows\\\\system32\\\\iphlpapi\.dll"')
        answer = program.invoke("main", standin.WEB + "/login", 1, "check_for_updates")
        self.assertEqual(answer, {"id": 1, "ok": None})
        # The check went out through WinHTTP and found nothing listening.
        program.wait_for(r"\[WARN\]\[orlune_desktop_lib::updater\] Update check failed .*WinHTTP error")
        program.wait_for(r'Loaded L"C:\\\\windows\\\\system32\\\\winhttp\.dll"')
        program.send("close main")
        self.assertEqual(program.wait_exit(), 0, "exit status; output in %s" % program.log_path)

        loads = [line for line in program.lines if re.search(r"(iphlpapi|winhttp)\.dll", line, re.IGNORECASE)
                 and "Loaded" in line]
        self.assertTrue(loads)
        for line in loads:
            self.assertNotIn(standin.windows_path(self.folder).lower(), line.lower().replace("\\\\", "\\"),
                             "output in %s" % program.log_path)
        self.assertEqual(self.markers(), [], "output in %s" % program.log_path)


if __name__ == "__main__":
    unittest.main()
