# SPDX-License-Identifier: MIT
"""The tray icon in a real desktop panel: Debian's xfce4-panel, its notification area hosting
StatusNotifierItems, on the test's own session bus. The icon appears in the panel (the window
icon's own colours found in a screenshot of the panel, where nothing was before); resting the
pointer on it shows the tooltip "orlune"; a left click on
it brings the minimised main window back; a right click opens the panel's rendering of our menu,
"Show orlune", "Check for Updates…", a separator, "Quit orlune",
in that order, read off the screen (tesseract) with the separator found between the second
and the last; its "Quit orlune" ends the program with 0 and the icon leaves the panel. A panel
started after the program gets the item too, and so does the next one when it starts again. (The panel's menus are not on the accessibility
bus: GTK leaves a menu attached to a plain button out of it.)"""
import os
import re
import subprocess
import unittest

from program_harness import LOG_MAIN_CREATED, PROGRAM, WEB_HOST, ProgramTestCase, main
from real_desktop import (PANEL_HEIGHT, DesktopSession, centre, menu_entries, missing, popup_menus, read_text,
                          rgb_pixels, windows_of_type)

LOGIN = '<!doctype html><html><head><title>login</title></head><body><h1>login</h1></body></html>'
LOG_TRAY_FAILED = r'\[ERROR\]\[orlune_desktop_lib\] Failed to initialize tray: (.*)$'


