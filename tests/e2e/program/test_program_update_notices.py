# SPDX-License-Identifier: MIT
"""What the user is told of updates, end to end: a build that trusts a loopback update server of
the test's own (a test CA and release key compiled in) and installs as an AppImage build, a
stand-in tray host and a notification service of the test's own on a private session bus. The
tray's "Check for Updates…" against 204 and 500; a page's check that finds nothing; a signed newer
release installed and relaunched; a release whose signature is not the release key's; a Debian
package's build, which is told of a release and fetches nothing."""
import os
import shutil

from program_harness import (LOG_MAIN_CREATED, REPORT_JS, UPDATE_PORT, WEB_HOST, NotificationService,
                             ProgramTestCase, main)
from test_program_tray import LOGIN, SessionBus, TrayHost
from update_endpoint import PKI, UpdateServer

PROGRAM = os.environ.get('ORLUNE_E2E_UPDATES_PROGRAM', 'orlune_e2e_updates')
DEB_PROGRAM = os.environ.get('ORLUNE_E2E_UPDATES_DEB_PROGRAM', 'orlune_e2e_updates_deb')
CHECK_FOR_UPDATES = 2  # the tray menu's entry

# A page of the web application that asks for a check, as the web application's menu would.
ASKING_PAGE = """<!doctype html><html><head><title>asks</title><script>%s
window.__ORLUNE_BRIDGE__.invoke('check_for_updates').then(() => report({page: 'asked'}));
</script></head><body>asks</body></html>""" % REPORT_JS

LOG_STARTING = r'\[INFO\]\[orlune_desktop_lib\] Starting orlune'
LOG_NO_UPDATE = r'\[INFO\]\[orlune_desktop_lib::updater\] No update available$'
LOG_FAILED = r'\[WARN\]\[orlune_desktop_lib::updater\] Update check failed'
LOG_NOT_DOWNLOADING = (r'\[INFO\]\[orlune_desktop_lib::updater\] Update 1\.0\.2 available; not downloading: this '
                       r'build cannot install updates: it was installed as a deb package, which its package '
                       r'manager updates$')


