#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Quitting while an update download is stalled, under Wine: the program ends cleanly, over and
over.

The program is orlune_standin_updates (ORLUNE_STANDIN_UPDATES: release 1.0.1, update endpoint
https://127.0.0.3:PORT/desktop/latest.json). A loopback HTTPS server (tests/support/update_server.py,
the certificate of ORLUNE_UPDATE_PKI, its CA in the prefix's root store for the run) answers the
manifest with a newer release, then sends the package's head and its first kilobyte and nothing
more, without ever hanging up. So when the user closes the main window the update task is in the
middle of the package's body, and only the program itself can end that transfer: the exit has
to see the task cancel it (the WinHTTP client asks the cancellation check between short waits)
before its bound of 5 s runs out.

Each round: start the program, ask for a check as a page does, wait for the log's report of the
first bytes of the package, close the main window, and assert exit status 0, no crash (no Wine
exception lines: the program runs with err+seh on), and that the log ends with the task's line
for the cancelled transfer, not with the exit giving up on it. ORLUNE_QUIT_ROUNDS sets the
number of rounds (20 by default).

Needs WINEPREFIX set up by scripts/windows/test (null graphics driver, wineserver running)."""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

import e2e_standin as standin
import installers
from e2e_update_install import trust_ca

PROGRAM = os.environ.get("ORLUNE_STANDIN_UPDATES", "")
PKI = os.environ.get("ORLUNE_UPDATE_PKI", "")
PORT = int(os.environ.get("ORLUNE_E2E_UPDATE_PORT", "28651"))
WORK = os.environ.get("ORLUNE_E2E_WORK", "/tmp/orlune-windows-quit-update")
ROUNDS = int(os.environ.get("ORLUNE_QUIT_ROUNDS", "20"))
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
BASE = "https://127.0.0.3:%d/desktop" % PORT
PACKAGE = BASE + "/orlune_1.0.2_x64-setup.exe"
PACKAGE_SIZE = 256 * 1024
FIRST_BYTES = 1024
# How long the exit may take once the window is closed: the task's bound is 5 s; the rest is
# Wine ending the process on a loaded machine.
EXIT_BOUND = 30

CANCELLED = ("[WARN][orlune_desktop_lib::updater] Update check failed (expected until the updater is "
             "configured): error sending request for url (%s): cancelled, the program is quitting" % PACKAGE)
GAVE_UP = "did not end within"
# What Wine prints when a thread of the program dies of an exception (err:seh with WINEDEBUG's
# err+seh, "Unhandled exception"/"Unhandled page fault" from the crash handler).
CRASH = re.compile(r"err:seh|Unhandled (exception|page fault)|wine: .*exception|winedbg", re.IGNORECASE)


class QuitDuringStalledDownload(unittest.TestCase):
    def setUp(self):
        if not (PROGRAM and PKI and standin.PREFIX):
            self.skipTest("needs ORLUNE_STANDIN_UPDATES, ORLUNE_UPDATE_PKI and a WINEPREFIX (scripts/windows/test)")
        self.program = None
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        self.served = os.path.join(WORK, "server")
        os.makedirs(self.served)
        package = os.path.join(self.served, "package.bin")
        with open(package, "wb") as f:
            f.write(os.urandom(PACKAGE_SIZE))
        # The signature is never looked at: the package never arrives.
        manifest = {"version": "1.0.2", "notes": "stalls", "url": PACKAGE, "signature": "bm90IHVzZWQ="}
        routes = {
            "/desktop/latest.json": {"body": json.dumps(manifest)},
            "/desktop/orlune_1.0.2_x64-setup.exe": {"body_file": package, "stall_after": FIRST_BYTES},
        }
        with open(os.path.join(self.served, "routes.json"), "w") as f:
            json.dump(routes, f)
        server = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "update_server.py"), self.served,
                                   os.path.join(PKI, "server.pem"), os.path.join(PKI, "server.key"),
                                   "127.0.0.3", str(PORT)], stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_server, server)
        self.assertTrue(server.stdout.readline().strip(), "the update server did not start")
        trust_ca(os.path.join(PKI, "ca.pem"))  # for the rest of the run: with_contract_servers.trust

    @staticmethod
    def stop_server(server):
        server.terminate()
        server.wait()
        server.stdout.close()

    def tearDown(self):
        if self.program:
            self.program.stop()

    def package_requests(self):
        with open(os.path.join(self.served, "requests.jsonl")) as f:
            return [line for line in f if '"/desktop/orlune_1.0.2_x64-setup.exe"' in line]

    def one_round(self, number):
        log_file = os.path.join(standin.local_app_data(), standin.IDENTIFIER, "logs", "orlune.log")
        if os.path.exists(log_file):
            os.remove(log_file)
        self.program = program = standin.Program("quit_update_%02d" % number, program=PROGRAM,
                                                 env={"WINEDEBUG": "-all,err+seh"})
        program.wait_for(r"^standin page main finished %s/offline.html$" % standin.LOCAL)
        answer = program.invoke("main", standin.LOCAL + "/offline.html", 1, "check_for_updates")
        self.assertEqual(answer, {"id": 1, "ok": None})
        # The package's head and first kilobyte have arrived; the rest never comes.
        program.wait_for(r"Downloading update: %d/%d bytes$" % (FIRST_BYTES, PACKAGE_SIZE))
        self.assertEqual(len(self.package_requests()), number)

        program.send("close main")
        try:
            code = program.process.wait(timeout=EXIT_BOUND)
        except subprocess.TimeoutExpired:
            self.fail("round %d: still running %d s after the main window was closed; output in %s"
                      % (number, EXIT_BOUND, program.log_path))
        program.reader.join()
        output = "\n".join(program.lines)
        self.assertEqual(code, 0, "round %d: exit status; output in %s" % (number, program.log_path))
        crash = CRASH.search(output)
        self.assertIsNone(crash, "round %d: %r; output in %s" % (number, crash and crash.group(0), program.log_path))
        self.assertFalse(GAVE_UP in output, "round %d: the exit gave up waiting for the update task; output in %s"
                         % (number, program.log_path))

        with open(log_file, encoding="utf-8") as f:
            lines = [line.rstrip("\n") for line in f if line.strip()]
        last = lines[-5:]
        self.assertEqual(sum(line.endswith(CANCELLED) for line in last), 1,
                         "round %d: the log's last lines:\n%s" % (number, "\n".join(last)))
        self.assertTrue(any("window main closed" in line for line in lines), "round %d" % number)
        program.stop()
        self.program = None

    def test_closing_the_main_window_during_a_stalled_download_ends_the_program_with_0(self):
        for number in range(1, ROUNDS + 1):
            self.one_round(number)


if __name__ == "__main__":
    unittest.main()
