#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/release refuses what would make a broken release, with a clear reason and before it
builds anything."""
import os
import struct
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'release')


def windows_program(path, version=None):
    """A file that looks like a Windows program to the release command: "MZ" and, given a version
    (a, b, c), a VS_FIXEDFILEINFO with that file and product version."""
    data = b'MZ' + b'\0' * 200
    if version:
        ms, ls = version[0] << 16 | version[1], version[2] << 16
        data += struct.pack('<13I', 0xFEEF04BD, 0x10000, ms, ls, ms, ls, 0x3F, 0, 4, 1, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(data + b'\0' * 64)
    return path


class Usage(unittest.TestCase):

    def test_bad_invocations_fail_with_their_reason(self):
        with tempfile.TemporaryDirectory() as folder:
            key = os.path.join(folder, 'release.key')
            open(key, 'w').close()
            out = os.path.join(folder, 'out')
            good = ['--key', key, '--base-url', 'https://releases.example.test/desktop', '--out', out]
            older = windows_program(os.path.join(folder, 'older.exe'), (1, 0, 1))
            current = windows_program(os.path.join(folder, 'current.exe'), (1, 0, 2))
            unversioned = windows_program(os.path.join(folder, 'unversioned.exe'))
            encrypted = os.path.join(folder, 'encrypted.key')
            subprocess.run(['minisign', '-G', '-p', os.path.join(folder, 'encrypted.pub'), '-s', encrypted],
                           input='a password\na password\n', text=True, check=True, capture_output=True)
            cases = [  # (arguments, exit status, text in the error output)
                ([], 2, 'Usage: scripts/release --key KEY --base-url URL --out DIR'),
                (good + ['--sign-only'], 2, "unknown argument '--sign-only'"),
                (good[:4], 2, 'Usage:'),
                (good + ['--key'], 2, 'Usage:'),
                (['--key', os.path.join(folder, 'missing.key')] + good[2:], 1,
                 'cannot read the secret key'),
                (good[:2] + ['--base-url', 'http://releases.example.test/desktop'] + good[4:], 1,
                 '--base-url must be an https address'),
                (good[:2] + ['--base-url', 'https://releases.example.test/d?x=1'] + good[4:], 1,
                 '--base-url must be an https address'),
                (good + ['--version', '1.0'], 1, "--version must be MAJOR.MINOR.PATCH (got '1.0')"),
                (good + ['--version', '01.0.2'], 1, '--version must be MAJOR.MINOR.PATCH'),
                (good + ['--version', '1.0.2-beta.1'], 1, '--version must be MAJOR.MINOR.PATCH'),
                (good + ['--linux-only', '--windows-only'], 1, 'exclude each other'),
                (good + ['--password-file', os.path.join(folder, 'missing')], 1, 'cannot read the password file'),
                (good + ['--public-key', os.path.join(folder, 'missing.pub')], 1, 'cannot read the public key'),
                # A program of another version, or of none, is not packaged as this release.
                (good + ['--version', '1.0.2', '--windows-only', '--windows-exe', older], 1,
                 'is version 1.0.1, not the release\'s 1.0.2: refusing to package it'),
                (good + ['--version', '1.0.2', '--windows-only', '--windows-exe', unversioned], 1,
                 'has no version resource'),
                # A key with a password, no terminal and no password file: refused, not waiting.
                (['--key', encrypted] + good[2:] + ['--version', '1.0.2', '--windows-only', '--windows-exe', current],
                 1, 'has a password: run from a terminal or give --password-file FILE'),
            ]
            for arguments, status, text in cases:
                with self.subTest(arguments=arguments[len(good):] if arguments[:len(good)] == good else arguments):
                    run = subprocess.run([SCRIPT] + arguments, capture_output=True, text=True, timeout=30,
                                         stdin=subprocess.DEVNULL)
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertIn(text, run.stderr)
                    self.assertFalse(os.path.exists(out), 'nothing is made before the arguments are checked')


if __name__ == '__main__':
    unittest.main(verbosity=2)
