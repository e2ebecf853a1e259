#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The `orlune` scheme's registry entries and the one running instance, end to end under Wine.

The program is the stand-in build of e2e_standin.py (ORLUNE_STANDIN), started from copies in
folders of the test's own so its path has spaces; `wine reg query` reads what it wrote under
HKEY_CURRENT_USER. Later launches are the same program with a link as argument, and
ORLUNE_INSTANCE_CLIENT (tests/windows/instance_client.cpp) sends copy-data messages of any tag to
the running instance's window.

Needs WINEPREFIX set up by scripts/windows/test (null graphics driver, wineserver running)."""
import os
import re
import shutil
import subprocess
import unittest

import e2e_standin
from e2e_standin import IDENTIFIER, PREFIX, PROGRAM, WAIT, WEB, WINE, WORK, windows_path

CLIENT = os.environ.get("ORLUNE_INSTANCE_CLIENT", "")
SCHEME_KEY = "HKEY_CURRENT_USER\\Software\\Classes\\orlune"
QUIET = dict(os.environ, WINEDEBUG="-all")


class Launched(e2e_standin.Program):
    """A run of `program` (a copy of the stand-in build) with `args`, output kept as it comes."""

    def __init__(self, test_name, program, args=(), env=None):
        super().__init__(test_name, env, program, args)


def reg(*args):
    return subprocess.run([WINE, "reg", *args], capture_output=True, env=QUIET, timeout=WAIT)


def scheme_entries():
    """`wine reg query` of the scheme's key: {key: [(name, type, data), ...]} for every key."""
    result = reg("query", SCHEME_KEY, "/s")
    if result.returncode != 0:
        return None
    entries, key = {}, None
    for line in result.stdout.decode("utf-8", "replace").replace("\r", "").split("\n"):
        if line.startswith("HKEY_"):
            key = line
            entries[key] = []
        elif line.startswith("    ") and key:
            name, kind, *data = line[4:].split("    ", 2)
            entries[key].append((name, kind, data[0] if data else ""))
    return entries


