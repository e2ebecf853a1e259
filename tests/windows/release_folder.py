#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A Windows release folder made by the release command (through make_release.py: the installers,
their signatures, latest.json) checked as its users check it: every signature with minisign -V and
with the updater's own verifier under Wine (verify_package.exe), the manifest in the per-platform
shape the updater reads. The packaged program is argv_echo.exe (ORLUNE_ARGV_ECHO); the key is made
here.

Needs WINEPREFIX set up by scripts/windows/test."""
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import unittest

import make_release

ECHO = os.environ.get("ORLUNE_ARGV_ECHO", "")
VERIFY = os.environ.get("ORLUNE_VERIFY_PACKAGE", "")
WORK = os.environ.get("ORLUNE_E2E_WORK", "/tmp/orlune-windows-release")
PREFIX = os.environ.get("WINEPREFIX", "")
WINE = "/usr/lib/wine/wine64"
BASE_URL = "https://127.0.0.1:9/desktop/1.0.2"
NAMES = {"windows-x86_64-nsis": "orlune_1.0.2_x64-setup.exe",
         "windows-x86_64-msi": "orlune_1.0.2_x64_en-US.msi"}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class ReleaseFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (ECHO and VERIFY and PREFIX):
            raise unittest.SkipTest("needs ORLUNE_ARGV_ECHO, ORLUNE_VERIFY_PACKAGE and a WINEPREFIX "
                                    "(scripts/windows/test)")
        if not all(shutil.which(tool) for tool in ("makensis", "wixl", "minisign")):
            raise unittest.SkipTest("needs makensis (nsis), wixl and minisign")
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.keys = {}
        for name in ("release", "other"):
            subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(WORK, name + ".pub"),
                            "-s", os.path.join(WORK, name + ".key")], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            with open(os.path.join(WORK, name + ".pub"), "rb") as f:
                cls.keys[name] = base64.b64encode(f.read()).decode("ascii")
        cls.out = os.path.join(WORK, "release")
        os.makedirs(cls.out)
        program = os.path.join(WORK, "orlune.exe")
        shutil.copyfile(ECHO, program)
        cls.log = os.path.join(WORK, "release.log")
        make_release.make_release(os.path.join(WORK, "release.key"), BASE_URL, cls.out, "1.0.2", program,
                                  log=cls.log)
        with open(os.path.join(cls.out, "latest.json"), encoding="utf-8") as f:
            cls.manifest = json.load(f)

    def verify(self, path, key, signature):
        result = subprocess.run([WINE, VERIFY, windows_path(path), key, signature], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                                env=dict(os.environ, WINEDEBUG="-all"))
        return result.returncode, result.stdout.decode("utf-8", "replace").strip()

    def test_the_manifest_names_every_windows_package_under_the_base_address(self):
        self.assertEqual(self.manifest["version"], "1.0.2")
        self.assertTrue(self.manifest["notes"])
        datetime.datetime.fromisoformat(self.manifest["pub_date"].replace("Z", "+00:00"))
        platforms = self.manifest["platforms"]
        self.assertEqual(sorted(platforms), ["windows-x86_64", "windows-x86_64-msi", "windows-x86_64-nsis"])
        self.assertEqual(platforms["windows-x86_64"], platforms["windows-x86_64-nsis"])
        for platform, name in NAMES.items():
            self.assertEqual(platforms[platform]["url"], BASE_URL + "/" + name)
            self.assertTrue(os.path.exists(os.path.join(self.out, name)))

    def test_every_signature_verifies_with_minisign_prehashed_naming_file_and_version(self):
        for platform, name in NAMES.items():
            path = os.path.join(self.out, name)
            signature = base64.b64decode(self.manifest["platforms"][platform]["signature"]).decode("utf-8")
            self.assertEqual(base64.b64decode(signature.splitlines()[1])[:2], b"ED", name)  # prehashed
            with open(path + ".checked.sig", "w", encoding="utf-8") as f:
                f.write(signature)
            result = subprocess.run(["minisign", "-V", "-p", os.path.join(WORK, "release.pub"), "-m", path,
                                     "-x", path + ".checked.sig"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertRegex(result.stdout, r"Trusted comment: (.*\t)?file:%s\tversion:1\.0\.2(\t|\n)" % re.escape(name))

    def test_the_per_machine_msi_is_published_signed_and_no_update(self):
        name = "orlune_1.0.2_x64_machine_en-US.msi"
        path = os.path.join(self.out, name)
        result = subprocess.run(["minisign", "-V", "-p", os.path.join(WORK, "release.pub"), "-m", path],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout, r"Trusted comment: (.*\t)?file:%s\tversion:1\.0\.2(\t|\n)" % re.escape(name))
        self.assertNotIn(name, json.dumps(self.manifest))

    def test_the_nsis_installer_carries_the_release_version_in_its_version_resource(self):
        import pefile
        pe = pefile.PE(os.path.join(self.out, NAMES["windows-x86_64-nsis"]), fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (1 << 16, 2 << 16))  # 1.0.2.0
        strings = {}
        for info in pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings.update(table.entries)
        pe.close()
        for name, value in ((b"ProductName", b"orlune"), (b"CompanyName", b"orlune"),
                            (b"ProductVersion", b"1.0.2"), (b"FileVersion", b"1.0.2")):
            self.assertEqual(strings.get(name), value, name)

    def test_every_signature_verifies_with_the_updaters_own_check(self):
        for platform, name in NAMES.items():
            path = os.path.join(self.out, name)
            signature = self.manifest["platforms"][platform]["signature"]
            self.assertEqual(self.verify(path, self.keys["release"], signature), (0, "verified"), name)
            # The same signature against another key, and against changed bytes.
            status, message = self.verify(path, self.keys["other"], signature)
            self.assertEqual(status, 1)
            self.assertIn("The signature was created with a different key than the one provided", message)
            changed = os.path.join(WORK, "changed-" + name)
            with open(path, "rb") as f:
                data = bytearray(f.read())
            data[len(data) // 2] ^= 1
            with open(changed, "wb") as f:
                f.write(data)
            status, message = self.verify(changed, self.keys["release"], signature)
            self.assertEqual(status, 1)
            self.assertIn("The signature verification failed", message)

    def test_without_a_certificate_the_release_says_in_one_line_that_the_windows_files_are_unsigned(self):
        with open(self.log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual([line for line in lines if "files are unsigned" in line],
                         ["no --authenticode-cert: the Windows files are unsigned "
                          "(Windows will name no publisher and warn before they run)"])
        if shutil.which("osslsigncode"):
            for name in NAMES.values():
                result = subprocess.run(["osslsigncode", "verify", "-in", os.path.join(self.out, name)],
                                        capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0, name)
                self.assertRegex(result.stdout + result.stderr, r"No signature found|MSI file has no signature", name)


if __name__ == "__main__":
    unittest.main()
