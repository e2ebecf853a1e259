# SPDX-License-Identifier: MIT
"""An update server that misbehaves, end to end: the update build (it trusts the test CA) against
a loopback HTTPS server of the test's own that answers the manifest or the package badly: one
byte every two seconds, a connection closed mid-download, a body longer than its Content-Length, garbage
JSON, 2 GB announced, a redirect loop, a redirect to http:, an old signed release served as a newer
one. The program runs as an AppImage build (its image a file of the test's own), so a package
that passes every check would replace that image. Each case is one update check asked
for by the web application's page; each ends with the updater's warn line naming the fault, the
main loop serving throughout (the page's next command is answered, the watch counts beats every
second) and nothing left in the program's temporary folder."""
import os
import re
import shutil

from faults import COMMANDS_PAGE, LOG_FAILED, CommandPage, assert_main_loop_served
from program_harness import LOG_MAIN_CREATED, UPDATE_PORT, WEB_HOST, ProgramTestCase, main
from update_endpoint import PKI, UpdateServer

PROGRAM = os.environ.get('ORLUNE_E2E_UPDATES_PROGRAM', 'orlune_e2e_updates')
MANIFEST = '/desktop/latest.json'
LOG_ALREADY = r'\[INFO\]\[orlune_desktop_lib::updater\] Update check already running$'
LOG_PROGRESS = r'\[INFO\]\[orlune_desktop_lib::updater\] Downloading update: (\d+)/(\d+) bytes$'
NO_UPDATE = '{"version": "1.0.1", "url": "https://127.0.0.3/p", "signature": "c2ln"}'
TWO_GB = '2147483648'