@unittest.skipUnless(not missing('panel', 'ocr'), missing('panel', 'ocr'))
class RealPanel(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.web.add_page('/login', LOGIN, host=WEB_HOST)
        self.session = DesktopSession(self.folder, self.display)
        self.addCleanup(self.session.stop)
        self.width = int(self.screen_size.split('x')[0])

    def start_program(self, argv, env=None):
        env = env or self.environment()
        env['DBUS_SESSION_BUS_ADDRESS'] = self.session.address
        return super().start_program(argv, env)

    def xprop(self, window, *what):
        return subprocess.run(['xprop', '-display', self.display.name, '-id', window, *what],
                              capture_output=True, text=True, timeout=20).stdout

    def is_minimized(self, window):
        return '_NET_WM_STATE_HIDDEN' in self.xprop(window, '_NET_WM_STATE')

    def main_window(self, program):
        program.wait_line(LOG_MAIN_CREATED)
        window = self.wait_for('the main window', self.main_windows, timeout=30)[0][0]
        self.wait_for('the splash to go', lambda: not self.splash_windows(), timeout=30)
        return window

    def minimize(self, window):
        self.display.xdotool('windowminimize', window)
        self.wait_for('the main window minimised', lambda: self.is_minimized(window))

    def panel_strip(self):
        """The panel's pixels as (r, g, b) tuples, row by row."""
        png = subprocess.run(['import', '-display', self.display.name, '-window', 'root', '-crop',
                              '%dx%d+0+0' % (self.width, PANEL_HEIGHT), '+repage', 'png:-'],
                             capture_output=True, timeout=30).stdout
        return rgb_pixels(png, self.width, PANEL_HEIGHT)

    def settled_strip(self):
        """The panel's pixels once it is drawn (not the root window's black) and two looks agree."""
        looks = [self.panel_strip()]

        def settled():
            looks.append(self.panel_strip())
            return looks[-1] == looks[-2] and (0, 0, 0) not in set(looks[-1])

        self.wait_for('the panel drawn', settled, timeout=30)
        return looks[-1]

    def changed_box(self, before):
        """(x, y, width, height) around the pixels of the panel that differ from `before`."""
        now = self.panel_strip()
        changed = [i for i, (a, b) in enumerate(zip(before, now)) if a != b]
        if not changed:
            return None
        xs = [i % self.width for i in changed]
        ys = [i // self.width for i in changed]
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1, now

    def window_icon_colours(self, window):
        """The opaque colours of the window's 16 × 16 icon (the item's icon), most used first."""
        values = [int(v) for v in re.findall(r'\d+', self.xprop(window, '-notype', '32c', '_NET_WM_ICON'))]
        self.assertEqual(values[:2], [16, 16])
        counts = {}
        for argb in values[2:2 + 256]:
            if argb >> 24 == 0xff:
                colour = ((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff)
                counts[colour] = counts.get(colour, 0) + 1
        return sorted(counts, key=lambda c: -counts[c])

    def popup_menus(self):
        return popup_menus(self.display)

    def menu_entries(self, menu):
        """What the menu shows, top to bottom, read off the screen: ('text', words, (x, y)) for each
        line of text (x, y: its middle on the screen) and ('separator', '', (x, y)) for each
        horizontal rule between them."""
        return menu_entries(self.display, menu, os.path.join(self.folder, 'panel-menu.png'))

    def test_the_icon_in_the_panel_clicks_and_its_menu(self):
        self.session.start_panel()
        # The panel as it is before the program: its background and nothing in the area.
        empty = self.settled_strip()
        program = self.start_program([PROGRAM])
        window = self.main_window(program)
        # An icon-sized square appears inside the panel, showing the icon's own colours (the dark
        # ground and the gold ring).
        colours = self.window_icon_colours(window)[:2]
        seen = []

        def icon_shown():
            found = self.changed_box(empty)
            if not found:
                return None
            x, y, width, height, pixels = found
            inside = {pixels[row * self.width + column] for row in range(y, y + height)
                      for column in range(x, x + width)}
            seen.append((x, y, width, height, [c for c in colours if c in inside]))
            return all(c in inside for c in colours) and (x, y, width, height)

        try:
            x, y, width, height = self.wait_for('the tray icon in the panel', icon_shown, timeout=30)
        except AssertionError:
            raise AssertionError('no icon with the colours %r; seen: %r' % (colours, seen[-3:]))
        self.display.screenshot(os.path.join(self.folder, 'icon-in-panel.png'))
        self.assertTrue(12 <= width <= PANEL_HEIGHT and 12 <= height <= PANEL_HEIGHT, (x, y, width, height))
        self.assertEqual(program.matching(LOG_TRAY_FAILED), [])
        icon = centre((x, y, width, height))

        # Resting the pointer on the icon shows the item's tooltip below it: "orlune".
        self.display.xdotool('mousemove', str(icon[0]), str(icon[1]))
        self.display.xdotool('mousemove', str(icon[0] + 1), str(icon[1]))
        path = os.path.join(self.folder, 'tooltip.png')
        read = []

        def tooltip_read():
            tooltips = windows_of_type(self.display, '_NET_WM_WINDOW_TYPE_TOOLTIP')
            if not tooltips:
                return False
            self.display.screenshot(path)
            read.append([words for words, _, _ in read_text(path, tooltips[0][1:])])
            return read[-1]  # once it is drawn

        tooltip = self.wait_for('the tooltip', tooltip_read)
        self.assertEqual(tooltip, ['orlune'])
        self.assertLessEqual(windows_of_type(self.display, '_NET_WM_WINDOW_TYPE_TOOLTIP')[0][2] - PANEL_HEIGHT,
                             PANEL_HEIGHT, 'below the icon')

        # A left click on the icon brings the minimised main window back, with the keyboard.
        self.minimize(window)
        self.display.xdotool('mousemove', str(icon[0]), str(icon[1]), 'click', '1')
        self.wait_for('the main window shown by a left click on the icon',
                      lambda: not self.is_minimized(window) and
                      self.display.xdotool('getactivewindow').stdout.strip() == window)
        self.assertEqual(self.popup_menus(), [], 'a left click opens no menu')

        # A right click opens the panel's menu below the icon: our four entries, in order. Its
        # "Show orlune" brings the minimised window back; the second time, "Quit orlune" ends the
        # program with 0, and the icon leaves the panel.
        self.minimize(window)
        for pick in ('Show orlune', 'Quit orlune'):
            self.display.xdotool('mousemove', str(icon[0]), str(icon[1]), 'click', '3')
            menu = self.wait_for('the panel\'s menu', self.popup_menus)[0]
            self.assertLessEqual(abs(menu[1] - x), 40)
            self.assertEqual(menu[2], PANEL_HEIGHT + 1, 'just below the panel')
            entries = self.wait_for('the menu drawn', lambda: (lambda e: len(e) == 4 and e)(self.menu_entries(menu)))
            self.assertEqual([entry[:2] for entry in entries],
                             [('text', 'Show orlune'), ('text', 'Check for Updates...'),  # OCR reads … as ...
                              ('separator', ''), ('text', 'Quit orlune')])
            if pick == 'Show orlune':
                self.display.xdotool('mousemove', *map(str, entries[0][2]), 'click', '1')
                self.wait_for('the main window shown by "Show orlune"',
                              lambda: not self.is_minimized(window) and
                              self.display.xdotool('getactivewindow').stdout.strip() == window)
                self.wait_for('the menu closed', lambda: not self.popup_menus())
        quit_entry = entries[3][2]
        self.display.xdotool('mousemove', str(quit_entry[0]), str(quit_entry[1]), 'click', '1')
        self.assertEqual(program.wait_exit(timeout=30), 0)
        self.wait_for('the icon gone from the panel', lambda: self.changed_box(empty) is None, timeout=30)

    def test_a_panel_started_after_the_program_and_again_gets_the_item(self):
        program = self.start_program([PROGRAM])
        self.main_window(program)
        self.assertIn('no StatusNotifierWatcher', program.wait_line(LOG_TRAY_FAILED).group(1))
        panel = self.session.start_panel()
        # The panel area as it starts is not known to be empty: the icon is found by its colours.
        window = self.main_windows()[0][0]
        main_colour = self.window_icon_colours(window)[0]
        self.wait_for('the icon\'s colour in the panel', lambda: main_colour in set(self.panel_strip()),
                      timeout=30)
        self.display.screenshot(os.path.join(self.folder, 'icon-in-late-panel.png'))
        # The panel ends and starts again (as after a crash, or a new session's panel): the icon
        # goes with it and comes back in the new one.
        self.session.stop_program(panel)
        self.wait_for('the icon gone with the panel', lambda: main_colour not in set(self.panel_strip()))
        self.session.start_panel()
        self.wait_for('the icon in the new panel', lambda: main_colour in set(self.panel_strip()), timeout=30)
        self.display.screenshot(os.path.join(self.folder, 'icon-in-restarted-panel.png'))
        self.assertEqual(len(program.matching(LOG_TRAY_FAILED)), 1)
        self.assertEqual(self.close_main_window(program), 0)


if __name__ == '__main__':
    main()
