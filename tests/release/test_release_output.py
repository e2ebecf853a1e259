#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The release folder made by scripts/release (the fixture of make_release.sh): every package is
signed (prehashed, the trusted comment naming the file and the version), each signature verifies
with minisign and with the updater's own verifier, and latest.json has the per-platform shape
the updater reads, every address under the base address given at release time. The key was
encrypted: its password never appeared on a program's command line during the release."""
import base64
import datetime
import json
import os
import shutil
import subprocess
import tempfile
import unittest

WORK = os.environ['ORLUNE_RELEASE_WORK']
CHECK = os.environ['ORLUNE_RELEASE_CHECK']
PORT = os.environ['ORLUNE_RELEASE_PORT']
OUT = os.path.join(WORK, 'out')
PUBLIC_KEY = os.path.join(WORK, 'keys', 'release.pub')
BASE = 'https://127.0.0.1:%s/desktop' % PORT
VERSION = '1.0.2'
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINDOWS = os.access(os.path.join(SOURCE, 'packaging', 'windows', 'make-installers'), os.X_OK)

DEB = 'orlune_1.0.2_amd64.deb'
NSIS = 'orlune_1.0.2_x64-setup.exe'
MSI = 'orlune_1.0.2_x64_en-US.msi'
MACHINE_MSI = 'orlune_1.0.2_x64_machine_en-US.msi'
# platform key -> the package it must name
EXPECTED = {'linux-x86_64-deb': DEB}
if WINDOWS:
    EXPECTED.update({'windows-x86_64-nsis': NSIS, 'windows-x86_64': NSIS, 'windows-x86_64-msi': MSI})
# Every package published and signed: those of the manifest, and the per-machine MSI, which is
# for deployment tools and no update.
PUBLISHED = set(EXPECTED.values()) | ({MACHINE_MSI} if WINDOWS else set())


def manifest():
    with open(os.path.join(OUT, 'latest.json'), encoding='utf-8') as f:
        return json.load(f)


class ReleaseFolder(unittest.TestCase):

    def test_the_encrypted_keys_password_is_on_no_command_line(self):
        trace = os.path.join(WORK, 'execve.log')
        if not os.path.exists(trace):
            self.skipTest('the release was not traced (no strace)')
        with open(os.path.join(WORK, 'keys', 'password'), encoding='utf-8') as f:
            password = f.read().strip()
        with open(trace, encoding='utf-8', errors='replace') as f:
            started = [line for line in f if 'execve(' in line]
        signing = [line for line in started if '"minisign", "-S"' in line]
        # The trace saw the signing (one minisign per package) and, with it, every command line.
        self.assertEqual(len(signing), len(PUBLISHED), signing)
        self.assertGreater(len(started), 100, 'the build itself was traced too')
        self.assertEqual([line for line in started if password in line], [])

    def test_the_folder_holds_the_packages_their_signatures_and_the_manifest_only(self):
        packages = sorted(PUBLISHED)
        expected = sorted(packages + [p + '.minisig' for p in packages] + ['latest.json'])
        self.assertEqual(sorted(os.listdir(OUT)), expected)

    def test_every_package_verifies_with_minisign_and_its_trusted_comment_names_it(self):
        for package in PUBLISHED:
            with self.subTest(package=package):
                path = os.path.join(OUT, package)
                run = subprocess.run(['minisign', '-V', '-p', PUBLIC_KEY, '-m', path, '-x', path + '.minisig'],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                with open(path + '.minisig') as f:
                    lines = f.read().splitlines()
                # The "ED" algorithm: the signature covers the BLAKE2b-512 digest of the package.
                self.assertEqual(base64.b64decode(lines[1])[:2], b'ED')
                trusted = lines[2].removeprefix('trusted comment: ').split('\t')
                self.assertIn('file:' + package, trusted)
                self.assertIn('version:' + VERSION, trusted)

    def test_the_manifest_has_the_per_platform_shape_under_the_base_address(self):
        data = manifest()
        self.assertEqual(data['version'], VERSION)
        self.assertEqual(data['notes'], "Release tests' 1.0.2")
        published = datetime.datetime.strptime(data['pub_date'], '%Y-%m-%dT%H:%M:%SZ')
        age = datetime.datetime.utcnow() - published
        self.assertLess(abs(age.total_seconds()), 24 * 3600)
        self.assertEqual(sorted(data['platforms']), sorted(EXPECTED))
        for key, package in EXPECTED.items():
            with self.subTest(platform=key):
                entry = data['platforms'][key]
                self.assertEqual(entry['url'], BASE + '/' + package)
                with open(os.path.join(OUT, package + '.minisig'), 'rb') as f:
                    self.assertEqual(base64.b64decode(entry['signature']), f.read())

    def test_the_updaters_own_parser_and_verifier_accept_every_entry(self):
        run = subprocess.run([CHECK, PUBLIC_KEY, OUT], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], 'version ' + VERSION)
        self.assertEqual(sorted(lines[1:]), sorted('ok %s %s' % item for item in EXPECTED.items()))

    @unittest.skipUnless(WINDOWS, 'no Windows installers in this tree')
    def test_the_windows_installers_carry_the_licence_and_the_notices_beside_the_program(self):
        with tempfile.TemporaryDirectory() as folder:
            # 7-Zip reads an NSIS installer's payload as the installer will unpack it.
            run = subprocess.run(['7z', 'x', '-y', '-o' + folder, os.path.join(OUT, NSIS)],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            for name in ('orlune.exe', 'WebView2Loader.dll', 'LICENSE', 'THIRD-PARTY-NOTICES.txt'):
                self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
            with open(os.path.join(SOURCE, 'LICENSE'), 'rb') as f, \
                    open(os.path.join(folder, 'LICENSE'), 'rb') as g:
                self.assertEqual(g.read(), f.read())
            with open(os.path.join(folder, 'THIRD-PARTY-NOTICES.txt'), encoding='utf-8') as f:
                notices = f.read()
            self.assertTrue(notices.startswith('Third-party notices for orlune 1.0.2 (windows)\n'))
            self.assertIn('Microsoft.Web.WebView2', notices)
        # The MSI's File table names its files in the package's string pool.
        with open(os.path.join(OUT, MSI), 'rb') as f:
            msi = f.read()
        for name in (b'orlune.exe', b'WebView2Loader.dll', b'LICENSE', b'THIRD-PARTY-NOTICES.txt'):
            self.assertIn(name, msi)

    def test_a_changed_package_or_another_key_fails_the_updaters_verifier(self):
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, 'out')
            shutil.copytree(OUT, copy)
            with open(os.path.join(copy, DEB), 'r+b') as f:
                f.seek(-1, os.SEEK_END)
                last = f.read(1)
                f.seek(-1, os.SEEK_END)
                f.write(bytes([last[0] ^ 1]))
            run = subprocess.run([CHECK, PUBLIC_KEY, copy], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn('FAILED linux-x86_64-deb %s: The signature verification failed' % DEB,
                          run.stdout.splitlines())

            subprocess.run(['minisign', '-G', '-W', '-p', os.path.join(folder, 'other.pub'),
                            '-s', os.path.join(folder, 'other.key')], check=True, capture_output=True)
            run = subprocess.run([CHECK, os.path.join(folder, 'other.pub'), OUT], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn('FAILED linux-x86_64-deb %s: The signature was created with a different key '
                          'than the one provided' % DEB, run.stdout.splitlines())


if __name__ == '__main__':
    unittest.main(verbosity=2)
