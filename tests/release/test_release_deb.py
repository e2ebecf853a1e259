#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian package of the shared release (make_release.sh): lintian finds no error, the
launcher, icons, metainfo and man page are where the desktop looks for them and pass their own
validators, the licence is in machine-readable form, and Depends names the libraries the program
links (from dpkg-shlibdeps)."""
import gzip
import os
import re
import subprocess
import tempfile
import unittest

OUT = os.path.join(os.environ['ORLUNE_RELEASE_WORK'], 'out')
DEB = os.path.join(OUT, 'orlune_1.0.2_amd64.deb')
ID = 'io.orlune.desktop'
SIZES = (16, 24, 32, 48, 64, 128, 256)
SANDBOX_PACKAGES = ('bubblewrap', 'xdg-dbus-proxy')


def run(*argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


class DebianPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix='orlune-deb-')
        subprocess.run(['dpkg-deb', '-x', DEB, cls.tree], check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(['rm', '-rf', cls.tree], check=True)

    def path(self, relative):
        return os.path.join(self.tree, relative.lstrip('/'))

    def field(self, name):
        return run('dpkg-deb', '-f', DEB, name).stdout.strip()

    def test_lintian_finds_no_error(self):
        lint = run('lintian', '--fail-on', 'error', '--tag-display-limit', '0', DEB)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        self.assertNotRegex(lint.stdout, r'(?m)^E: ')

    def test_control_fields_and_depends_from_the_linked_libraries(self):
        self.assertEqual(self.field('Package'), 'orlune')
        self.assertEqual(self.field('Version'), '1.0.2')
        self.assertEqual(self.field('Architecture'), 'amd64')
        depends = [d.strip().split(' ')[0] for d in self.field('Depends').split(',')]
        for library in ('libc6', 'libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libcurl4', 'libsodium23'):
            self.assertIn(library, depends)
        # The web-process sandbox's programs, which WebKit starts by their fixed paths.
        for program in SANDBOX_PACKAGES:
            self.assertIn(program, depends)

    def test_the_apparmor_profile_is_shipped_and_installed_only_where_the_rule_is_known(self):
        shipped = self.path('/usr/share/orlune/apparmor/orlune')
        with open(shipped) as f:
            self.assertRegex(f.read(), r'(?m)^profile orlune /usr/bin/orlune flags=\(unconfined\) \{\n  userns,$')
        self.assertFalse(os.path.exists(self.path('/etc/apparmor.d/orlune')))
        with tempfile.TemporaryDirectory() as control:
            subprocess.run(['dpkg-deb', '-e', DEB, control], check=True)
            with open(os.path.join(control, 'postinst')) as f:
                postinst = f.read()
            with open(os.path.join(control, 'postrm')) as f:
                postrm = f.read()
        self.assertIn('[ -e /etc/apparmor.d/abi/4.0 ]', postinst)
        self.assertIn('install -m 644 /usr/share/orlune/apparmor/orlune "$profile"', postinst)
        self.assertIn('rm -f "$profile"', postrm)

    def test_files_are_where_the_desktop_looks_for_them(self):
        contents = run('dpkg-deb', '-c', DEB).stdout
        entries = {line.split()[-1].lstrip('.'): line.split()[0] for line in contents.splitlines()}
        expected = ['/usr/bin/orlune', '/usr/share/applications/%s.desktop' % ID,
                    '/usr/share/metainfo/%s.metainfo.xml' % ID, '/usr/share/man/man1/orlune.1.gz',
                    '/usr/share/doc/orlune/copyright', '/usr/share/doc/orlune/changelog.gz',
                    '/usr/share/doc/orlune/THIRD-PARTY-NOTICES.txt']
        expected += ['/usr/share/icons/hicolor/%dx%d/apps/%s.png' % (s, s, ID) for s in SIZES]
        for path in expected:
            self.assertIn(path, entries)
        self.assertEqual(entries['/usr/bin/orlune'], '-rwxr-xr-x')
        for size in SIZES:
            icon = self.path('/usr/share/icons/hicolor/%dx%d/apps/%s.png' % (size, size, ID))
            self.assertEqual(run('identify', '-format', '%wx%h %[channels]', icon).stdout,
                             '%dx%d srgba' % (size, size))

    def test_the_launcher_handles_orlune_links_and_validates(self):
        desktop = self.path('/usr/share/applications/%s.desktop' % ID)
        check = run('desktop-file-validate', desktop)
        self.assertEqual((check.returncode, check.stdout), (0, ''))
        with open(desktop) as f:
            text = f.read()
        self.assertRegex(text, r'(?m)^MimeType=x-scheme-handler/orlune;$')
        self.assertRegex(text, r'(?m)^Exec=orlune %u$')
        self.assertRegex(text, r'(?m)^Icon=%s$' % re.escape(ID))

    def test_the_metainfo_validates_and_names_the_launcher_and_the_release(self):
        metainfo = self.path('/usr/share/metainfo/%s.metainfo.xml' % ID)
        check = run('appstreamcli', 'validate', '--no-net', '--pedantic', metainfo)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        with open(metainfo) as f:
            text = f.read()
        self.assertIn('<launchable type="desktop-id">%s.desktop</launchable>' % ID, text)
        self.assertRegex(text, r'<release version="1\.0\.2" date="\d{4}-\d\d-\d\d"/>')

    def test_the_man_page_renders_without_warnings(self):
        page = self.path('/usr/share/man/man1/orlune.1.gz')
        with gzip.open(page, 'rt') as f:
            source = f.read()
        render = run('groff', '-man', '-Tutf8', '-ww', '-z', input=source)
        self.assertEqual((render.returncode, render.stderr), (0, ''))
        self.assertIn('orlune 1.0.2', source)

    def test_the_copyright_file_is_machine_readable_with_the_licence_text(self):
        with open(self.path('/usr/share/doc/orlune/copyright')) as f:
            text = f.read()
        self.assertTrue(text.startswith('Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'))
        self.assertRegex(text, r'(?m)^Files: \*$')
        self.assertRegex(text, r'(?m)^Copyright: 2026 the orlune desktop authors$')
        self.assertIn(' THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n', text)

    def test_the_third_party_notices_cover_every_library_of_depends(self):
        with open(self.path('/usr/share/doc/orlune/THIRD-PARTY-NOTICES.txt')) as f:
            notices = f.read()
        self.assertTrue(notices.startswith('Third-party notices for orlune 1.0.2 (linux)\n'))
        # Every package Depends names for a library the program links; the sandbox's programs
        # run beside it and carry their own notices.
        for library in (d.strip().split(' ')[0] for d in self.field('Depends').split(',')
                        if d.strip().split(' ')[0] not in SANDBOX_PACKAGES):
            with self.subTest(library=library):
                self.assertRegex(notices, r'(?m)^\d+\. %s \S+\n=+\nIn this build: .*\nLicence: \S' % re.escape(library))
        with open(self.path('/usr/share/doc/orlune/copyright')) as f:
            self.assertIn(' /usr/share/doc/orlune/THIRD-PARTY-NOTICES.txt.', f.read())


if __name__ == '__main__':
    unittest.main(verbosity=2)
