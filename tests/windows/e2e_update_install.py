#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The updater meets the real installer, under Wine.

Release 1.0.1 is the stand-in build orlune_standin_updates (ORLUNE_STANDIN_UPDATES: update
endpoint https://127.0.0.3:PORT/desktop/latest.json, the test release key), installed with its
NSIS installer. Release 1.0.2 is made by make_release.py (the installers, minisign signatures,
latest.json) around argv_echo_102.exe, a stand-in program with version resource 1.0.2 that
writes the command line it was started with to ORLUNE_ARGV_ECHO_FILE. A loopback HTTPS server
(tests/support/update_server.py, the certificate of ORLUNE_UPDATE_PKI) serves that release.

The installed 1.0.1 program, started with an orlune: link, is asked to check for updates as a
page asks; it downloads, verifies and starts the installer with the updater's arguments
(/P /R /UPDATE /ARGS ...) and exits 0; the installer replaces the program and starts it again
with the link. Release 1.0.2 is Authenticode-signed as a real one is, with the test code-signing
certificate of ORLUNE_CODESIGN_PKI (when given; its PEM certificate and key): the program and the uninstaller the update wrote
verify against its CA.

The web view's data folder (the stand-in reports the folder the runtime would be given) lies in
the user's local application-data folder, outside the install folder: a file left there, as the
runtime leaves the login's cookies and storage, is still there after the update and after the
silent uninstall, which takes the program's files only.

Wine's WinHTTP checks certificates against the prefix's root store: the test CA is added there
(HKLM\\Software\\Microsoft\\SystemCertificates\\Root) for the run, and the server certificate
names its address as a DNS name too (Wine matches host names against DNS entries only).

Needs WINEPREFIX set up by scripts/windows/test (null graphics driver, wineserver running)."""
import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest

import e2e_standin as standin
import installers
import make_release

PROGRAM = os.environ.get("ORLUNE_STANDIN_UPDATES", "")
NEWER = os.environ.get("ORLUNE_ARGV_ECHO_102", "")
PKI = os.environ.get("ORLUNE_UPDATE_PKI", "")
CODESIGN = os.environ.get("ORLUNE_CODESIGN_PKI", "") or None
PORT = int(os.environ.get("ORLUNE_E2E_UPDATE_PORT", "28651"))
WORK = os.environ.get("ORLUNE_E2E_WORK", "/tmp/orlune-windows-update-install")
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
ROOT_STORE = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates"


def trust_ca(pem_path):
    """Adds the CA to the prefix's machine root store; returns its registry key."""
    with open(pem_path) as f:
        der = base64.b64decode("".join(line for line in f.read().splitlines() if line and not line.startswith("-----")))
    key = "%s\\%s" % (ROOT_STORE, hashlib.sha1(der).hexdigest().upper())
    # A serialized certificate: property 32 (the encoded certificate), encoding 1, length, bytes.
    blob = struct.pack("<III", 32, 1, len(der)) + der
    result = installers.wine("reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f")
    if result.returncode != 0:
        raise AssertionError("could not add the test CA: " + result.stdout.decode("utf-8", "replace"))
    return key


def version_resource(path):
    import pefile
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms, ls = fixed.FileVersionMS, fixed.FileVersionLS
    pe.close()
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


class UpdateMeetsInstaller(unittest.TestCase):
    def setUp(self):
        if not (PROGRAM and NEWER and PKI and installers.PREFIX):
            self.skipTest("needs ORLUNE_STANDIN_UPDATES, ORLUNE_ARGV_ECHO_102, ORLUNE_UPDATE_PKI and a "
                          "WINEPREFIX (scripts/windows/test)")
        if not all(shutil.which(tool) for tool in ("makensis", "wixl", "minisign")):
            self.skipTest("needs makensis (nsis), wixl and minisign")
        self.program = None
        self.server = None
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        if os.path.exists(installers.INSTALL_LOG):
            os.remove(installers.INSTALL_LOG)
        self.addCleanup(self.clean_up)
        self.assertEqual(installers.wine("reg", "add", installers.WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91",
                                         "/f").returncode, 0)
        trust_ca(os.path.join(PKI, "ca.pem"))

    def clean_up(self):
        if self.program:
            self.program.stop()
        if self.server:
            self.server.terminate()
            self.server.wait()
            self.server.stdout.close()
        uninstaller = os.path.join(installers.INSTALL_DIR, "uninstall.exe")
        if os.path.exists(uninstaller):
            installers.wine(uninstaller, "/S")
            installers.wait_until(lambda: not os.path.exists(uninstaller), "the uninstaller")
        # The CA stays trusted for the rest of the run (with_contract_servers.trust says why).
        installers.wine("reg", "delete", installers.WEBVIEW2_KEY, "/f")

    def make_releases(self):
        """Installs 1.0.1 and serves 1.0.2; returns the server's folder."""
        older = os.path.join(WORK, "1.0.1")
        os.makedirs(older)
        shutil.copyfile(PROGRAM, os.path.join(older, "orlune.exe"))
        subprocess.run([installers.MAKE or make_release.MAKE_INSTALLERS, "--exe", os.path.join(older, "orlune.exe"),
                        "--version", "1.0.1", "--out", older], check=True, stdout=subprocess.DEVNULL)
        result = installers.wine(os.path.join(older, "orlune_1.0.1_x64-setup.exe"), "/S")
        self.assertEqual(result.returncode, 0, installers.read_log())

        newer = os.path.join(WORK, "1.0.2")
        os.makedirs(newer)
        shutil.copyfile(NEWER, os.path.join(newer, "orlune.exe"))
        base = "https://127.0.0.3:%d/desktop" % PORT
        release = os.path.join(WORK, "release")
        os.makedirs(release)
        make_release.make_release(os.path.join(PKI, "release.key"), base, release, "1.0.2",
                                  os.path.join(newer, "orlune.exe"), codesign=CODESIGN, pem=True)

        served = os.path.join(WORK, "server")
        os.makedirs(served)
        routes = {"/desktop/" + name: {"body_file": os.path.join(release, name)}
                  for name in ("latest.json", "orlune_1.0.2_x64-setup.exe", "orlune_1.0.2_x64_en-US.msi")}
        with open(os.path.join(served, "routes.json"), "w") as f:
            json.dump(routes, f)
        self.server = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "update_server.py"), served,
                                        os.path.join(PKI, "server.pem"), os.path.join(PKI, "server.key"),
                                        "127.0.0.3", str(PORT)], stdout=subprocess.PIPE, text=True)
        self.assertTrue(self.server.stdout.readline().strip(), "the update server did not start")
        return served

    def test_a_check_installs_the_signed_release_and_the_installer_starts_the_new_program(self):
        served = self.make_releases()
        installed = os.path.join(installers.INSTALL_DIR, "orlune.exe")
        self.assertEqual(version_resource(installed), "1.0.1.0")
        echo = os.path.join(WORK, "started.json")

        self.program = standin.Program("update_install", program=installed, args=["orlune://clients/7"],
                                       env={"ORLUNE_ARGV_ECHO_FILE": standin.windows_path(echo)})
        _, line = self.program.wait_for(r"^standin data-folder main ")
        data_folder = line.split(" ", 3)[3]
        self.assertEqual(data_folder, "C:\\users\\%s\\AppData\\Local\\%s\\webview"
                         % (os.environ.get("USER") or "root", standin.IDENTIFIER))
        # A file of the runtime's in that folder, as the login's cookies would be.
        kept = os.path.join(installers.PREFIX, "drive_c", *data_folder[3:].split("\\"), "Cookies")
        self.assertFalse(os.path.realpath(kept).startswith(os.path.realpath(installers.INSTALL_DIR) + os.sep))
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        with open(kept, "wb") as f:
            f.write(b"the login of 1.0.1")
        self.addCleanup(os.remove, kept)
        # Nothing answers on the web application's address: the offline screen.
        self.program.wait_for(r"^standin page main finished %s/offline.html$" % standin.LOCAL)
        answer = self.program.invoke("main", standin.LOCAL + "/offline.html", 1, "check_for_updates")
        self.assertEqual(answer, {"id": 1, "ok": None})
        self.program.wait_for(r"Update 1\.0\.2 available; downloading")
        self.program.wait_for(r"Update downloaded; installing")
        self.assertEqual(self.program.wait_exit(), 0)

        # The installer waited for the program to end, replaced it and started the new one with
        # the old one's arguments.
        installers.wait_until(lambda: os.path.exists(echo), "the new program started by the installer")
        with open(echo, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["argv"], ["orlune://clients/7"])
        self.assertEqual(version_resource(installed), "1.0.2.0")
        self.assertEqual(installers.reg_values(installers.UNINSTALL_KEY)["DisplayVersion"], ("REG_SZ", "1.0.2"))
        log = installers.read_log()
        self.assertRegex(log, r"orlune 1\.0\.2 installer: switches \[ /P /R /UPDATE +\] arguments \[\"orlune://clients/7\"\]")
        self.assertIn('starting C:\\users\\%s\\AppData\\Local\\Programs\\orlune\\orlune.exe "orlune://clients/7"'
                      % (os.environ.get("USER") or "root"), log)

        with open(os.path.join(served, "requests.jsonl")) as f:
            paths = [json.loads(line)["path"] for line in f if line.strip()]
        self.assertEqual(paths, ["/desktop/latest.json", "/desktop/orlune_1.0.2_x64-setup.exe"])

        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"the login of 1.0.1", "the update left the web view's data alone")
        if CODESIGN:
            # What the signed release's installer wrote carries the release's signatures.
            for name in ("orlune.exe", "uninstall.exe"):
                result = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(CODESIGN, "ca.pem"),
                                         "-in", os.path.join(installers.INSTALL_DIR, name)],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, name + ": " + result.stdout + result.stderr)

        # The silent uninstall takes the program's files (it copies itself away and returns at
        # once: wait for its work) and leaves the user's data.
        self.assertEqual(installers.wine(os.path.join(installers.INSTALL_DIR, "uninstall.exe"), "/S").returncode, 0)
        installers.wait_until(lambda: not os.path.exists(installers.INSTALL_DIR), "the install folder removed")
        installers.wait_until(lambda: installers.reg_values(installers.UNINSTALL_KEY) is None,
                              "the Uninstall key removed")
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"the login of 1.0.1", "the uninstall left the web view's data alone")


if __name__ == "__main__":
    unittest.main()