class UpdateFaults(ProgramTestCase):

    def setUp(self):
        super().setUp()
        if not PKI:
            self.skipTest('needs ORLUNE_E2E_UPDATE_PKI (ctest sets it)')
        self.server = UpdateServer(self.folder)
        self.addCleanup(self.server.stop)
        self.page = CommandPage(self.web, WEB_HOST)
        self.web.add_page('/login', COMMANDS_PAGE, host=WEB_HOST)
        self.tmp = os.path.join(self.folder, 'tmp')
        os.makedirs(self.tmp)
        # As an AppImage runs: the program inside the mounted folder, the image a file beside it.
        appdir = os.path.join(self.folder, 'appdir')
        os.makedirs(appdir)
        inside = os.path.join(appdir, 'orlune')
        shutil.copy2(PROGRAM, inside)
        self.image = os.path.join(self.folder, 'orlune.AppImage')
        shutil.copy2(PROGRAM, self.image)
        with open(self.image, 'rb') as f:
            self.image_bytes = f.read()
        env = self.environment()
        env['TMPDIR'] = self.tmp
        env['APPIMAGE'] = self.image
        env['APPDIR'] = appdir
        self.program = self.start_program([inside], env=env)
        self.program.wait_line(LOG_MAIN_CREATED, timeout=60)
        self.page.run('none')  # the page runs

        # A package of its own (random bytes, several pieces long), signed with the release key.
        self.package = os.path.join(self.folder, 'package.bin')
        with open(self.package, 'wb') as out:
            out.write(os.urandom(600 * 1024))
        self.signed = self.server.signed_manifest('1.0.2', self.package)
        # An old release's image (an ELF file: the head of the program's own), signed as 1.0.0
        # with the release key: served under a manifest of 9.9.9 it would take the program back to
        # a release with known faults. Small, so that its progress lines stay in one log file.
        self.old_release = os.path.join(self.folder, 'orlune-1.0.0.AppImage')
        with open(PROGRAM, 'rb') as program, open(self.old_release, 'wb') as out:
            out.write(program.read(64 * 1024))
        self.rollback = self.server.signed_manifest('9.9.9', self.old_release, signed_as='1.0.0')
        self.longer = os.path.join(self.folder, 'package-and-more.bin')
        with open(self.package, 'rb') as data, open(self.longer, 'wb') as out:
            out.write(data.read() + b'more than was announced' * 4096)

    def check(self, routes, timeout=60):
        """Publishes `routes`, asks the page for a check and returns the failure it ends with."""
        self.server.routes(routes)
        before = len(self.program.matching(LOG_FAILED))
        number = self.page.ask('check_for_updates')
        answered = self.page.answer(number)
        self.assertEqual(answered['answer'], {'ok': True, 'value': None}, 'the command answered at once')
        self.wait_for('the check to end', lambda: len(self.program.matching(LOG_FAILED)) > before,
                      timeout=timeout, step=0.2)
        (ended_at, failure), = self.program.matching_timed(LOG_FAILED)[before:before + 1]
        assert_main_loop_served(self, self.program, answered['_received'], ended_at)
        # Responsive after it too: the page's next command is answered.
        self.assertEqual(self.page.run('check_for_updates')['answer']['ok'], True)
        self.wait_for('that check to end', lambda: len(self.program.matching(LOG_FAILED)) > before + 1, timeout=60)
        self.assertEqual(os.listdir(self.tmp), [], 'nothing is left in the temporary folder')
        return failure.group(1)

    def test_each_fault_of_the_update_server_ends_in_one_clear_warn_line(self):
        port = UPDATE_PORT
        cases = [
            # (name, routes, what the warn line says)
            ('garbage JSON', {MANIFEST: {'body': '{"version": 1.0.2,'}},
             r'^error decoding response body: '),
            ('a manifest announcing 2 GB', {MANIFEST: {'body': NO_UPDATE, 'content_length': TWO_GB}},
             r'^the update server announced 2147483648 bytes, more than the limit of 1073741824 bytes$'),
            ('a redirect loop', {MANIFEST: {'status': 302, 'headers': {'Location': MANIFEST}}},
             r'^error sending request for url \(https://127\.0\.0\.3:%d/desktop/latest\.json\): '
             r'Maximum \(10\) redirects followed$' % port),
            ('a redirect to http:', {MANIFEST: {'status': 302, 'headers': {
                'Location': 'http://127.0.0.3:%d%s' % (port, MANIFEST)}}},
             r'^error sending request for url \(https://127\.0\.0\.3:%d/desktop/latest\.json\): refused the '
             r'redirect to http://127\.0\.0\.3:%d/desktop/latest\.json: only https is followed$' % (port, port)),
            ('a package closed mid-download', {MANIFEST: {'body': self.signed},
                                               '/package': {'body_file': self.package, 'close_after': 300000}},
             r'^error sending request for url \(https://127\.0\.0\.3:%d/package\): transfer closed with \d+ bytes '
             r'remaining to read$' % port),
            ('a package announcing 2 GB', {MANIFEST: {'body': self.signed},
                                           '/package': {'body_file': self.package, 'content_length': TWO_GB}},
             r'^the update server announced 2147483648 bytes, more than the limit of 1073741824 bytes$'),
            # The bytes past the announced length are never taken: the signature holds for the
            # announced ones, which are not a program image.
            ('a package longer than its Content-Length',
             {MANIFEST: {'body': self.signed},
              '/package': {'body_file': self.longer, 'content_length': os.path.getsize(self.package)}},
             r'^invalid updater binary format$'),
            ('an old signed release served as 9.9.9',
             {MANIFEST: {'body': self.rollback}, '/package': {'body_file': self.old_release}},
             r'^the package was signed as version 1\.0\.0 but the release manifest offers 9\.9\.9: refusing a '
             r'package of another release$'),
        ]
        for name, routes, expected in cases:
            with self.subTest(name):
                failure = self.check(routes)
                print('%s: %s' % (name, failure), flush=True)
                self.assertRegex(failure, expected)
        with open(self.image, 'rb') as f:
            self.assertEqual(f.read(), self.image_bytes, 'the image was never replaced')
        size = os.path.getsize(self.package)
        progress = [(int(m.group(1)), int(m.group(2))) for _, m in self.program.matching_timed(LOG_PROGRESS)]
        self.assertIn((size, size), progress)
        self.assertEqual([p for p in progress if p[0] > p[1]], [], 'never more than announced')
        self.assertEqual(self.close_main_window(self.program), 0)
        self.assert_in_log_file(len(cases) * 2)

    def test_a_server_sending_one_byte_a_second_is_given_up(self):
        # One byte every two seconds: below the client's floor of one byte a second whatever the
        # machine's load (at exactly one a second the floor is not crossed, and the manifest
        # would simply arrive a minute later).
        manifest = NO_UPDATE.encode()
        routes = {MANIFEST: {'body': NO_UPDATE, 'pieces': [1] * len(manifest), 'delay': 2}}
        self.server.routes(routes)
        before = len(self.program.matching(LOG_FAILED))
        first = self.page.run('check_for_updates')
        # While the bytes trickle in, the program answers the page: a second check is refused as
        # one is running, before the first ends.
        second = self.page.run('check_for_updates')
        self.assertEqual(second['answer'], {'ok': True, 'value': None})
        self.program.wait_line(LOG_ALREADY, timeout=10)
        self.wait_for('the check to end', lambda: len(self.program.matching(LOG_FAILED)) > before, timeout=120,
                      step=0.5)
        (ended_at, failure), = self.program.matching_timed(LOG_FAILED)[before:]
        (already_at, _), = self.program.matching_timed(LOG_ALREADY)
        self.assertLess(already_at, ended_at, 'the page was answered while the transfer trickled')
        print('one byte every two seconds: %s' % failure.group(1), flush=True)
        self.assertRegex(failure.group(1), r'^error sending request for url \(https://127\.0\.0\.3:%d/desktop/'
                                           r'latest\.json\): the transfer stalled: less than 1 byte/s for 30 s$'
                                           % UPDATE_PORT)
        assert_main_loop_served(self, self.program, first['_received'], ended_at)
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(self.close_main_window(self.program), 0)
        self.assert_in_log_file(1)

    def assert_in_log_file(self, count):
        """The warn lines on standard output are in the log file too."""
        path = os.path.join(self.home, 'state', 'io.orlune.e2e.desktop', 'logs', 'orlune.log')
        with open(path, encoding='utf-8') as data:
            logged = [line for line in data.read().splitlines() if re.search(LOG_FAILED, line)]
        self.assertEqual(logged, self.program.matching(LOG_FAILED))
        self.assertEqual(len(logged), count)


if __name__ == '__main__':
    main()
