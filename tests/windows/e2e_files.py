#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Files into the page on Windows, under Wine with the stand-in web view: what the program does
with them where the runtime's own behaviour is not needed.

WebView2 takes dropped files, shows its own file chooser and fills the clipboard's events by
itself (docs/testing.md says which of these need a real runtime). What is the program's own is
what happens when a file is dropped where no drop zone takes it: the runtime loads the file as
a top-level navigation the user started, which the drop guard's script prevents in the page,
and which the program's navigation rules cancel should it still come (a page's own listener can
stop the guard's), handing the file to no other program. The stand-in's "navigate" command is that navigation."""
import re
import unittest

import e2e_standin as standin


class DroppedFiles(unittest.TestCase):
    setUpClass = classmethod(standin.StandinProgram.setUpClass.__func__)
    setUp = standin.StandinProgram.setUp
    tearDown = standin.StandinProgram.tearDown
    start = standin.StandinProgram.start
    log_file = standin.StandinProgram.log_file

    def test_a_file_dropped_outside_a_drop_zone_never_replaces_the_page(self):
        self.web = standin.WebApp()
        program = self.start()
        program.wait_for(r"^standin page main finished %s/login$" % re.escape(standin.WEB))
        dropped = [  # what the runtime makes of a dropped file's path
            "file:///C:/Users/ann/Documents/clients-2026.csv",
            "file:///Z:/tmp/chart%20(final).png",
            "file://fileserver/share/export.csv",  # a file on a network share
        ]
        for url in dropped:
            start = program.mark()
            program.send("navigate main " + url)
            _, line = program.wait_for(r"^standin navigation main (allowed|cancelled) ", start)
            self.assertEqual(line, "standin navigation main cancelled " + url)
        self.assertEqual(program.ask_url("main"), standin.WEB + "/login")
        with open(self.log_file(), encoding="utf-8") as log:
            text = log.read()
        for url in dropped:
            self.assertEqual(text.count("] %s not loaded: a file never replaces the page" % url), 1, url)


if __name__ == "__main__":
    unittest.main()
