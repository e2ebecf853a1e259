# SPDX-License-Identifier: MIT
"""A login outlives the program (test build, web application at 127.0.0.3): the web
application's persistent cookies (one set by its server, HttpOnly, and one by its page) come
back with the first request of the next start, after the main window was closed and after the
program was killed; its session cookie does not, as in a browser; the page's localStorage value
stays too."""
import os
import shutil
import signal

from program_harness import LOG_SPLASH_CLOSED, PROGRAM, REPORT_JS, WEB_HOST, ProgramTestCase, main

MONTH = 30 * 24 * 3600

# The login page signs in once: its server sets the login cookie (as a sign-in answer does), the
# page a remembered preference and a cookie for this visit alone. Each load reports what it has.
LOGIN = """<!doctype html><html><head><title>login</title><script>%s
(async () => {
  if (!localStorage.getItem('signed-in')) {
    await fetch('/sign-in', {method: 'POST'});
    document.cookie = 'theme=dark; Max-Age=%d; Path=/';
    document.cookie = 'visit=1; Path=/';
    localStorage.setItem('signed-in', 'yes');
    await fetch('/signed-in');
  }
  report({page: 'login', cookies: document.cookie, stored: localStorage.getItem('signed-in')});
})();
</script></head><body><h1>login</h1></body></html>""" % (REPORT_JS, MONTH)


class Sessions(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.web.add_page('/login', LOGIN, host=WEB_HOST)
        self.web.add_page('/sign-in', '', host=WEB_HOST, content_type='text/plain', headers={
            'Set-Cookie': 'login=abc123; Max-Age=%d; Path=/; HttpOnly; SameSite=Lax' % MONTH})

    def sign_in(self):
        """First start: the page signs in; returns the running program."""
        program = self.start_program([PROGRAM])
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
                # The next round signs in afresh.
                self.reset_web_data()

    def reset_web_data(self):
        for sub in ('data', 'cache'):
            folder = os.path.join(self.home, sub, 'io.orlune.e2e.desktop')
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
