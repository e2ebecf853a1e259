# SPDX-License-Identifier: MIT
"""The update task as pages start it, and the program behind a proxy.

One task at a time: fifty "check_for_updates" calls in a burst, while the first task waits for
its manifest, start no second task (one manifest request, 49 "Update check already running"
lines); once that task has ended, the next call starts a new one.

Behind a proxy: the web application is reachable only through a proxy that the system's
settings name (here the environment, which GLib reads when there are no desktop settings). The
probe goes to the proxy, the main window loads the web application through it, and the update
client asks for its manifest through it too."""
import os
import subprocess

from program_harness import (LOG_MAIN_CREATED, LOG_SPLASH_CLOSED, LOG_UNREACHABLE, PROGRAM, REPORT_JS, UPDATE_PORT, WEB_APP,
                             WEB_HOST, WEB_PORT, ProgramTestCase, main)
from update_endpoint import ConnectProxy, StalledEndpoint

BURST = """<!doctype html><html><head><title>updates</title><script>%s
const bridge = window.__ORLUNE_BRIDGE__;
(async () => {
  const calls = [];
  for (let i = 0; i < 50; ++i) calls.push(bridge.invoke('check_for_updates'));
  const answers = await Promise.all(calls);
  report({page: 'burst', answers: answers});
  // Once the test says the first task is over, one more request.
  for (;;) {
    const go = await fetch('/go', {cache: 'no-store'});
    if (go.ok) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  report({page: 'again', answer: await bridge.invoke('check_for_updates')});
})();
</script></head><body style="background:#fff"><h1>updates</h1></body></html>""" % REPORT_JS

BEHIND_PROXY = """<!doctype html><html><head><title>behind a proxy</title><script>%s
(async () => {
  await window.__ORLUNE_BRIDGE__.invoke('check_for_updates');
  report(Object.assign({page: 'login'}, marker()));
})();
</script></head><body style="background:#fff"><h1>through the proxy</h1></body></html>""" % REPORT_JS

LOG_ALREADY_RUNNING = r'\[INFO\]\[orlune_desktop_lib::updater\] Update check already running$'
LOG_UPDATE_FAILED = (r'\[WARN\]\[orlune_desktop_lib::updater\] Update check failed \(expected until the '
                     r'updater is configured\): ')


def screenshot_when_painted(test, name):
    """A screenshot once the page's heading shows at the top of the main window (the web view
    paints a moment after the page has loaded)."""
    path = os.path.join(test.folder, name)

    def painted():
        test.display.screenshot(path)
        spread = subprocess.run(['convert', path, '-crop', '600x80+10+25', '-format', '%[fx:standard_deviation]',
                                 'info:'], capture_output=True, text=True).stdout
        return float(spread or 0) > 0.01

    test.wait_for('the page painted', painted, timeout=20, step=0.3)


class OneTaskAtATime(ProgramTestCase):

    def test_fifty_calls_make_one_manifest_request_and_the_next_call_after_it_a_second(self):
        endpoint = StalledEndpoint(WEB_HOST, UPDATE_PORT)
        self.addCleanup(endpoint.close)
        self.web.add_page('/login', BURST, host=WEB_HOST)
        program = self.start_program([PROGRAM])

        _, burst = self.web.wait_report(lambda host, r: r.get('page') == 'burst')
        self.assertEqual(burst['answers'], [None] * 50)
        self.wait_for('49 refused starts', lambda: len(program.matching(LOG_ALREADY_RUNNING)) >= 49)
        self.wait_for('the manifest request', lambda: endpoint.connections() >= 1)
        self.assertEqual(endpoint.connections(), 1, 'one task asked for the manifest')
        self.assertEqual(program.matching(LOG_UPDATE_FAILED), [], 'the first task still waits')

        # The endpoint hangs up: the first task ends with its warn line.
        endpoint.release()
        program.wait_line(LOG_UPDATE_FAILED, timeout=20)
        self.web.add_page('/go', 'go', host=WEB_HOST, content_type='text/plain')
        _, again = self.web.wait_report(lambda host, r: r.get('page') == 'again')
        self.assertIsNone(again['answer'])
        self.wait_for('the second manifest request', lambda: endpoint.connections() >= 2)
        self.assertEqual(len(program.matching(LOG_ALREADY_RUNNING)), 49)
        program.wait_line(LOG_SPLASH_CLOSED)
        screenshot_when_painted(self, 'updates.png')
        self.assertEqual(self.close_main_window(program), 0)


class BehindAProxy(ProgramTestCase):
    # The web application listens on another address than the build's; only the proxy knows
    # the way there. Nothing at all answers at the build's own address.
    hosts = ('127.0.0.7',)

    def test_probe_web_view_and_update_client_go_through_the_proxy(self):
        self.web.add_page('/login', BEHIND_PROXY)
        proxy = ConnectProxy({(WEB_HOST, WEB_PORT): ('127.0.0.7', WEB_PORT)})
        self.addCleanup(proxy.close)
        env = self.environment()
        for name in ('no_proxy', 'NO_PROXY', 'all_proxy', 'ALL_PROXY'):
            env.pop(name, None)
        env.update({'http_proxy': proxy.url, 'https_proxy': proxy.url})
        program = self.start_program([PROGRAM], env=env)

        program.wait_line(r'\[INFO\]\[orlune_desktop_lib::network\] Probing the proxy 127\.0\.0\.1:%d named for %s$'
                          % (proxy.port, WEB_APP.replace('.', r'\.')))
        program.wait_line(LOG_MAIN_CREATED)
        _, login = self.web.wait_report(lambda host, r: r.get('page') == 'login')
        self.assertTrue(login['desktop'])
        self.assertEqual(program.matching(LOG_UNREACHABLE), [])
        self.assertIn('GET %s/login HTTP/1.1' % WEB_APP, proxy.request_lines())
        # The update client asked the proxy for a tunnel to the update endpoint (which the proxy
        # cannot reach: the task ends with its warn line).
        self.wait_for('the update tunnel', lambda: 'CONNECT %s:%d HTTP/1.1' % (WEB_HOST, UPDATE_PORT)
                      in proxy.request_lines())
        program.wait_line(LOG_UPDATE_FAILED, timeout=20)
        program.wait_line(LOG_SPLASH_CLOSED)
        screenshot_when_painted(self, 'behind-proxy.png')
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
