# SPDX-License-Identifier: MIT
"""The web application goes away mid-session (test build, web application at 127.0.0.3): a
reload of the page it showed fails, and the main window shows the offline screen, not the
engine's error page; once the web application is back, the offline screen's own retry takes the
window back to the address that failed, without a click. A frame that cannot be loaded (nothing
listens at its address) is the page's own business: the page stays."""
import os

from program_harness import (LOG_SPLASH_CLOSED, LOG_STILL_OFFLINE, PROGRAM, REPORT_JS,
                             WEB_HOST, WEB_PORT, ProgramTestCase, harness, main)

LOGIN = """<!doctype html><html><head><script>%s
report({page: 'login'});
location.href = '/clients/7';
</script></head><body>login</body></html>""" % REPORT_JS

CLIENT = """<!doctype html><html><head><script>%s
report({page: 'clients-7'});
</script></head><body><h1>client 7</h1>
<iframe src="http://127.0.0.4:9/gone.html"></iframe></body></html>"""

LOG_OFFLINE = (r'\[INFO\]\[orlune_desktop_lib::window\] Web app unreachable at '
               r'http://127\.0\.0\.3:%d/clients/7; showing offline screen$' % WEB_PORT)


class NetworkLoss(ProgramTestCase):

    def serve(self, web):
        web.add_page('/login', LOGIN, host=WEB_HOST)
        web.add_page('/clients/7', CLIENT % REPORT_JS, host=WEB_HOST)

    def test_a_failed_reload_shows_the_offline_screen_which_goes_back_to_the_address(self):
        self.serve(self.web)
        program = self.start_program([PROGRAM])
        self.web.wait_report(lambda host, r: r.get('page') == 'clients-7', timeout=30)
        program.wait_line(LOG_SPLASH_CLOSED, timeout=30)
        window = self.wait_for('the main window', self.main_windows)[0][0]
        self.assertEqual(program.matching(LOG_OFFLINE), [], "a frame that failed is the page's own business")

        self.web.stop()  # nothing listens on the web application's port any more
        self.display.focus(window)
        self.display.xdotool('key', 'F5')
        program.wait_line(LOG_OFFLINE)
        # The offline screen is up and retrying by itself.
        program.wait_line(LOG_STILL_OFFLINE, timeout=20)
        self.display.screenshot(os.path.join(self.folder, 'offline-mid-session.png'))

        back = harness.WebApp(self.hosts, WEB_PORT)
        self.addCleanup(back.stop)
        self.serve(back)
        # The next retry (every 7 s) finds it and loads the address that failed.
        back.wait_report(lambda host, r: r.get('page') == 'clients-7', timeout=20)
        self.assertEqual([r[2] for r in back.requests_to(WEB_HOST) if r[2] != '/report'][:1], ['/clients/7'])
        self.display.screenshot(os.path.join(self.folder, 'back.png'))
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
