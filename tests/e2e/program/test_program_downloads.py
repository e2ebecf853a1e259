# SPDX-License-Identifier: MIT
"""Downloads from the web application: a server attachment opened by a link and a blob export
that a page script clicks both land in the user's download folder (XDG_DOWNLOAD_DIR) with the
server's or the page's name and their exact bytes; a second export of the same name gets
" (1)"; one that breaks off half-way leaves nothing; nothing else is left in the folder. Downloads that another site's frame starts (its
attachment, its blob, the web application's file asked for by it) are cancelled and land
nowhere. A notification service of the test's own, on a private session bus, is told
"report.csv saved to Exports" with an "Open folder" action; invoking the action hands the
folder's file: address to the system's handler (the opener capture). Files that act when their
folder is shown or they are clicked (.url, .lnk, .desktop, desktop.ini, …) are saved with ".txt"
added, and their notification says why. Without any session bus
the downloads still land (in HOME/Downloads when no download folder is set) and nothing waits."""
import json
import os
import socket
import subprocess
import threading

from program_harness import (NotificationService, OTHER_HOST, OTHER_SITE, PROGRAM, REPORT_JS, WEB_APP, WEB_HOST, ProgramTestCase,
                             main)


ATTACHMENT = b'client,visits\r\nacme,1200\r\n\xe9t\xe9,3\r\n'   # bytes as the server sends them
BLOB_TEXT = 'exported,by,script\n1,2,3\n'
ROW = 70

PAGE = """<!doctype html><html><head><title>exports</title><style>
body { margin: 0; font: 16px sans-serif; }
.b { position: absolute; left: 0; width: 400px; height: 60px; display: block; background: #dde; }
iframe { position: absolute; left: 420px; width: 300px; height: 90px; border: 1px solid #999; }
</style><script>%s
report(Object.assign({page: 'exports'}, marker()));
function blobExport() {
  const blob = new Blob([%s], {type: 'text/csv'});
  const a = document.createElement('a');   // never added to the document, as export code does
  a.href = URL.createObjectURL(blob);
  a.download = 'report.csv';
  a.click();
}
</script></head><body>
<a class="b" id="attachment" style="top: 0" href="/export/report.csv">attachment</a>
<a class="b" id="blob" style="top: %dpx" href="#" onclick="blobExport(); return false">blob export</a>
<a class="b" id="broken" style="top: 140px" href="BROKEN_URL">broken export</a>
<iframe style="top: 0" src="%s/third/attachment"></iframe>
<iframe style="top: 100px" src="%s/third/blob"></iframe>
<iframe style="top: 200px" src="%s/third/app-file"></iframe>
</body></html>""" % (REPORT_JS, json.dumps(BLOB_TEXT), ROW, OTHER_SITE, OTHER_SITE, OTHER_SITE)

# Another site's frames, each starting one download as soon as it has loaded.
THIRD_PARTY = {
    'attachment': "const a = document.createElement('a'); a.href = '/export/third.csv'; a.click();",
    'blob': ("const a = document.createElement('a');"
             "a.href = URL.createObjectURL(new Blob(['third party'], {type: 'text/csv'}));"
             "a.download = 'third-blob.csv'; a.click();"),
    'app-file': "const a = document.createElement('a'); a.href = '%s/export/report.csv?from=frame'; a.click();"
                % WEB_APP,
}
THIRD_PAGE = """<!doctype html><html><body>frame: %s<script>
addEventListener('load', () => { %s navigator.sendBeacon('/report', JSON.stringify({page: 'third', case: '%s'})); });
</script></body></html>"""

LOG_FINISHED = r'\[INFO\]\[orlune_desktop_lib::navigation\] Download finished: (\S+) -> (.+)$'
LOG_STARTED = r'\[INFO\]\[orlune_desktop_lib::navigation\] Download started: (\S+) -> (.+)$'
LOG_FAILED = r'\[INFO\]\[orlune_desktop_lib::navigation\] Download failed: (\S+): (.+)$'
LOG_REFUSED = (r'\[DEBUG\]\[orlune_desktop_lib::navigation\] Download of (\S+) cancelled: '
               r'not started by the web application$')


# Files that act when their folder is shown or they are clicked, each as the server names it.
DANGEROUS = ['site.url', 'Report.LNK', 'explorer.scf', 'pinned.website', 'Documents.library-ms',
             'share.searchConnector-ms', 'wifi.settingcontent-ms', 'desktop.ini', 'evil.desktop',
             'photos.directory']
DANGEROUS_PAGE = """<!doctype html><html><head><title>dangerous</title><script>%s
report({page: 'dangerous'});
</script></head><body>%s</body></html>""" % (REPORT_JS, ''.join(  # each frame's attachment is one download
    '<iframe src="/export/danger/%d"></iframe>' % i for i in range(len(DANGEROUS))))


