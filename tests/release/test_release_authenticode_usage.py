#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/release refuses a code-signing setup that could not sign, with a clear reason and
before it builds anything: a missing certificate, a PEM certificate without its key, a wrong or
missing password (no terminal), a password file of more than one line, a certificate that is not
for code signing or has expired, a time-stamp address that is no http(s) address, the signing
options on a Linux-only release. The certificates are the test code-signing CA's
(tests/support/make_codesign_pki.sh, made at configure time: ORLUNE_CODESIGN_PKI)."""
import os
import pty
import subprocess
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, 'scripts', 'release')
PKI = os.environ.get('ORLUNE_CODESIGN_PKI', '')


def private_folders():
    """The folders where the release command keeps a typed password for its run."""
    found = []
    for base in ('/dev/shm', os.environ.get('TMPDIR', '/tmp')):
        if os.path.isdir(base):
            found += [os.path.join(base, n) for n in os.listdir(base) if n.startswith('orlune-authenticode-')]
    return found


class AuthenticodeArguments(unittest.TestCase):

    def setUp(self):
        if not PKI:
            self.skipTest('needs ORLUNE_CODESIGN_PKI (the test code-signing certificates)')
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        key = os.path.join(self.folder, 'release.key')
        subprocess.run(['minisign', '-G', '-W', '-p', os.path.join(self.folder, 'release.pub'), '-s', key],
                       check=True, capture_output=True)
        self.out = os.path.join(self.folder, 'out')
        self.good = ['--key', key, '--base-url', 'https://releases.example.test/desktop', '--out', self.out,
                     '--windows-only']

    def pki(self, name):
        return os.path.join(PKI, name)

    def file(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, 'w') as f:
            f.write(text)
        return path

    def run_release(self, arguments, **options):
        return subprocess.run([SCRIPT] + self.good + arguments, capture_output=True, text=True, timeout=60,
                              **options)

    def test_a_setup_that_could_not_sign_is_refused_before_anything_is_built(self):
        p12, password = self.pki('codesign.p12'), self.pki('codesign.password')
        with open(password) as f:
            secret = f.read().strip()
        wrong = self.file('wrong', 'not the password\n')
        two_lines = self.file('two-lines', secret + '\nmore\n')
        cases = [  # (arguments, text in the error output)
            (['--authenticode-cert', self.pki('missing.p12')], 'cannot read the code-signing certificate'),
            (['--authenticode-cert', self.pki('codesign.pem')], 'needs --authenticode-key KEY'),
            (['--authenticode-cert', p12, '--authenticode-key', self.pki('codesign.key'),
              '--authenticode-password-file', password], '--authenticode-key goes with a PEM certificate'),
            (['--authenticode-cert', p12], 'has a password: run from a terminal or give --authenticode-password-file'),
            (['--authenticode-cert', p12, '--authenticode-password-file', wrong], 'cannot open %s (wrong password?)' % p12),
            (['--authenticode-cert', p12, '--authenticode-password-file', two_lines], 'must hold the password on one line'),
            (['--authenticode-cert', p12, '--authenticode-password-file', self.pki('missing')],
             'cannot read the password file'),
            # The CA's own certificate: a certificate and key, but not for code signing.
            (['--authenticode-cert', self.pki('ca.pem'), '--authenticode-key', self.pki('ca.key')],
             'is not for code signing'),
            (['--authenticode-cert', self.pki('expired.p12'), '--authenticode-password-file', password], 'has expired'),
            (['--authenticode-cert', p12, '--authenticode-password-file', password, '--timestamp-url',
              'ftp://timestamp.example.test'], '--timestamp-url must be an http or https address'),
            (['--timestamp-url', 'http://timestamp.example.test'], 'go with --authenticode-cert'),
            (['--authenticode-cert', p12, '--authenticode-password-file', password, '--authenticode-ca',
              self.pki('missing.pem')], 'cannot read the CA file'),
        ]
        for arguments, text in cases:
            with self.subTest(arguments=arguments):
                run = self.run_release(arguments, stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(text, run.stderr)
                self.assertNotIn(secret, run.stdout + run.stderr)
                self.assertFalse(os.path.exists(self.out), 'nothing is made before the arguments are checked')
        # A Linux-only release has no Windows file to sign.
        linux = [a for a in self.good if a != '--windows-only'] + ['--linux-only']
        run = subprocess.run([SCRIPT] + linux + ['--authenticode-cert', p12, '--authenticode-password-file', password],
                             capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn('not with --linux-only', run.stderr)

    def test_the_password_is_asked_on_the_terminal_and_a_wrong_one_is_refused(self):
        # The release command on a terminal of its own: it asks, without echo, and checks what it
        # was given against the certificate before building anything.
        p12 = self.pki('codesign.p12')
        before = set(private_folders())
        leader, follower = pty.openpty()
        process = subprocess.Popen([SCRIPT] + self.good + ['--authenticode-cert', p12], stdin=follower,
                                   stdout=subprocess.PIPE, stderr=follower, close_fds=True)
        os.close(follower)
        seen = b''
        try:
            while b'Password of %s: ' % p12.encode() not in seen:
                chunk = os.read(leader, 1024)
                self.assertTrue(chunk, 'the terminal closed before the prompt: %r' % seen)
                seen += chunk
            os.write(leader, b'typed wrongly\n')
            while True:
                try:
                    chunk = os.read(leader, 1024)
                except OSError:  # the release command has ended and closed the terminal
                    break
                if not chunk:
                    break
                seen += chunk
            self.assertEqual(process.wait(timeout=60), 1)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
            os.close(leader)
        self.assertNotIn(b'typed wrongly', seen, 'the password was echoed')
        self.assertIn(b'cannot open %s (wrong password?)' % p12.encode(), seen)
        self.assertFalse(os.path.exists(self.out))
        # The folder that held the typed password is gone.
        self.assertEqual(set(private_folders()) - before, set())


if __name__ == '__main__':
    unittest.main(verbosity=2)
