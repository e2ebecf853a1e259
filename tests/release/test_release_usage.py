#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/release refuses what would make a broken release, with a clear reason and before it
builds anything."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'release')


class Usage(unittest.TestCase):

    def test_bad_invocations_fail_with_their_reason(self):
        with tempfile.TemporaryDirectory() as folder:
            key = os.path.join(folder, 'release.key')
            open(key, 'w').close()
            out = os.path.join(folder, 'out')
            good = ['--key', key, '--base-url', 'https://releases.example.test/desktop', '--out', out]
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
            ]
            for arguments, status, text in cases:
                with self.subTest(arguments=arguments[len(good):] if arguments[:len(good)] == good else arguments):
                    run = subprocess.run([SCRIPT] + arguments, capture_output=True, text=True, timeout=30)
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertIn(text, run.stderr)
                    self.assertFalse(os.path.exists(out), 'nothing is made before the arguments are checked')


if __name__ == '__main__':
    unittest.main(verbosity=2)
