#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian package's AppArmor profile (packaging/linux/apparmor/orlune): the parser of this
machine reads it (apparmor_parser -Q: parsed, nothing loaded), it names /usr/bin/orlune, confines
nothing and grants user namespaces. A parser older than AppArmor's 4.0 ABI (Debian 12 has 3.0)
knows neither that ABI nor the userns rule, which the package's scripts account for by installing
the profile only where /etc/apparmor.d/abi/4.0 exists; such a parser reads the rest of the file
with those two lines taken out."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROFILE = os.path.join(sys.argv.pop(1), 'packaging', 'linux', 'apparmor', 'orlune')
ABI_LINE = 'abi <abi/4.0>,\n'
USERNS_LINE = '  userns,\n'


def parse(path):
    run = subprocess.run(['apparmor_parser', '-Q', '-K', path], capture_output=True, text=True)
    errors = '\n'.join(line for line in run.stderr.splitlines() if not line.startswith('Cache read/write'))
    return run.returncode, errors


class AppArmorProfile(unittest.TestCase):

    def setUp(self):
        if not shutil.which('apparmor_parser'):
            self.fail('apparmor_parser is not installed (scripts/deps.sh installs the package apparmor)')
        with open(PROFILE) as f:
            self.text = f.read()

    def test_the_profile_is_the_unconfined_form_granting_user_namespaces_to_the_program(self):
        self.assertIn(ABI_LINE, self.text)
        self.assertIn('include <tunables/global>\n', self.text)
        self.assertRegex(self.text, r'(?m)^profile orlune /usr/bin/orlune flags=\(unconfined\) \{$')
        body = self.text[self.text.index('{'):]
        rules = [line.strip() for line in body.splitlines()[1:]
                 if line.strip() and not line.strip().startswith('#') and line.strip() != '}']
        self.assertEqual(rules, ['userns,', 'include if exists <local/orlune>'])

    def test_the_parser_reads_it(self):
        if os.path.exists('/etc/apparmor.d/abi/4.0'):
            self.assertEqual(parse(PROFILE), (0, ''))
            return
        with tempfile.TemporaryDirectory() as work:
            older = os.path.join(work, 'orlune')
            with open(older, 'w') as f:
                f.write(self.text.replace(ABI_LINE, '').replace(USERNS_LINE, ''))
            self.assertEqual(parse(older), (0, ''))
            # The file as it is does not pass that parser: the package must not install it there.
            self.assertNotEqual(parse(PROFILE)[0], 0)


if __name__ == '__main__':
    unittest.main(verbosity=2)
