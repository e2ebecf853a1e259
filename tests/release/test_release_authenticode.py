#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Authenticode signatures of the release that make_release.sh makes (signed with the test
code-signing certificate of ORLUNE_CODESIGN_PKI, a PKCS#12 file whose password is given in a
file): the installer, the MSI, and orlune.exe and the uninstaller as the installer carries them
verify against the test CA (`osslsigncode verify -CAfile`) with SHA-256 digests;
WebView2Loader.dll keeps Microsoft's own signature; the certificate's password was on no command
line of the traced run. The same checks of the files an installer writes under Wine, and of a
file changed after signing, are tests/windows/signed_release.py."""
import os
import re
import subprocess
import tempfile
import unittest

WORK = os.environ['ORLUNE_RELEASE_WORK']
PKI = os.environ.get('ORLUNE_CODESIGN_PKI', '')
OUT = os.path.join(WORK, 'out')
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINDOWS = os.access(os.path.join(SOURCE, 'packaging', 'windows', 'make-installers'), os.X_OK)
NSIS = os.path.join(OUT, 'orlune_1.0.2_x64-setup.exe')
MSI = os.path.join(OUT, 'orlune_1.0.2_x64_en-US.msi')
MACHINE_MSI = os.path.join(OUT, 'orlune_1.0.2_x64_machine_en-US.msi')
SIGNER = os.path.join(SOURCE, 'packaging', 'windows', 'authenticode-sign')


def verify(path):
    run = subprocess.run(['osslsigncode', 'verify', '-CAfile', os.path.join(PKI, 'ca.pem'), '-in', path],
                         capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return run.returncode, run.stdout + run.stderr


@unittest.skipUnless(WINDOWS and PKI, 'no Windows installers in this tree, or no test code-signing CA')
class ReleaseAuthenticode(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.payload = cls.folder.name
        run = subprocess.run(['7z', 'x', '-y', '-o' + cls.payload, NSIS], capture_output=True, text=True)
        if run.returncode != 0:
            raise AssertionError(run.stdout + run.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_every_windows_file_of_the_release_verifies_against_the_test_ca(self):
        files = {'installer': NSIS, 'msi': MSI, 'per-machine msi': MACHINE_MSI, 'orlune.exe': os.path.join(self.payload, 'orlune.exe'),
                 'uninstall.exe': os.path.join(self.payload, 'uninstall.exe')}
        for what, path in files.items():
            with self.subTest(file=what):
                status, report = verify(path)
                self.assertEqual(status, 0, report)
                self.assertIn('Signature verification: ok', report)
                self.assertRegex(report, r'Message digest algorithm\s*: SHA256')

    def test_the_webview2_loader_keeps_microsofts_signature(self):
        loader = os.path.join(self.payload, 'WebView2Loader.dll')
        run = subprocess.run([SIGNER, '--check-vendor', 'Microsoft Corporation', loader],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        # Not signed again: the test certificate is not among its signers.
        status, report = verify(loader)
        self.assertNotEqual(status, 0, report)
        self.assertNotRegex(report, r'Subject: /CN=orlune/O=orlune')

    def test_the_certificates_password_is_on_no_command_line(self):
        trace = os.path.join(WORK, 'execve.log')
        if not os.path.exists(trace):
            self.skipTest('the release was not traced (no strace)')
        with open(os.path.join(PKI, 'codesign.password'), encoding='utf-8') as f:
            password = f.read().strip()
        with open(trace, encoding='utf-8', errors='replace') as f:
            started = [line for line in f if 'execve(' in line]
        # Five signatures: orlune.exe, the uninstaller, the installer, the two MSIs.
        signing = [line for line in started if re.search(r'"osslsigncode", "sign"', line)]
        self.assertEqual(len(signing), 5, signing)
        self.assertEqual([line for line in started if password in line], [])


if __name__ == '__main__':
    unittest.main(verbosity=2)
