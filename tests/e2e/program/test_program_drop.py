# SPDX-License-Identifier: MIT
"""A file dropped on the main window never replaces the web application with the file, while a
drop zone of the page still receives the drop.

The drop is a real X drag and drop: a small GTK program of the test's own (drag_source.c) offers
a file as text/uri-list, the way a file manager does, and xdotool presses, moves and releases the
pointer from it to the main window, so the drop travels the whole way a user's drop does (XDND
between two programs, GTK's drop target, the web view's drag controller, the page's events).
Without the program's guard the same drop on an empty part of the page loads file:// into the
window."""
import os
import time

from program_harness import PROGRAM, REPORT_JS, ProgramTestCase, main

DRAG_SOURCE = os.environ.get('ORLUNE_E2E_DRAG_SOURCE', 'e2e_drag_source')
ZONE = (400, 300, 400, 200)   # x, y, width, height in the page
EMPTY = (1000, 600)           # a point of the page with nothing on it

PAGE = """<!doctype html><html><head><title>drop</title><style>
body { margin: 0; font: 16px sans-serif; }
#zone { position: absolute; left: %dpx; top: %dpx; width: %dpx; height: %dpx; background: #cdf; }
</style><script>%s
const instance = Math.random().toString(36).slice(2);
report(Object.assign({page: 'drop-page', instance: instance}, marker()));
addEventListener('DOMContentLoaded', () => {
  const zone = document.getElementById('zone');
  zone.addEventListener('dragover', (e) => e.preventDefault());
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    const files = Array.from(e.dataTransfer.files).map((f) => f.name);
    report({page: 'drop', where: 'zone', instance: instance, files: files,
            types: Array.from(e.dataTransfer.types)});
    zone.textContent = 'dropped: ' + (files.join(', ') || Array.from(e.dataTransfer.types).join(', '));
  });
});
// Registered after the program's guard: sees whether the drop was marked as handled.
addEventListener('drop', (e) => report({page: 'drop', where: 'window', instance: instance,
                                        prevented: e.defaultPrevented,
                                        types: Array.from(e.dataTransfer.types)}));
</script></head><body><div id="zone">drop zone</div></body></html>""" % (ZONE + (REPORT_JS,))


class DroppedFile(ProgramTestCase):

    def drag_to(self, window, x, y):
        """Presses on the drag source, moves in steps to (x, y) of the main window's page and
        releases there."""
        origin = self.display.xdotool('getwindowgeometry', window).stdout
        position = [int(v) for v in origin.split('Position: ')[1].split(' ')[0].split(',')]
        target = (position[0] + x, position[1] + y)
        self.display.xdotool('mousemove', '100', '100')
        self.display.xdotool('mousedown', '1')
        start = (100, 100)
        for step in range(1, 13):
            self.display.xdotool('mousemove', str(start[0] + (target[0] - start[0]) * step // 12),
                                 str(start[1] + (target[1] - start[1]) * step // 12))
            time.sleep(0.15)
        self.display.xdotool('mousemove', str(target[0] + 2), str(target[1] + 2))
        time.sleep(0.5)
        self.display.xdotool('mouseup', '1')

    def test_a_dropped_file_reaches_the_drop_zone_and_never_replaces_the_page(self):
        dropped = os.path.join(self.folder, 'dropped-notes.txt')
        with open(dropped, 'w') as out:
            out.write('notes of the test\n')
        self.web.add_page('/login', PAGE)
        program = self.start_program([PROGRAM])
        _, loaded = self.web.wait_report(lambda host, r: r.get('page') == 'drop-page', timeout=60)
        window = self.wait_for('the main window', self.main_windows)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows())

        source = self.start_program([DRAG_SOURCE, dropped])
        source.wait_line('^ready$')
        self.display.shown_window('^drag-source$')  # raised above the main window, focused

        self.drag_to(window, ZONE[0] + ZONE[2] // 2, ZONE[1] + ZONE[3] // 2)
        _, zone = self.web.wait_report(lambda host, r: r.get('where') == 'zone', timeout=30)
        self.assertEqual(zone['instance'], loaded['instance'])
        self.assertIn('text/uri-list', zone['types'], 'the zone received the dropped file\'s address')
        self.display.screenshot(os.path.join(self.folder, 'after-zone-drop.png'))
        source.wait_line('^drag-end$')

        self.drag_to(window, *EMPTY)
        _, taken = self.web.wait_report(
            lambda host, r: r.get('where') == 'window' and r['instance'] == loaded['instance'] and
            len([1 for _, x in self.web.reports if x.get('where') == 'window']) == 2, timeout=30)
        self.assertTrue(taken['prevented'], 'the drop on the empty page was marked as handled')
        source.wait_line('^drag-end$')
        self.display.screenshot(os.path.join(self.folder, 'after-empty-drop.png'))
        # The page is still there and still the same document: its zone answers again. A load of
        # the file would have started at the drop, before this later drag reached the page, so
        # the zone's report from the first document proves that moment has passed.
        self.drag_to(window, ZONE[0] + 20, ZONE[1] + 20)
        self.wait_for('a second zone drop', lambda: len(
            [r for _, r in self.web.reports if r.get('where') == 'zone']) == 2, timeout=30)
        with self.web.lock:
            drops = [r for _, r in self.web.reports if r.get('where') == 'zone']
            loads = [r for _, r in self.web.reports if r.get('page') == 'drop-page']
        self.assertEqual(drops[-1]['instance'], loaded['instance'])
        self.assertEqual(len(loads), 1, 'the page was never loaded again')
        self.assertEqual(program.matching(r'file://'), [], 'nothing of the file reached the window')
        self.assertEqual(len(self.main_windows()), 1)
        print('the zone saw files %r, types %r' % (drops[0]['files'], drops[0]['types']))
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
