#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A Windows release as users receive it: Authenticode-signed, and naming its version and
publisher wherever Windows shows them.

The release command (through make_release.py) packages the stand-in build of the program
(ORLUNE_STANDIN_UPDATES: the project's version ORLUNE_VERSION, the program's own resources, the
test release key of ORLUNE_UPDATE_PKI, with which the release is made) and signs
with the test code-signing certificate of ORLUNE_CODESIGN_PKI (tests/support/make_codesign_pki.sh:
PKCS#12, its password in a file), every signature time-stamped by a loopback time-stamp server
(tests/support/timestamp_server.py, the test CA's time-stamp certificate). Under Wine the NSIS installer and the MSI are installed
silently and removed again; the files the installers wrote are kept for the checks:

- every Windows file verifies with `osslsigncode verify -CAfile` against the test CA (the
  installer, the MSI, orlune.exe as packed in each, orlune.exe and the uninstaller taken out of
  the installed folder) and not against another CA; a file changed after signing fails;
- the installer's, the uninstaller's and the program's version resources, both Uninstall entries
  (publisher, version, size, icon) and the MSI's summary information carry the project's version,
  ORLUNE_PRODUCT_NAME and ORLUNE_PUBLISHER;
- the time stamps keep the signatures valid past the certificate's end, when a signature
  without one no longer verifies.

Needs WINEPREFIX set up by scripts/windows/test."""
import os
import re
import shutil
import ssl
import subprocess
import sys
import unittest

import installers
import make_release

PROGRAM = os.environ.get("ORLUNE_STANDIN_UPDATES", "")
UPDATE_PKI = os.environ.get("ORLUNE_UPDATE_PKI", "")
VERSION = os.environ.get("ORLUNE_VERSION", "")
PRODUCT = os.environ.get("ORLUNE_PRODUCT_NAME", "")
PUBLISHER = os.environ.get("ORLUNE_PUBLISHER", "")
PKI = os.environ.get("ORLUNE_CODESIGN_PKI", "")
WORK = os.environ.get("ORLUNE_E2E_WORK", "/tmp/orlune-windows-signed-release")
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SIGNER = os.path.join(SOURCE, "packaging", "windows", "authenticode-sign")
TIMESTAMP_SERVER = os.path.join(SOURCE, "tests", "support", "timestamp_server.py")
MACHINE_UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
INSTALLER_PRODUCTS = "HKCU\\Software\\Microsoft\\Installer\\Products"


def verify(path, ca, at=None):
    """osslsigncode's check against the CA `ca` (signer and time stamp), as of now or of the
    Unix time `at`."""
    when = ["-time", str(at)] if at else []
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, *when, "-in", path],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout + result.stderr


def version_strings(path):
    """The version resource of a PE file: its string table and VS_FIXEDFILEINFO's product version."""
    import pefile
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms, ls = fixed.ProductVersionMS, fixed.ProductVersionLS
    icons = [entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries
             if entry.id == pefile.RESOURCE_TYPE["RT_GROUP_ICON"]]
    pe.close()
    return strings, "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), bool(icons)


def changed_copy(path, offset, folder):
    """A copy of `path` with the byte at `offset` inverted."""
    copy = os.path.join(folder, "changed-" + os.path.basename(path))
    shutil.copyfile(path, copy)
    with open(copy, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ 0xFF]))
    return copy


def offset_of(path, marker):
    with open(path, "rb") as f:
        at = f.read().find(marker)
    if at < 0:
        raise AssertionError("%s holds no %r" % (path, marker))
    return at


def found_in(folder, name):
    """The one file called `name` below `folder` (msiextract writes the MSI's folder tree)."""
    found = [os.path.join(top, name) for top, _, files in os.walk(folder) if name in files]
    if len(found) != 1:
        raise AssertionError("%d files %s below %s" % (len(found), name, folder))
    return found[0]


def kib(paths):
    return (sum(os.path.getsize(p) for p in paths) + 1023) // 1024


def machine_uninstall_entry(name):
    """Wine's msiexec writes an MSI's Uninstall entry under HKLM, keyed by the product code."""
    result = installers.wine("reg", "query", MACHINE_UNINSTALL)
    for key in result.stdout.decode("utf-8", "replace").replace("\r", "").splitlines():
        if key.strip().startswith("HKEY_"):
            values = installers.reg_values(key.strip())
            if values and values.get("DisplayName") == ("REG_SZ", name) and "WindowsInstaller" in values:
                return values
    return None


