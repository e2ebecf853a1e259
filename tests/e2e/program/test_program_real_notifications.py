# SPDX-License-Identifier: MIT
"""Notifications in a real notification server: Debian's xfce4-notifyd, with xfce4-panel's
notification area beside it, on the test's own session bus. Its bubbles are read from the
accessibility bus (their labels and buttons) and photographed.

The web application's notification is shown with its title and text and a "Show" button (this
server shows the default action as a button, and a click elsewhere on the bubble only dismisses
it); with the main window minimised, "Show" brings the window back, active, and the page's
click handler runs. "Check for Updates…" picked from the panel's menu ends in a bubble saying
the check failed and why, or, with an update server (the test's own) that has nothing newer,
that orlune is up to date. A download's bubble names the file and the folder, and its "Open
folder" button hands the folder to the system's handler (the opener capture)."""
import os
import subprocess
import unittest

from program_harness import PROGRAM, REPORT_JS, WEB_APP, ProgramTestCase, main
from real_desktop import (PANEL_HEIGHT, DesktopSession, centre, changed_in, menu_entries, missing, popup_menus,
                          settled_pixels, xprop)
from update_endpoint import PKI, UpdateServer

WEB_NOTIFICATION_PAGE = """<!doctype html><html><head><title>workspace</title><script>%s
const shown = new Notification('Report ready', {body: 'acme: 1200 visits'});
shown.onshow = () => report({page: 'shown'});
shown.onclick = () => report({page: 'clicked'});
</script></head><body><h1>workspace</h1></body></html>""" % REPORT_JS

EXPORTS_PAGE = """<!doctype html><html><head><title>exports</title><script>%s
report({page: 'exports'});
</script></head><body style="margin: 0">
<a id="attachment" href="/export/report.csv"
   style="position: absolute; left: 0; top: 0; width: 400px; height: 60px; display: block; background: #dde">report</a>
</body></html>""" % REPORT_JS

ATTACHMENT = b'client,visits\r\nacme,1200\r\n'
LOG_FINISHED = r'\[INFO\]\[orlune_desktop_lib::navigation\] Download finished: (\S+) -> (.+)$'
LOG_UPDATE_FAILED = r'\[WARN\]\[orlune_desktop_lib::updater\] Update check failed'
LOG_NO_UPDATE = r'\[INFO\]\[orlune_desktop_lib::updater\] No update available$'
UPDATES_PROGRAM = os.environ.get('ORLUNE_E2E_UPDATES_PROGRAM', 'orlune_e2e_updates')


