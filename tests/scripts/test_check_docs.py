#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""check_docs.py finds what it is there to find: each case is a small Markdown file that must
pass or be reported at its line.

Usage: test_check_docs.py <source dir> <build dir>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD = sys.argv[1], sys.argv[2]
CHECKER = os.path.join(SOURCE, "tests", "scripts", "check_docs.py")
FENCE = "```"


def runnable(command):
    return f"intro\n\n<!-- runnable -->\n{FENCE}sh\n{command}\n{FENCE}\n"


LINK_CASES = [
    # (name, Markdown, reported text or None when it must pass)
    ("existing file and heading", "# Top\n\n[up](../README.md#licence) [self](#top)\n", None),
    ("image", "![shot](../docs/screens/splash.png)\n", None),
    ("web address", "[web](https://example.org/x.md)\n", None),
    ("link inside code is not a link", "`[x](missing.md)`\n\n```\n[y](gone.md)\n```\n", None),
    ("missing file", "\n[gone](missing.md)\n", ":2: link to missing.md: no such file"),
    ("missing image", "![gone](screens/none.png)\n", "screens/none.png: no such file"),
    ("missing heading", "[up](../README.md#no-such-part)\n", "no heading #no-such-part"),
    ("missing local heading", "# Top\n[self](#bottom)\n", "no heading #bottom"),
    ("reference link", "[gone][x]\n\n[x]: nothing/here.md\n", "nothing/here.md: no such file"),
]

COMMAND_CASES = [
    ("the README's scripts", runnable("scripts/run\nscripts/test"), None),
    ("preset, target, tests", runnable(
        "cmake --preset test && cmake --build build/test --target orlune\n"
        "ctest --test-dir build/test -L scripts -R notices --output-on-failure"), None),
    ("build output and comment", runnable(
        "build/test/tools/url_tool < /dev/null   # prints nothing"), None),
    ("continued line", runnable("python3 tests/scripts/check_docs.py \\\n    --help"), None),
    ("missing script", runnable("scripts/no-such-script"), "scripts/no-such-script: no such file"),
    ("not executable", runnable("tests/data/wpt-url/README.md"), "not executable"),
    ("missing preset", runnable("cmake --preset nightly"), "no configure preset nightly"),
    ("missing build preset", runnable("cmake --build --preset nightly"),
     "no build preset nightly"),
    ("missing target", runnable("cmake --build build/test --target orlune_nothing"),
     "no target orlune_nothing"),
    ("no test matches", runnable("ctest --test-dir build/test -R NoSuchTestAnywhere"),
     "no test matches"),
    ("missing build output", runnable("build/test/tools/no_such_tool"),
     "not something the build makes"),
    ("missing script argument", runnable("python3 bench/no_such_bench.py --runs 5"),
     "bench/no_such_bench.py: no such file"),
    ("unknown program", runnable("orlune-no-such-program --help"), "not a command on PATH"),
    ("mark without a block", "<!-- runnable -->\ntext\n", "with no code block after it"),
]


class CheckDocs(unittest.TestCase):
    def run_case(self, mode, name, text, reported):
        # A small tree of its own: README.md and one screen beside the case's docs/ folder.
        with tempfile.TemporaryDirectory(prefix="orlune-docs-") as root:
            os.makedirs(os.path.join(root, "docs", "screens"))
            shutil.copy(os.path.join(SOURCE, "README.md"), root)
            shutil.copy(os.path.join(SOURCE, "docs", "screens", "splash.png"),
                        os.path.join(root, "docs", "screens"))
            path = os.path.join(root, "docs", "case.md")
            with open(path, "w", encoding="utf-8") as stream:
                stream.write(text)
            result = subprocess.run(
                [sys.executable, CHECKER, mode, "--source", SOURCE, "--build", BUILD, path],
                capture_output=True, text=True, check=False, cwd=SOURCE)
        with self.subTest(case=name):
            if reported is None:
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            else:
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(reported, result.stdout)

    def test_links(self):
        for name, text, reported in LINK_CASES:
            self.run_case("links", name, text, reported)

    def test_commands(self):
        for name, text, reported in COMMAND_CASES:
            self.run_case("commands", name, text, reported)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
