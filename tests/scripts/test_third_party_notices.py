#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""THIRD-PARTY-NOTICES.txt covers what the program links, and a library without a notice stops
the generator with its name.

Usage: test_third_party_notices.py <source dir> <build dir>
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD = sys.argv[1], sys.argv[2]
GENERATOR = os.path.join(SOURCE, "tools", "third_party_notices.py")


def sections(text):
    """{item: (title line, licence line, notice text)} for every part of a notices file."""
    found = {}
    rule = "=" * 78
    chunks = text.split(rule + "\n")
    # chunks: preamble, then (title, body) pairs
    for title, body in zip(chunks[1::2], chunks[2::2]):
        items = re.search(r"^In this build: (.*)$", body, re.MULTILINE)
        licence = re.search(r"^Licence: (.*)$", body, re.MULTILINE)
        notice = body.split("\n---", 1)[1] if "\n---" in body else ""
        for item in (items.group(1).split(", ") if items else []):
            found[item] = (title.strip(), licence.group(1) if licence else "", notice)
    return found


def generate(workdir, program, link_map, extra=()):
    output = os.path.join(workdir, "notices.txt")
    result = subprocess.run(
        [sys.executable, GENERATOR, "--platform", "linux", "--program", program,
         "--link-map", link_map, "--build-dir", workdir, "--version", "1.0.1",
         "--output", output, *extra],
        capture_output=True, text=True, check=False)
    return result, output


class BuiltProgram(unittest.TestCase):
    def test_every_needed_library_has_a_notice(self):
        with open(os.path.join(BUILD, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8") as stream:
            text = stream.read()
        self.assertIn("orlune itself is under the MIT licence", text)
        parts = sections(text)
        dynamic = subprocess.run(["readelf", "-d", os.path.join(BUILD, "src", "orlune")],
                                 capture_output=True, text=True, check=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertIn("libsodium.so.23", needed)
        for soname in needed + ["json.hpp (compiled in)"]:
            with self.subTest(soname=soname):
                self.assertIn(soname, parts, "linked, but no notice names it")
                title, licence, notice = parts[soname]
                self.assertTrue(licence, title)
                self.assertRegex(notice, r"(?i)copyright", title)

    def test_machine_readable_licences_are_named(self):
        with open(os.path.join(BUILD, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8") as stream:
            parts = sections(stream.read())
        for soname, licence in [("libsodium.so.23", "ISC"), ("libbrotlidec.so.1", "MIT"),
                                ("libcurl.so.4", "curl")]:
            with self.subTest(soname=soname):
                self.assertIn(licence, parts[soname][1])


class MissingNotice(unittest.TestCase):
    """Programs linked in a scratch folder, against libraries no Debian package installed."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="orlune-notices-")
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def compile(self, *args):
        subprocess.run(["cc", *args], cwd=self.dir, check=True, capture_output=True)

    def program(self, link_stray_library):
        with open(os.path.join(self.dir, "stray.c"), "w") as stream:
            stream.write("int stray(void) { return 7; }\n")
        with open(os.path.join(self.dir, "main.c"), "w") as stream:
            stream.write("int stray(void);\nint main(void) { return stray(); }\n")
        if link_stray_library:
            self.compile("-shared", "-fPIC", "-o", "libstray.so", "stray.c")
            self.compile("-o", "program", "main.c", "-L.", "-lstray", f"-Wl,-rpath,{self.dir}",
                         "-Wl,-Map=program.map")
        else:
            self.compile("-c", "stray.c")
            subprocess.run(["ar", "rcs", "libstray.a", "stray.o"], cwd=self.dir, check=True)
            self.compile("-o", "program", "main.c", f"{self.dir}/libstray.a",
                         "-Wl,-Map=program.map")
        return os.path.join(self.dir, "program"), os.path.join(self.dir, "program.map")

    def test_a_shared_library_without_a_package_stops_the_generator(self):
        program, link_map = self.program(link_stray_library=True)
        workdir = os.path.join(self.dir, "out")
        os.mkdir(workdir)
        result, output = generate(workdir, program, link_map)
        self.assertEqual(result.returncode, 1)
        self.assertIn("libstray.so", result.stderr)
        self.assertIn("no Debian package owns it", result.stderr)
        self.assertFalse(os.path.exists(output))

    def test_a_static_archive_without_a_package_stops_the_generator(self):
        program, link_map = self.program(link_stray_library=False)
        workdir = os.path.join(self.dir, "out")
        os.mkdir(workdir)
        result, output = generate(workdir, program, link_map)
        self.assertEqual(result.returncode, 1)
        self.assertIn("libstray.a", result.stderr)
        self.assertFalse(os.path.exists(output))

    def test_the_programs_own_archives_need_no_notice(self):
        program, link_map = self.program(link_stray_library=False)
        # The same link, with the archive inside the build folder: the program's own code.
        result, output = generate(self.dir, program, link_map)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output, encoding="utf-8") as stream:
            parts = sections(stream.read())
        self.assertNotIn("libstray.a", parts)
        self.assertIn("libc.so.6", parts)

    def test_a_missing_header_or_shipped_file_is_named(self):
        program, link_map = self.program(link_stray_library=False)
        for extra, named in [
                (["--header", "/usr/include/no-such-library/header.h"], "header.h"),
                (["--file-notice", f"Loader|1.0|{self.dir}/Loader.dll|{self.dir}/LICENSE.txt"],
                 "Loader.dll")]:
            with self.subTest(named=named):
                result, _ = generate(self.dir, program, link_map, extra)
                self.assertEqual(result.returncode, 1)
                self.assertIn(named, result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