class InstanceAndScheme(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (PROGRAM and PREFIX and CLIENT):
            raise unittest.SkipTest("needs ORLUNE_STANDIN, ORLUNE_INSTANCE_CLIENT and a WINEPREFIX "
                                    "(scripts/windows/test)")
        # The program as installed in a folder with spaces, and a moved copy of it.
        cls.installed = os.path.join(WORK, "Program Files", "orlune desktop", "orlune standin.exe")
        cls.moved = os.path.join(WORK, "moved here", "orlune.exe")
        for copy in (cls.installed, cls.moved):
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copyfile(PROGRAM, copy)

    def setUp(self):
        self.programs = []
        self.web = None

    def tearDown(self):
        for program in self.programs:
            program.stop()
        if self.web:
            self.web.stop()

    def start(self, program=None, args=()):
        name = "%s-%d" % (self.id().split(".")[-1], len(self.programs))
        launched = Launched(name, program or self.installed, args)
        self.programs.append(launched)
        return launched

    def close(self, program):
        """Ends `program` as a user does (closing its main window): exit code 0."""
        program.send("close main")
        self.assertEqual(program.wait_exit(), 0)

    def log_path(self):
        return os.path.join(e2e_standin.local_app_data(), IDENTIFIER, "logs", "orlune.log")

    def log_text(self):
        with open(self.log_path(), encoding="utf-8") as log:
            return log.read()

    def second_launch(self, *args):
        """A later launch of the installed copy; its status and everything it printed."""
        result = subprocess.run([WINE, self.installed, *args], capture_output=True, env=QUIET,
                                stdin=subprocess.DEVNULL, timeout=WAIT)
        return result.returncode, result.stdout + result.stderr

    def client(self, tag, payload):
        """What the running instance's window answers to a copy-data message `tag`."""
        result = subprocess.run([WINE, CLIENT, "--copydata", str(tag), payload], capture_output=True,
                                env=dict(QUIET, ORLUNE_INSTANCE_ID=IDENTIFIER), timeout=WAIT)
        return result.returncode

    def test_registry_holds_the_three_keys_and_a_moved_program_repoints_them(self):
        reg("delete", SCHEME_KEY, "/f")
        # Whatever was there is rewritten, not read.
        reg("add", SCHEME_KEY + "\\shell\\open\\command", "/ve", "/d", '"C:\\old\\orlune.exe" "%1"', "/f")
        for copy in (self.installed, self.moved):
            program = self.start(copy)
            program.wait_for(r"^standin page main finished ")
            path = windows_path(copy)
            expected = {
                SCHEME_KEY: [("(Default)", "REG_SZ", "URL:%s protocol" % IDENTIFIER), ("URL Protocol", "REG_SZ", "")],
                SCHEME_KEY + "\\DefaultIcon": [("(Default)", "REG_SZ", path + ",0")],
                SCHEME_KEY + "\\shell\\open\\command": [("(Default)", "REG_SZ", '"%s" "%%1"' % path)],
            }
            entries = scheme_entries()
            self.assertEqual({key: values for key, values in entries.items() if values}, expected)
            # Only the two keys on the way to the command key besides.
            self.assertEqual(sorted(entries), sorted(list(expected) + [SCHEME_KEY + "\\shell",
                                                                        SCHEME_KEY + "\\shell\\open"]))
            self.assertFalse(any("could not register schemes" in line for line in program.lines))
            self.close(program)

    def test_a_second_launch_hands_its_link_over_and_exits_0_writing_nothing(self):
        self.web = e2e_standin.WebApp()
        if os.path.exists(self.log_path()):
            os.remove(self.log_path())  # earlier runs in this prefix wrote theirs
        first = self.start()
        first.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))
        log_before = self.log_text()
        registry_before = scheme_entries()
        for number in (7, 8, 9):
            status, output = self.second_launch("orlune://clients/%d?tab=seo#top" % number)
            self.assertEqual((status, output), (0, b""))
            first.wait_for(r"deep link orlune://clients/%d\?tab=seo#top -> %s/clients/%d\?tab=seo$"
                           % (number, re.escape(WEB), number))
            first.wait_for(r"^standin page main finished %s/clients/%d\?tab=seo$" % (re.escape(WEB), number))
        self.assertEqual(first.ask_url("main"), WEB + "/clients/9?tab=seo")
        # The log grew by the first instance's lines only: no second start line, no other text.
        added = self.log_text()[len(log_before):]
        self.assertNotIn("Starting orlune", added)
        self.assertEqual(self.log_text().count("Starting orlune"), 1)
        self.assertEqual(scheme_entries(), registry_before)
        self.close(first)

    def test_copy_data_with_another_tag_is_answered_1_and_ignored(self):
        self.web = e2e_standin.WebApp()
        first = self.start()
        first.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))
        directory = windows_path(WORK)
        self.assertEqual(self.client(1543, "%s|%s|orlune://clients/1" % (directory, self.installed)), 1)
        self.assertEqual(self.client(0, "%s|%s|orlune://clients/2" % (directory, self.installed)), 1)
        self.assertEqual(self.client(1542, "%s|%s|orlune://clients/3" % (directory, self.installed)), 1)
        # The tagged one was routed; by then the others would have been too.
        first.wait_for(r"^standin page main finished %s/clients/3$" % re.escape(WEB))
        self.assertFalse([line for line in first.lines if "clients/1" in line or "clients/2" in line])
        self.close(first)

    def test_at_exit_the_instance_is_gone_and_the_next_launch_is_first(self):
        first = self.start()
        first.wait_for(r"^standin page main finished ")
        self.close(first)
        self.assertEqual(self.client(1542, "|x"), 20)  # no receiving window left
        again = self.start()
        again.wait_for(r"^standin page main finished ")
        # It is the running instance now: a later launch hands over to it.
        status, _ = self.second_launch()
        self.assertEqual(status, 0)
        self.close(again)


if __name__ == "__main__":
    unittest.main()