@unittest.skipUnless(not missing('panel', 'notifyd', 'ocr'), missing('panel', 'notifyd', 'ocr'))
class RealNotifications(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.session = DesktopSession(self.folder, self.display)
        self.addCleanup(self.session.stop)

    def start_program(self, argv, env=None):
        env = env or self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = self.session.address
        return super().start_program(argv, env)

    def report(self, predicate, timeout=60):
        return self.web.wait_report(lambda host, r: predicate(r), timeout=timeout)[1]

    def main_window(self):
        window = self.wait_for('the main window', self.main_windows, timeout=30)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows(), timeout=30)
        return window

    def is_minimized(self, window):
        return '_NET_WM_STATE_HIDDEN' in xprop(self.display, window, '_NET_WM_STATE')

    def bubble(self, title, timeout=30):
        """The bubble whose first label is `title`, once it is on screen, photographed into
        bubble-<title>.png."""
        found = self.wait_for('the bubble "%s"' % title,
                              lambda: [b for b in self.session.bubbles() if b['labels'][:1] == [title]],
                              timeout=timeout)[0]
        path = os.path.join(self.folder, 'bubble-%s.png' % title.replace(' ', '-').replace("'", ''))
        full = os.path.join(self.folder, 'screen.png')
        self.display.screenshot(full)
        x, y, width, height = found['extents']
        subprocess.run(['convert', full, '-crop', '%dx%d+%d+%d' % (width, height, x, y), '+repage', path],
                       check=True, timeout=30)
        os.unlink(full)
        return found

    def start_panel(self):
        """xfce4-panel, and how its notification area looks before the program's icon is there:
        the panel's left half, where the area is (bubbles show at the right)."""
        self.session.start_panel()
        self.panel = (0, 0, int(self.screen_size.split('x')[0]) // 2, PANEL_HEIGHT)
        self.empty_panel = settled_pixels(self.display, self.panel, 'the panel drawn')

    def pick_in_tray_menu(self, label):
        """A right click on the program's icon in the panel, then a click on the entry `label`
        (as the menu reads off the screen)."""
        icon = self.wait_for('the tray icon', lambda: changed_in(self.display, self.panel, self.empty_panel))
        self.click(centre(icon), button=3)
        menu = self.wait_for('the panel\'s menu', lambda: popup_menus(self.display))[0]
        entries = self.wait_for('the menu drawn', lambda: [e for e in menu_entries(
            self.display, menu, os.path.join(self.folder, 'panel-menu.png')) if e[1] == label])
        self.click(entries[0][2])

    def click(self, point, button=1):
        self.display.xdotool('mousemove', str(point[0]), str(point[1]), 'click', str(button))

    def test_a_web_notification_and_a_tray_update_check_in_the_bubbles_show_brings_the_window_back(self):
        self.web.add_page('/login', WEB_NOTIFICATION_PAGE)
        self.start_panel()
        self.session.start_notifyd()
        program = self.start_program([PROGRAM])
        window = self.main_window()

        bubble = self.bubble('Report ready')
        self.assertEqual(bubble['labels'], ['Report ready', 'acme: 1200 visits'])
        self.assertEqual(sorted(bubble['buttons']), ['Show'])
        self.report(lambda r: r.get('page') == 'shown')

        # The user minimises the window, then presses the bubble's "Show".
        self.display.xdotool('windowminimize', '--sync', window)
        self.wait_for('the window minimised', lambda: self.is_minimized(window))
        self.click(centre(bubble['buttons']['Show']))
        self.report(lambda r: r.get('page') == 'clicked')
        self.wait_for('the window back', lambda: not self.is_minimized(window))
        self.wait_for('the window active', lambda: self.display.xdotool('getactivewindow').stdout.strip() == window)
        self.wait_for('the bubble gone', lambda: not self.session.bubbles())
        self.display.screenshot(os.path.join(self.folder, 'after-show.png'))

        # "Check for Updates…" from the panel's menu: the check fails (nothing listens at the
        # update endpoint) and a bubble says so, with the reason.
        self.pick_in_tray_menu('Check for Updates...')
        program.wait_line(LOG_UPDATE_FAILED, timeout=30)
        bubble = self.bubble("Couldn't check for updates")
        self.assertEqual(bubble['labels'], ["Couldn't check for updates", "Couldn't connect to server"])
        self.assertEqual(bubble['buttons'], {}, 'nothing to act on')
        self.assertEqual(self.close_main_window(program), 0)

    @unittest.skipUnless(PKI, 'needs ORLUNE_E2E_UPDATE_PKI (ctest sets it)')
    def test_a_tray_check_that_finds_nothing_says_up_to_date(self):
        # The update build, whose update server (the test's own) has no newer release.
        server = UpdateServer(self.folder)
        self.addCleanup(server.stop)
        server.routes({'/desktop/latest.json': {'status': 204}})
        self.web.add_page('/login', '<!doctype html><title>login</title><h1>login</h1>')
        self.start_panel()
        self.session.start_notifyd()
        program = self.start_program([UPDATES_PROGRAM])
        self.main_window()
        self.pick_in_tray_menu('Check for Updates...')
        program.wait_line(LOG_NO_UPDATE, timeout=30)
        bubble = self.bubble('orlune is up to date')
        self.assertEqual((bubble['labels'], bubble['buttons']), (['orlune is up to date'], {}))
        self.assertEqual(self.close_main_window(program), 0)

    def test_a_download_bubble_opens_its_folder(self):
        exports = self.downloads_into_exports()
        self.web.add_page('/login', EXPORTS_PAGE)
        self.web.add_page('/export/report.csv', ATTACHMENT, content_type='text/csv',
                          headers={'Content-Disposition': 'attachment; filename="report.csv"'})
        self.session.start_notifyd()
        program = self.start_program([PROGRAM])
        self.report(lambda r: r.get('page') == 'exports')
        window = self.main_window()

        self.display.xdotool('mousemove', '--window', window, '200', '30', 'click', '1')
        self.assertEqual(program.wait_line(LOG_FINISHED, timeout=30).groups(),
                         (WEB_APP + '/export/report.csv', os.path.join(exports, 'report.csv')))
        bubble = self.bubble('report.csv saved to Exports')
        self.assertEqual(bubble['labels'], ['report.csv saved to Exports', exports])
        self.assertEqual(sorted(bubble['buttons']), ['Open folder'])
        self.assertEqual(self.opened(), [])
        self.click(centre(bubble['buttons']['Open folder']))
        self.assertEqual(self.wait_opened(lambda url: 'Exports' in url), exports)
        self.wait_for('the bubble gone', lambda: not self.session.bubbles())
        self.assertEqual(self.opened(), [exports], 'the folder opened once, nothing else')
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