class UpdateNotices(ProgramTestCase):

    def setUp(self):
        super().setUp()
        if not PKI:
            self.skipTest('needs ORLUNE_E2E_UPDATE_PKI (ctest sets it)')
        self.web.add_page('/login', LOGIN, host=WEB_HOST)
        bus = SessionBus()
        self.addCleanup(bus.stop)
        self.bus = bus
        self.tray = TrayHost(bus.address, os.path.join(self.folder, 'tray-host.log'))
        self.addCleanup(self.tray.stop)
        self.notifications = NotificationService(self.folder, bus.address)
        self.addCleanup(self.notifications.stop)
        self.notifications.wait(lambda line: line == 'ready', 'start')
        self.server = UpdateServer(self.folder)
        self.addCleanup(self.server.stop)

    def start(self, env_extra=None, program=PROGRAM):
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = self.bus.address
        env.update(env_extra or {})
        started = self.start_program([program], env=env)
        started.wait_line(LOG_MAIN_CREATED, timeout=30)
        self.tray.wait_line(r'^registered ')
        return started

    def shown(self):
        return [(n['summary'], n['body']) for n in self.notifications.notifications()]

    def wait_shown(self, count):
        self.wait_for('%d notification(s)' % count, lambda: len(self.shown()) >= count, timeout=30)
        return self.shown()

    def test_a_tray_check_says_up_to_date_or_why_it_could_not_check(self):
        program = self.start()
        self.server.routes({'/desktop/latest.json': {'status': 204}})
        self.tray.request('event', id=CHECK_FOR_UPDATES)
        program.wait_line(LOG_NO_UPDATE, timeout=30)
        self.assertEqual(self.wait_shown(1), [('orlune is up to date', '')])

        self.server.routes({'/desktop/latest.json': {'status': 500, 'body': 'down'}})
        self.tray.request('event', id=CHECK_FOR_UPDATES)
        program.wait_line(LOG_FAILED, timeout=30)
        self.assertEqual(self.wait_shown(2)[1],
                         ("Couldn't check for updates", 'Could not fetch a valid release JSON from the remote'))
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_page_check_that_finds_nothing_tells_nothing(self):
        self.web.add_page('/login', ASKING_PAGE, host=WEB_HOST)
        self.server.routes({'/desktop/latest.json': {'status': 204}})
        program = self.start()
        self.web.wait_report(lambda host, r: r.get('page') == 'asked')
        program.wait_line(LOG_NO_UPDATE, timeout=30)
        # A notification of the page's check would have been handed to the main thread before
        # that log line, and every notification leaves the program on the one bus connection in
        # the order it was made: a tray check made now, whose notice is told, proves the moment
        # has passed once its notification is there, and it is the only one.
        self.server.routes({'/desktop/latest.json': {'status': 500, 'body': 'down'}})
        self.tray.request('event', id=CHECK_FOR_UPDATES)
        program.wait_line(LOG_FAILED, timeout=30)
        self.wait_for('the tray check\'s notification',
                      lambda: any(summary == "Couldn't check for updates" for summary, _ in self.shown()),
                      timeout=30)
        self.assertEqual([summary for summary, _ in self.shown()], ["Couldn't check for updates"],
                         'the page\'s check told nothing')
        self.assertEqual(self.close_main_window(program), 0)

    def as_appimage(self):
        """Runs the program as an AppImage would: the image is a file of its own, the program
        inside the mounted folder ($APPDIR). Gives the program's path, the image and the
        environment."""
        appdir = os.path.join(self.folder, 'appdir')
        os.makedirs(appdir)
        inside = os.path.join(appdir, 'orlune')
        shutil.copy2(PROGRAM, inside)
        image = os.path.join(self.folder, 'orlune.AppImage')
        shutil.copy2(PROGRAM, image)
        return inside, image, {'APPIMAGE': image, 'APPDIR': appdir}

    def test_a_release_signed_with_another_key_is_not_installed_and_the_program_runs_on(self):
        package = os.path.join(self.folder, 'orlune-1.0.2.AppImage')
        shutil.copyfile(PROGRAM, package)
        self.server.publish('1.0.2', package, key='other')
        inside, _, env = self.as_appimage()
        program = self.start(env, program=inside)
        self.tray.request('event', id=CHECK_FOR_UPDATES)
        program.wait_line(LOG_FAILED, timeout=60)
        self.assertEqual(self.wait_shown(2), [
            ('Updating orlune to 1.0.2\u2026', ''),
            ("The update to 1.0.2 couldn't be installed",
             'The signature was created with a different key than the one provided')])
        self.assertIsNone(program.process.poll())
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_debian_package_build_is_told_of_a_release_and_fetches_no_package(self):
        package = os.path.join(self.folder, 'orlune_1.0.2_amd64.deb')
        shutil.copyfile(DEB_PROGRAM, package)
        self.server.publish('1.0.2', package)
        program = self.start(program=DEB_PROGRAM)
        self.tray.request('event', id=CHECK_FOR_UPDATES)
        program.wait_line(LOG_NOT_DOWNLOADING, timeout=60)
        self.assertEqual(self.wait_shown(1), [('orlune 1.0.2 is available',
                                               "Install it with your system's package manager.")])
        # The task has ended with that line: whatever it fetched, the server has had.
        self.assertEqual(self.server.requested_paths(), ['/desktop/latest.json'])
        self.assertEqual(program.matching(LOG_FAILED), [])
        self.assertEqual(self.close_main_window(program), 0)
        self.assertEqual(len(self.shown()), 1, 'nothing more is told')

    def test_a_signed_release_is_announced_installed_and_the_program_reopens_as_it(self):
        inside, image, env = self.as_appimage()
        package = os.path.join(self.folder, 'orlune-1.0.2.AppImage')
        shutil.copyfile(PROGRAM, package)
        self.server.publish('1.0.2', package)

        program = self.start(env, program=inside)
        self.tray.request('event', id=CHECK_FOR_UPDATES)
        self.assertEqual(self.wait_shown(2), [('Updating orlune to 1.0.2\u2026', ''),
                                              ('orlune will reopen after the update', '')])
        # The same process goes on as the new image: it starts again and makes its windows.
        self.wait_for('the relaunch', lambda: len(program.matching(LOG_STARTING)) == 2, timeout=60)
        self.wait_for('the main window again', lambda: len(program.matching(LOG_MAIN_CREATED)) == 2, timeout=60)
        with open(image, 'rb') as new, open(package, 'rb') as published:
            self.assertEqual(new.read(), published.read(), 'the image is the release')
        # A check asked for by the relaunched program's tray, told on its one bus connection after
        # anything the update or the new start would have told.
        self.tray.wait_line(r'^registered ', count=2)
        self.server.routes({'/desktop/latest.json': {'status': 204}})
        self.tray.request('event', id=CHECK_FOR_UPDATES)
        self.wait_for('the later check\'s notification',
                      lambda: ('orlune is up to date', '') in self.shown(), timeout=30)
        self.assertEqual(len(self.shown()), 3, 'nothing more is told')
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
