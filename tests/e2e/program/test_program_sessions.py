# SPDX-License-Identifier: MIT
"""A login outlives the program (test build, web application at 127.0.0.3): the web
application's persistent cookies (one set by its server, HttpOnly, and one by its page) come
back with the first request of the next start, after the main window was closed, after the
program was killed and after an update the updater installed (the update build, run as an
AppImage: the image replaced by the signed release of a loopback update server and started
again); its session cookie does not, as in a browser; the page's localStorage value stays too,
and its IndexedDB record after a close and an update."""
import os
import shutil
import signal

from program_harness import (LOG_MAIN_CLOSED, LOG_MAIN_CREATED, LOG_SPLASH_CLOSED, PROGRAM, REPORT_JS, WEB_HOST,
                             ProgramTestCase, main)
from update_endpoint import PKI, UpdateServer

UPDATES_PROGRAM = os.environ.get('ORLUNE_E2E_UPDATES_PROGRAM', 'orlune_e2e_updates')
LOG_STARTING = r'\[INFO\]\[orlune_desktop_lib\] Starting orlune'
LOG_RELAUNCHING = r'\[INFO\]\[orlune_desktop_lib::updater\] Update installed; relaunching$'

MONTH = 30 * 24 * 3600

# The login page signs in once: its server sets the login cookie (as a sign-in answer does), the
# page a remembered preference, a cookie for this visit alone, a localStorage value and an
# IndexedDB record; then it does what the test adds (%(then)s). Each load reports what it has.
LOGIN = """<!doctype html><html><head><title>login</title><script>%(report)s
function account(value) {
  // The record 'account' of the store 'kv': read (no value) or written; settles once the
  // transaction is complete.
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('session', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const transaction = db.transaction('kv', value === undefined ? 'readonly' : 'readwrite');
      const store = transaction.objectStore('kv');
      let found = null;
      if (value === undefined) {
        const read = store.get('account');
        read.onsuccess = () => { found = read.result === undefined ? null : read.result; };
      } else {
        store.put(value, 'account');
      }
      transaction.oncomplete = () => { db.close(); resolve(found); };
      transaction.onerror = () => reject(transaction.error);
    };
  });
}
(async () => {
  let signedIn = false;
  if (!localStorage.getItem('signed-in')) {
    await fetch('/sign-in', {method: 'POST'});
    document.cookie = 'theme=dark; Max-Age=%(month)d; Path=/';
    document.cookie = 'visit=1; Path=/';
    localStorage.setItem('signed-in', 'yes');
    await account('ana');
    await fetch('/signed-in');
    signedIn = true;
  }
  let record;
  try { record = await account(); } catch (e) { record = 'error: ' + e; }
  report({page: 'login', cookies: document.cookie, stored: localStorage.getItem('signed-in'), record: record});
  if (signedIn) { %(then)s }
})();
</script></head><body><h1>login</h1></body></html>"""


def login_page(then=''):
    return LOGIN % {'report': REPORT_JS, 'month': MONTH, 'then': then}


