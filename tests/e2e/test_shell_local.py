# SPDX-License-Identifier: MIT
"""The local origin, the test program's pages served by the program's own resolver: module
scripts with modulepreload and a dynamic import run; the configured CSP blocks a script from
another origin; "/splash" resolves through the ".html" fallback; "/" is a plain 404 after every
fallback, its one line on screen."""
import json
import os
import re
import subprocess
import time

import harness

APP = os.environ.get('ORLUNE_SHELL_TEST_APP', 'shell_test_app')


def report(program, page, timeout=20):
    found = program.wait_line(r'^E2E report main local (\{.*"page":"%s".*\})$' % re.escape(page), timeout)
    return json.loads(found.group(1))


class LocalOrigin(harness.ShellTestCase):

    def start(self, url):
        return self.start_program([APP, '--url', url, '--web-host', '127.0.0.3'])

    def test_module_scripts_modulepreload_and_dynamic_import_run(self):
        program = self.start('module.html')
        module = report(program, 'module')
        self.assertEqual((module['shared'], module['dyn']), ('shared-ok', 'dyn-ok'))
        # The configured policy, with the resolver's digests added to script-src.
        self.assertIn("script-src 'self' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='", module['csp'])
        self.assertTrue(module['csp'].startswith("default-src 'self'; "))
        program.wait_line(r'^E2E page-load finished orlune-app://localhost/module\.html$')

    def test_csp_blocks_a_script_from_another_origin(self):
        self.web.add_page('/evil.js', 'window.__evil_ran = true;', content_type='text/javascript')
        program = self.start('csp.html?port=%d' % self.web.port)
        blocked = report(program, 'csp')
        self.assertIn('/evil.js', blocked['blocked'])
        done = report(program, 'csp-done')
        self.assertFalse(done['evil_ran'])
        self.assertFalse(done['inline_ran'], 'inline scripts are refused by script-src')
        self.assertEqual(self.web.requests_to('127.0.0.3'), [], 'the blocked script was never fetched')

    def test_splash_resolves_through_the_html_fallback(self):
        program = self.start('/splash')
        splash = report(program, 'splash')
        self.assertTrue(splash['desktop'])
        self.assertEqual(splash['os'], 'linux')
        program.wait_line(r'\[orlune::pages\] asset /splash not found; trying /splash\.html$')
        program.wait_line(r'^E2E page-load finished orlune-app://localhost/splash$')

    def test_root_is_a_plain_404_after_every_fallback(self):
        program = self.start('/')
        for key, then in (('/index.html', '/index.html.html'), ('/index.html.html', '/index.html/index.html'),
                          ('/index.html/index.html', '/index.html')):
            program.wait_line(r'\[orlune::pages\] asset %s not found; trying %s$' % (re.escape(key), re.escape(then)))
        program.wait_line(r'\[orlune::pages\] asset /index\.html not found; no page for request /$')
        program.wait_line(r'\[orlune_shell::assets\] not found: orlune-app://localhost/$')
        # A document of its own (no engine error page), which runs nothing.
        program.wait_line(r'^E2E page-load finished orlune-app://localhost/$')
        self.assertEqual(program.matching(r'loading .* failed'), [])
        self.assertEqual(program.matching(r'^E2E report'), [])
        shot = os.path.join(self.folder, 'root-404.png')

        window = self.display.xdotool('search', '--name', '^shell test$').stdout.split()[0]
        place = dict(line.split('=') for line in
                     self.display.xdotool('getwindowgeometry', '--shell', window).stdout.split())

        def shows_text():
            # Dark pixels where the first line of a plain-text document sits in the window.
            self.display.screenshot(shot)
            crop = '300x30+%d+%d' % (int(place['X']) + 5, int(place['Y']) + 5)
            mean = subprocess.run(['convert', shot, '-crop', crop, '-colorspace', 'gray',
                                   '-threshold', '50%', '-format', '%[fx:mean]', 'info:'],
                                  stdout=subprocess.PIPE).stdout.decode()
            return float(mean or 1) < 0.999
        deadline = time.time() + 30
        while not shows_text():
            self.assertLess(time.time(), deadline, 'no 404 text on screen')
            time.sleep(0.5)


if __name__ == '__main__':
    harness.main()
