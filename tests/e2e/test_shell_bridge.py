# SPDX-License-Identifier: MIT
"""The command bridge: a local page listens to events and calls a granted operation; the remote
page is refused the same operation by the access policy but reaches the program's own commands;
unknown names are "not found"; bad arguments reject; a cross-origin iframe cannot reach the
bridge; the opener's link interception works in local pages."""
import json
import os
import re

import harness

APP = os.environ.get('ORLUNE_SHELL_TEST_APP', 'shell_test_app')

REMOTE = """<!doctype html><html><head><title>remote</title><script>
const bridge = window.__ORLUNE_BRIDGE__;
const outcome = async (p) => { try { return {ok: true, value: await p}; } catch (e) { return {ok: false, error: e}; } };
(async () => {
  const r = {page: 'remote'};
  r.os_type = await outcome(bridge.invoke('os.type'));
  r.listen = await outcome(bridge.listen('test:ping', () => {}));
  r.open = await outcome(bridge.invoke('opener.open_url', {url: 'https://127.0.0.4:9/x'}));
  r.echo = await outcome(bridge.invoke('test.echo', {a: 1}));
  r.unknown = await outcome(bridge.invoke('nope'));
  r.not_json = await outcome(bridge.invoke('test.echo', {f: 1n}));
  r.handler_visible = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orlune);
  r.replaced = (() => { try { window.__ORLUNE_BRIDGE__ = null; } catch (e) {} return window.__ORLUNE_BRIDGE__ === bridge; })();
  await bridge.invoke('test.report', r);
})();
</script></head><body>remote<iframe src="http://127.0.0.4:%(port)d/frame.html"
  onload="bridge.invoke('test.report', {page: 'after-frame'})"></iframe></body></html>"""

FRAME = """<!doctype html><html><head><script>
const r = {page: 'frame'};
try { r.parent_bridge = typeof parent.__ORLUNE_BRIDGE__; } catch (e) { r.parent_bridge = e.name; }
try { parent.document.dispatchEvent(new CustomEvent('orlune:bridge-request',
        {detail: JSON.stringify({id: 77, name: 'test.report', args: {forged: 'parent'}})})); r.parent_dispatch = 'sent'; }
catch (e) { r.parent_dispatch = e.name; }
r.own_bridge = typeof window.__ORLUNE_BRIDGE__;
r.handler_visible = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orlune);
document.dispatchEvent(new CustomEvent('orlune:bridge-request',
  {detail: JSON.stringify({id: 78, name: 'test.report', args: {forged: 'own'}})}));
fetch('/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify(r)});
</script></head><body>frame</body></html>"""


def report(program, origin, page, timeout=20):
    found = program.wait_line(r'^E2E report main %s (\{.*"page":"%s".*\})$' % (origin, re.escape(page)), timeout)
    return json.loads(found.group(1))


class Bridge(harness.ShellTestCase):

    def test_local_page_listens_and_calls_granted_operations(self):
        program = self.start_program([APP, '--url', 'bridge.html', '--web-host', '127.0.0.3'])
        r = report(program, 'local', 'bridge')
        self.assertEqual(r['os_type'], {'ok': True, 'value': 'linux'})
        self.assertEqual(r['unknown'], {'ok': False, 'error': 'Command nope.nothing not found'})
        self.assertEqual(r['drag'], {'ok': False, 'error': 'Command window.start_drag not allowed by ACL'})
        # The program's commands get the arguments as the page sent them (they may ignore them).
        self.assertEqual(r['bad_args'], {'ok': True, 'value': [1, 2]})
        self.assertEqual(r['echo'], {'ok': True, 'value': {'x': 'y'}})
        self.assertTrue(r['emit_native']['ok'])
        self.assertEqual(r['event']['event'], 'test:ping')
        self.assertEqual(r['event']['payload'], {'n': 1})
        self.assertIsInstance(r['event']['id'], int)
        self.assertTrue(r['page_emit']['ok'])
        self.assertTrue(r['unlisten']['ok'])
        self.assertTrue(r['frozen'])
        self.assertTrue(r['log']['ok'])
        program.wait_line(r'\[INFO\]\[webview:bridge\.html\] hello from the page$')
        self.assertFalse(r['log_bad']['ok'])
        self.assertEqual(r['open_file'], {'ok': False, 'error': 'Not allowed to open url file:///etc/passwd'})
        # Event names outside the allowed characters or length are refused by the shell itself.
        self.assertEqual(r['bad_names'], [{'ok': False, 'error': 'invalid event name'}] * 10)
        self.assertTrue(r['longest_name']['ok'], r['longest_name'])

        # The opener's link interception (local pages only): target=_blank opens externally.
        window = self.display.shown_window('^shell test$')
        self.display.xdotool('mousemove', '--window', window, '15', '15', 'click', '1')
        self.wait_opened(lambda url: url == 'https://127.0.0.4:9/from-local')

    def test_remote_page_is_refused_service_operations_and_frames_cannot_reach_the_bridge(self):
        self.web.add_page('/', REMOTE % {'port': self.web.port}, host='127.0.0.3')
        self.web.add_page('/frame.html', FRAME, host='127.0.0.4')
        program = self.start_program([APP, '--url', self.web.url('/'), '--web-host', '127.0.0.3'])
        r = report(program, 'remote', 'remote')
        self.assertEqual(r['os_type'], {'ok': False, 'error': 'Command os.type not allowed by ACL'})
        self.assertEqual(r['listen'], {'ok': False, 'error': 'Command event.listen not allowed by ACL'})
        self.assertEqual(r['open'], {'ok': False, 'error': 'Command opener.open_url not allowed by ACL'})
        self.assertEqual(r['echo'], {'ok': True, 'value': {'a': 1}})
        self.assertEqual(r['unknown'], {'ok': False, 'error': 'Command nope not found'})
        self.assertFalse(r['not_json']['ok'])
        self.assertFalse(r['handler_visible'])
        self.assertTrue(r['replaced'], 'the bridge global cannot be replaced')

        _, frame = self.web.wait_report(lambda host, rep: rep.get('page') == 'frame' and host == '127.0.0.4')
        self.assertEqual(frame['parent_bridge'], 'SecurityError')
        self.assertEqual(frame['parent_dispatch'], 'SecurityError')
        self.assertEqual(frame['own_bridge'], 'undefined')
        self.assertFalse(frame['handler_visible'])
        # The frame's script, forged requests included, ran before its load event: a report the
        # top page sends from that event comes after anything they could have sent.
        report(program, 'remote', 'after-frame')
        self.assertEqual(program.matching(r'forged'), [], 'nothing from the iframe reached the program')
        self.assertEqual(self.opened(), [])


if __name__ == '__main__':
    harness.main()