class Sessions(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.web.add_page('/login', login_page(), host=WEB_HOST)
        self.web.add_page('/sign-in', '', host=WEB_HOST, content_type='text/plain', headers={
            'Set-Cookie': 'login=abc123; Max-Age=%d; Path=/; HttpOnly; SameSite=Lax' % MONTH})

    def sign_in(self, argv=(PROGRAM,), env=None):
        """First start: the page signs in; returns the running program."""
        program = self.start_program(list(argv), env=env)
        self.web.wait_report(lambda host, r: r.get('page') == 'login', timeout=30)
        self.assertEqual(self.cookie_names('/signed-in'), ['login', 'theme', 'visit'])
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        return program

    def cookie_names(self, path, since=0):
        """The names of the cookies the first request for `path` (after the first `since`
        requests) carried."""
        header = next(c for h, p, c in self.web.cookies[since:] if h == WEB_HOST and p == path)
        return sorted(part.split('=', 1)[0] for part in (header or '').split('; ') if part)

    def cookies_of_the_next_start(self):
        """Starts the program again; returns the names of the cookies its first /login request
        carried, and what that page then reported."""
        self.web.reports.clear()
        before = len(self.web.cookies)
        program = self.start_program([PROGRAM])
        _, report = self.web.wait_report(lambda host, r: r.get('page') == 'login', timeout=30)
        names = self.cookie_names('/login', before)
        self.assertEqual(self.close_main_window(program), 0)
        return names, report

    def test_persistent_cookies_outlive_a_restart_and_a_killed_program_and_session_cookies_do_not(self):
        for name, end in (('closed', 'close'), ('killed', 'kill')):
            with self.subTest(name):
                program = self.sign_in()
                if end == 'close':
                    self.assertEqual(self.close_main_window(program), 0)
                else:
                    program.process.send_signal(signal.SIGKILL)
                    program.wait_exit()
                names, report = self.cookies_of_the_next_start()
                self.assertEqual(names, ['login', 'theme'])
                self.assertEqual((report['cookies'], report['stored']), ('theme=dark', 'yes'))
                if end == 'close':
                    # After a kill the engine has been seen to lose the IndexedDB record written
                    # just before (its store was there, the record not: 2 runs in about 40 on a
                    # loaded machine), so only an orderly end is held to it.
                    self.assertEqual(report['record'], 'ana')
                # The next round signs in afresh.
                self.reset_web_data()

    def test_a_login_outlives_an_update_the_updater_installed(self):
        if not PKI:
            self.skipTest('needs ORLUNE_E2E_UPDATE_PKI (ctest sets it)')
        # The program runs as an AppImage would: the image is a file of its own, the program
        # inside the mounted folder ($APPDIR). The release is the same program with a trailer of
        # its own, so that the image it leaves is told from the one it replaced.
        appdir = os.path.join(self.folder, 'appdir')
        os.makedirs(appdir)
        inside = os.path.join(appdir, 'orlune')
        shutil.copy2(UPDATES_PROGRAM, inside)
        image = os.path.join(self.folder, 'orlune.AppImage')
        shutil.copy2(UPDATES_PROGRAM, image)
        package = os.path.join(self.folder, 'orlune-1.0.2.AppImage')
        with open(UPDATES_PROGRAM, 'rb') as program_file, open(package, 'wb') as out:
            out.write(program_file.read() + b'\0release 1.0.2\0')
        server = UpdateServer(self.folder)
        self.addCleanup(server.stop)
        server.publish('1.0.2', package)

        # Signed in, the page asks for an update check as the web application's menu would.
        self.web.add_page('/login', login_page("window.__ORLUNE_BRIDGE__.invoke('check_for_updates');"),
                          host=WEB_HOST)
        env = self.environment()
        env.update({'APPIMAGE': image, 'APPDIR': appdir})
        program = self.sign_in([inside], env)
        self.web.reports.clear()
        before = len(self.web.cookies)
        program.wait_line(LOG_RELAUNCHING, timeout=60)
        self.assertEqual(program.wait_exit(timeout=60), 0)
        # The old program started the new image before it ended; that one writes to the same
        # output.
        self.wait_for('the relaunch', lambda: len(program.matching(LOG_STARTING)) == 2, timeout=60)
        with open(image, 'rb') as new, open(package, 'rb') as published:
            self.assertEqual(new.read(), published.read(), 'the image is the release')
        relaunched = self.wait_for('the relaunched process', lambda: self.processes_of(image))
        self.assertEqual(len(relaunched), 1)
        self.addCleanup(self.end_process, relaunched[0])

        _, report = self.web.wait_report(lambda host, r: r.get('page') == 'login', timeout=30)
        self.assertEqual(self.cookie_names('/login', before), ['login', 'theme'])
        self.assertEqual((report['cookies'], report['stored'], report['record']), ('theme=dark', 'yes', 'ana'))
        self.wait_for('the main window again', lambda: len(program.matching(LOG_MAIN_CREATED)) == 2, timeout=60)
        # The user closes the relaunched program's main window (pressing again should the key be
        # lost, as close_main_window does for a program the test started).
        window = self.wait_for('the main window', self.main_windows)[0][0]
        for _ in range(3):
            if not self.display.focus(window):
                break
            self.display.xdotool('key', 'alt+F4')
            try:
                self.wait_for('the relaunched program to close its window',
                              lambda: len(program.matching(LOG_MAIN_CLOSED)) == 2, timeout=5)
                break
            except AssertionError:
                print('the window is still open after Alt+F4; pressing it again')
        self.wait_for('the relaunched program to end', lambda: not self.processes_of(image), timeout=30)

    @staticmethod
    def processes_of(executable):
        """The PIDs of the processes running `executable`."""
        found = []
        for entry in os.listdir('/proc'):
            if entry.isdigit():
                try:
                    if os.readlink('/proc/%s/exe' % entry) == executable:
                        found.append(int(entry))
                except OSError:
                    pass
        return found

    @staticmethod
    def end_process(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def reset_web_data(self):
        for sub in ('data', 'cache'):
            folder = os.path.join(self.home, sub, 'io.orlune.e2e.desktop')
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