def product_icon(name):
    """The icon file that Windows Installer registered for the product named `name`."""
    result = installers.wine("reg", "query", INSTALLER_PRODUCTS, "/s")
    text = result.stdout.decode("utf-8", "replace").replace("\r", "")
    for block in text.split("\n\n"):
        if re.search(r"^\s*ProductName\s+REG_SZ\s+%s$" % re.escape(name), block, re.M):
            found = re.search(r"^\s*ProductIcon\s+REG_SZ\s+(.+)$", block, re.M)
            return found.group(1) if found else None
    return None


def unix_path(windows):
    drive, rest = windows[0].lower(), windows[2:].replace("\\", "/")
    if drive == "z":
        return rest
    return os.path.join(installers.PREFIX, "drive_" + drive) + rest


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (PROGRAM and UPDATE_PKI and VERSION and PRODUCT and PUBLISHER and PKI and installers.PREFIX):
            raise unittest.SkipTest("needs ORLUNE_STANDIN_UPDATES, ORLUNE_UPDATE_PKI, ORLUNE_VERSION, ORLUNE_PRODUCT_NAME, ORLUNE_PUBLISHER, "
                                    "ORLUNE_CODESIGN_PKI and a WINEPREFIX (scripts/windows/test)")
        tools = ("makensis", "wixl", "minisign", "osslsigncode", "msiinfo", "msiextract", "7z")
        if not all(shutil.which(tool) for tool in tools):
            raise unittest.SkipTest("needs " + ", ".join(tools))
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.ca = os.path.join(PKI, "ca.pem")
        key = os.path.join(UPDATE_PKI, "release.key")
        os.makedirs(os.path.join(WORK, "program"))
        shutil.copyfile(PROGRAM, os.path.join(WORK, "program", "orlune.exe"))
        cls.release = os.path.join(WORK, "release")
        os.makedirs(cls.release)
        cls.stamps = os.path.join(WORK, "timestamps")
        server = subprocess.Popen([sys.executable, TIMESTAMP_SERVER, PKI, os.path.join(WORK, "tsa")],
                                  stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, ORLUNE_TIMESTAMP_COUNT=cls.stamps))
        try:
            port = server.stdout.readline().split()[0]
            make_release.make_release(key, "https://127.0.0.1:9/desktop", cls.release, VERSION,
                                      os.path.join(WORK, "program", "orlune.exe"), codesign=PKI,
                                      timestamp_url="http://127.0.0.1:%s/" % port)
        finally:
            server.terminate()
            server.wait()
            server.stdout.close()
        cls.setup_exe = os.path.join(cls.release, "orlune_%s_x64-setup.exe" % VERSION)
        cls.msi = os.path.join(cls.release, "orlune_%s_x64_en-US.msi" % VERSION)
        cls.machine_msi = os.path.join(cls.release, "orlune_%s_x64_machine_en-US.msi" % VERSION)

        # As packed: 7-Zip reads the NSIS installer's payload, msiextract the MSI's cabinet.
        cls.nsis_payload = os.path.join(WORK, "nsis-payload")
        subprocess.run(["7z", "x", "-y", "-o" + cls.nsis_payload, cls.setup_exe], check=True,
                       stdout=subprocess.DEVNULL)
        cls.msi_payload = os.path.join(WORK, "msi-payload")
        os.makedirs(cls.msi_payload)
        subprocess.run(["msiextract", "-C", cls.msi_payload, cls.msi], check=True, stdout=subprocess.DEVNULL)

        wine = installers.wine
        if wine("reg", "add", installers.WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f").returncode != 0:
            raise AssertionError("could not register the WebView2 Runtime")
        try:
            # The NSIS installer, silently; what it wrote is kept, then it is uninstalled.
            result = wine(cls.setup_exe, "/S")
            if result.returncode != 0:
                raise AssertionError("the signed installer failed: " + installers.read_log())
            cls.nsis_installed = os.path.join(WORK, "nsis-installed")
            shutil.copytree(installers.INSTALL_DIR, cls.nsis_installed)
            cls.nsis_entry = installers.reg_values(installers.UNINSTALL_KEY)
            uninstaller = os.path.join(installers.INSTALL_DIR, "uninstall.exe")
            if wine(uninstaller, "/S").returncode != 0:
                raise AssertionError("the signed uninstaller failed")
            installers.wait_until(lambda: not os.path.exists(uninstaller), "the uninstaller")

            # The MSI, the same way.
            package = installers.windows_path(cls.msi)
            if wine("msiexec", "/i", package, "/qn").returncode != 0:
                raise AssertionError("the signed MSI did not install")
            cls.msi_installed = os.path.join(WORK, "msi-installed")
            shutil.copytree(installers.INSTALL_DIR, cls.msi_installed)
            cls.msi_entry = machine_uninstall_entry(PRODUCT)
            icon = product_icon(PRODUCT)
            cls.msi_icon = None
            if icon and os.path.exists(unix_path(icon)):
                with open(unix_path(icon), "rb") as f:
                    cls.msi_icon = f.read()
            if wine("msiexec", "/x", package, "/qn").returncode != 0:
                raise AssertionError("the signed MSI was not removed")
        finally:
            uninstaller = os.path.join(installers.INSTALL_DIR, "uninstall.exe")
            if os.path.exists(uninstaller):
                wine(uninstaller, "/S")
                installers.wait_until(lambda: not os.path.exists(uninstaller), "the uninstaller")
            wine("msiexec", "/x", installers.windows_path(cls.msi), "/qn")
            wine("reg", "delete", installers.WEBVIEW2_KEY, "/f")

    def signed_files(self):
        return {
            "installer": self.setup_exe,
            "msi": self.msi,
            "per-machine msi": self.machine_msi,
            "orlune.exe in the installer": os.path.join(self.nsis_payload, "orlune.exe"),
            "orlune.exe in the msi": found_in(self.msi_payload, "orlune.exe"),
            "installed orlune.exe": os.path.join(self.nsis_installed, "orlune.exe"),
            "installed uninstall.exe": os.path.join(self.nsis_installed, "uninstall.exe"),
            "orlune.exe the msi installed": os.path.join(self.msi_installed, "orlune.exe"),
        }

    def test_every_windows_file_verifies_with_the_test_ca_and_with_no_other(self):
        for what, path in self.signed_files().items():
            with self.subTest(file=what):
                status, report = verify(path, self.ca)
                self.assertEqual(status, 0, report)
                self.assertIn("Signature verification: ok", report)
                self.assertRegex(report, r"Message digest algorithm\s*: SHA256")
                self.assertRegex(report, r"Subject: /CN=orlune/O=orlune\n")
                status, report = verify(path, os.path.join(PKI, "other-ca.pem"))
                self.assertNotEqual(status, 0, report)
        # What was installed is what was packed, and the uninstaller is a program of its own.
        with open(os.path.join(self.nsis_installed, "orlune.exe"), "rb") as f, \
                open(os.path.join(self.nsis_payload, "orlune.exe"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertGreater(os.path.getsize(os.path.join(self.nsis_installed, "uninstall.exe")), 10000)

    def test_the_time_stamps_keep_the_signatures_valid_after_the_certificate_has_expired(self):
        with open(self.stamps) as f:  # the program, the uninstaller, the installer, the two MSIs
            self.assertEqual(len(f.read().splitlines()), 5)
        end_date = subprocess.run(["openssl", "x509", "-noout", "-enddate", "-in", os.path.join(PKI, "codesign.pem")],
                                  capture_output=True, text=True, check=True).stdout.strip()
        end = ssl.cert_time_to_seconds(end_date.removeprefix("notAfter="))
        later = int(end) + 86400
        for what, path in self.signed_files().items():
            with self.subTest(file=what):
                status, report = verify(path, self.ca, at=later)
                self.assertEqual(status, 0, report)
                self.assertIn("Timestamp Server Signature verification: ok", report)
        # The same program signed without a time stamp verifies today, and not after the end.
        unstamped = os.path.join(WORK, "unstamped.exe")
        shutil.copyfile(os.path.join(WORK, "program", "orlune.exe"), unstamped)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORLUNE_AUTHENTICODE_")}
        env.update(ORLUNE_AUTHENTICODE_CERT=os.path.join(PKI, "codesign.p12"),
                   ORLUNE_AUTHENTICODE_PASSWORD_FILE=os.path.join(PKI, "codesign.password"))
        subprocess.run([SIGNER, unstamped], check=True, env=env)
        self.assertEqual(verify(unstamped, self.ca)[0], 0)
        status, report = verify(unstamped, self.ca, at=later)
        self.assertNotEqual(status, 0, report)
        self.assertIn("certificate has expired", report)

    def test_the_minisign_signatures_cover_the_files_as_signed(self):
        for path in (self.setup_exe, self.msi):
            with self.subTest(file=os.path.basename(path)):
                result = subprocess.run(["minisign", "-V", "-p", os.path.join(UPDATE_PKI, "release.pub"), "-m", path],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_file_changed_after_signing_fails_the_check(self):
        files = self.signed_files()
        cases = [  # (file, a byte inside what the signature covers)
            ("installer", offset_of(files["installer"], b"DOS mode")),
            ("installed orlune.exe", offset_of(files["installed orlune.exe"], b"DOS mode")),
            ("installed uninstall.exe", offset_of(files["installed uninstall.exe"], b"DOS mode")),
            # Inside the MSI's cabinet, past its header: the program's packed bytes.
            ("msi", offset_of(files["msi"], b"MSCF") + 4096),
        ]
        folder = os.path.join(WORK, "changed")
        os.makedirs(folder, exist_ok=True)
        for what, offset in cases:
            with self.subTest(file=what):
                status, report = verify(changed_copy(files[what], offset, folder), self.ca)
                self.assertNotEqual(status, 0, report)
                self.assertIn("MISMATCH", report)

    def test_the_version_resources_carry_the_version_product_and_publisher(self):
        for what, path in (("installer", self.setup_exe),
                           ("uninstaller", os.path.join(self.nsis_installed, "uninstall.exe")),
                           ("program", os.path.join(self.nsis_installed, "orlune.exe"))):
            with self.subTest(file=what):
                strings, fixed, has_icon = version_strings(path)
                self.assertEqual(fixed, VERSION + ".0")
                for name, expected in (("ProductName", PRODUCT), ("CompanyName", PUBLISHER),
                                       ("ProductVersion", VERSION), ("FileVersion", VERSION)):
                    self.assertEqual(strings.get(name), expected, name)
                self.assertTrue(has_icon, "no icon")
        strings, _, _ = version_strings(self.setup_exe)
        self.assertEqual(strings["FileDescription"], "%s %s setup" % (PRODUCT, VERSION))

    def test_the_uninstall_entries_name_publisher_version_size_and_icon(self):
        location = "C:\\users\\%s\\AppData\\Local\\Programs\\orlune" % (os.environ.get("USER") or "root")
        entry = self.nsis_entry
        self.assertIsNotNone(entry, "no Uninstall entry of the NSIS install")
        for name, expected in (("DisplayName", PRODUCT), ("Publisher", PUBLISHER), ("DisplayVersion", VERSION),
                               ("DisplayIcon", location + "\\orlune.exe,0")):
            self.assertEqual(entry.get(name), ("REG_SZ", expected), name)
        # The size of what it installed, in KiB (rounded per file at most).
        installed = [os.path.join(self.nsis_installed, n) for n in os.listdir(self.nsis_installed)]
        size = int(entry["EstimatedSize"][1], 16)
        self.assertGreaterEqual(size, kib(installed) - len(installed))
        self.assertLessEqual(size, kib(installed) + len(installed))

        entry = self.msi_entry
        self.assertIsNotNone(entry, "no Uninstall entry of the MSI install")
        for name, expected in (("DisplayName", PRODUCT), ("Publisher", PUBLISHER), ("DisplayVersion", VERSION),
                               ("Comments", "%s %s" % (PRODUCT, VERSION))):
            self.assertEqual(entry.get(name), ("REG_SZ", expected), name)
        installed = [os.path.join(self.msi_installed, n) for n in os.listdir(self.msi_installed)]
        self.assertEqual(entry.get("Size"), ("REG_SZ", str(kib(installed))))
        with open(os.path.join(SOURCE, "resources", "orlune.ico"), "rb") as f:
            self.assertEqual(self.msi_icon, f.read(), "the MSI's product icon is not the program's icon")

    def test_the_msi_summary_information_names_product_version_and_publisher(self):
        result = subprocess.run(["msiinfo", "suminfo", self.msi], capture_output=True, text=True, check=True)
        summary = dict(line.split(": ", 1) for line in result.stdout.splitlines() if ": " in line)
        self.assertEqual(summary["Subject"], "%s %s" % (PRODUCT, VERSION))
        self.assertEqual(summary["Author"], PUBLISHER)
        self.assertEqual(summary["Comments"], "Installs %s %s, published by %s." % (PRODUCT, VERSION, PUBLISHER))
        self.assertIn(PRODUCT, summary["Keywords"].split(","))
        result = subprocess.run(["msiinfo", "export", self.msi, "Property"], capture_output=True, text=True,
                                check=True)
        properties = dict(line.split("\t", 1) for line in result.stdout.splitlines() if "\t" in line)
        for name, expected in (("ProductName", PRODUCT), ("Manufacturer", PUBLISHER), ("ProductVersion", VERSION)):
            self.assertEqual(properties.get(name), expected, name)


if __name__ == "__main__":
    unittest.main()