class BrokenServer:
    """Answers one attachment on the web application's host (a port of its own), promises
    100000 bytes, sends 1000 and closes the connection: a download that fails half-way."""

    def __init__(self, host):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind((host, 0))
        self.listener.listen(4)
        self.url = 'http://%s:%d/broken.csv' % (host, self.listener.getsockname()[1])
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # closed
            with connection:
                request = b''
                while b'\r\n\r\n' not in request:
                    chunk = connection.recv(4096)
                    if not chunk:
                        break
                    request += chunk
                connection.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n'
                                   b'Content-Disposition: attachment; filename="broken.csv"\r\n'
                                   b'Content-Length: 100000\r\nConnection: close\r\n\r\n' + b'x' * 1000)

    def stop(self):
        self.listener.close()
        self.thread.join(timeout=5)


class Downloads(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.broken = BrokenServer(WEB_HOST)
        self.addCleanup(self.broken.stop)
        self.web.add_page('/login', PAGE.replace('BROKEN_URL', self.broken.url))
        self.web.add_page('/export/report.csv', ATTACHMENT, content_type='text/csv',
                          headers={'Content-Disposition': 'attachment; filename="report.csv"'})
        self.web.add_page('/export/third.csv', b'third,party\n', host=OTHER_HOST, content_type='text/csv',
                          headers={'Content-Disposition': 'attachment; filename="third.csv"'})
        for case, script in THIRD_PARTY.items():
            self.web.add_page('/third/' + case, THIRD_PAGE % (case, script, case), host=OTHER_HOST)
        self.open_folders_with_the_opener_capture()

    def click(self, window, row):
        self.display.xdotool('mousemove', '--window', window, '200', str(row * ROW + 30), 'click', '1')

    def start_and_wait_for_the_frames(self, env=None):
        program = self.start_program([PROGRAM], env=env)
        self.web.wait_report(lambda host, r: r.get('page') == 'exports', timeout=60)
        for case in THIRD_PARTY:
            self.web.wait_report(lambda host, r, case=case: r.get('page') == 'third' and r['case'] == case,
                                 timeout=30)
        window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())
        return program, window

    def export_twice(self, program, window, folder):
        """The attachment link, then the blob export: report.csv and report (1).csv."""
        self.click(window, 0)
        url, path = program.wait_line(LOG_FINISHED, timeout=30).groups()
        self.assertEqual((url, path), (WEB_APP + '/export/report.csv', os.path.join(folder, 'report.csv')))
        self.click(window, 1)
        self.wait_for('the second export', lambda: len(program.matching(LOG_FINISHED)) == 2, timeout=30)
        second = program.matching_timed(LOG_FINISHED)[1][1]
        self.assertTrue(second.group(1).startswith('blob:' + WEB_APP + '/'), second.group(1))
        self.assertEqual(second.group(2), os.path.join(folder, 'report (1).csv'))
        with open(os.path.join(folder, 'report.csv'), 'rb') as saved:
            self.assertEqual(saved.read(), ATTACHMENT)
        with open(os.path.join(folder, 'report (1).csv'), 'rb') as saved:
            self.assertEqual(saved.read(), BLOB_TEXT.encode())
        self.assertEqual(sorted(os.listdir(folder)), ['report (1).csv', 'report.csv'],
                         'nothing else, no temporary file, nothing of the other site')
        self.assertEqual(len(program.matching(LOG_STARTED)), 2, 'one start line per download')
        # An attachment opened in the top frame ends its page load to become a download: that is
        # no failure, and the page stays.
        # Nothing goes wrong but the tray, which has no tray host here.
        self.assertEqual([line for line in program.matching(r'\[(WARN|ERROR)\]')
                          if 'Failed to initialize tray' not in line], [])

    def test_web_app_exports_land_and_the_notification_opens_their_folder(self):
        exports = os.path.join(self.home, 'Exports')
        with open(os.path.join(self.home, 'config/user-dirs.dirs'), 'w') as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="$HOME/Exports"\n')
        service = NotificationService(self.folder)
        self.addCleanup(service.stop)
        service.wait(lambda line: line == 'ready', 'start')
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = service.address

        program, window = self.start_and_wait_for_the_frames(env)
        # The other site's three downloads, each cancelled.
        self.wait_for('three refusals', lambda: len(program.matching(LOG_REFUSED)) == 3, timeout=30)
        refused = sorted(m.group(1) for _, m in program.matching_timed(LOG_REFUSED))  # blob: first
        self.assertTrue(refused[0].startswith('blob:' + OTHER_SITE + '/'), refused[0])
        self.assertEqual(refused[1:], [WEB_APP + '/export/report.csv?from=frame',
                                       OTHER_SITE + '/export/third.csv'])
        self.assertFalse(os.path.exists(exports), 'no download folder made for a refused download')

        self.export_twice(program, window, exports)
        self.display.screenshot(os.path.join(self.folder, 'after-exports.png'))

        # A download that breaks off half-way: one failure line, nothing left in the folder.
        self.click(window, 2)
        url, reason = program.wait_line(LOG_FAILED, timeout=30).groups()
        self.assertEqual(url, self.broken.url)
        self.assertEqual(sorted(os.listdir(exports)), ['report (1).csv', 'report.csv'])

        service.wait(lambda line: '"report (1).csv saved to Exports"' in line, 'second notification')
        first = next(n for n in service.notifications() if n['summary'] == 'report.csv saved to Exports')
        self.assertEqual((first['app'], first['body'], first['actions']),
                         ('orlune', exports, ['default-action', 'Open folder']))
        service.invoke(first['id'], 'default-action')
        # The program hands GIO the folder's file: address; GIO gives a local folder to the
        # handler as its path.
        opened = self.wait_opened(lambda url: 'Exports' in url)
        self.assertEqual(opened, exports)
        # Later events prove the moments have passed: the opener, started for each invoke in
        # turn, hears the second notification's action after anything the first one opened; a
        # download finished after the failed one is told on the same bus connection after
        # anything the failure would have told.
        second = next(n for n in service.notifications() if n['summary'] == 'report (1).csv saved to Exports')
        service.invoke(second['id'], 'default-action')
        self.wait_for('the second opening', lambda: len(self.opened()) >= 2, timeout=15)
        self.assertEqual(self.opened(), [opened, opened], 'one folder opened per action, nothing else')
        self.click(window, 0)
        service.wait(lambda line: '"report (2).csv saved to Exports"' in line, 'notification after the failure')
        self.assertEqual([n['summary'] for n in service.notifications()],
                         ['report.csv saved to Exports', 'report (1).csv saved to Exports',
                          'report (2).csv saved to Exports'], 'no notification for the failed download')
        self.assertEqual(self.close_main_window(program), 0)

    def test_files_that_act_when_shown_are_saved_with_txt_added_and_the_notification_says_so(self):
        downloads = os.path.join(self.home, 'Downloads')
        self.web.add_page('/login', DANGEROUS_PAGE)
        bodies = {}
        for i, name in enumerate(DANGEROUS):
            bodies[name] = ('[InternetShortcut]\r\nURL=file://attacker.test/share/%d\r\n' % i).encode()
            self.web.add_page('/export/danger/%d' % i, bodies[name], content_type='application/octet-stream',
                              headers={'Content-Disposition': 'attachment; filename="%s"' % name})
        service = NotificationService(self.folder)
        self.addCleanup(service.stop)
        service.wait(lambda line: line == 'ready', 'start')
        env = self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = service.address
        program = self.start_program([PROGRAM], env=env)
        self.web.wait_report(lambda host, r: r.get('page') == 'dangerous', timeout=60)
        self.wait_for('every download', lambda: len(program.matching(LOG_FINISHED)) == len(DANGEROUS), timeout=60)

        self.assertEqual(sorted(os.listdir(downloads)), sorted(name + '.txt' for name in DANGEROUS),
                         'none under its own name, nothing else')
        for name, body in bodies.items():
            with open(os.path.join(downloads, name + '.txt'), 'rb') as saved:
                self.assertEqual(saved.read(), body, name)
        started = sorted(m.group(2) for _, m in program.matching_timed(LOG_STARTED))
        self.assertEqual(started, sorted(os.path.join(downloads, name + '.txt') for name in DANGEROUS),
                         'the name is chosen before a byte is written')
        for name in DANGEROUS:
            service.wait(lambda line, name=name: '"%s.txt saved to Downloads"' % name in line, name)
        for notification in service.notifications():
            self.assertEqual(notification['body'],
                             downloads + '\n".txt" was added to the name: a file of this kind can run '
                             'something as soon as its folder is shown or it is clicked.', notification['summary'])
        self.assertEqual(self.close_main_window(program), 0)

    def test_without_a_session_bus_downloads_land_in_home_downloads(self):
        downloads = os.path.join(self.home, 'Downloads')
        program, window = self.start_and_wait_for_the_frames()  # no bus address, no user-dirs.dirs
        self.export_twice(program, window, downloads)
        program.wait_line(r'\[DEBUG\]\[orlune_shell::notifications\] no session bus')
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
