# SPDX-License-Identifier: MIT
"""Prints, as one JSON line, what the accessibility bus of the session (DBUS_SESSION_BUS_ADDRESS)
tells about the desktop's applications: for each application named on the command line (all
when none is), its objects that are showing, in the order the application lists them, each with
its role, name and place on the screen (x, y, width, height).

This is how the real desktop scenarios read a panel's menu or a notification bubble the way a
screen reader would: the labels and their order, and where to click, from the program that drew
them. Needs PyGObject and the Atspi typelib (python3-gi, gir1.2-atspi-2.0). With
ACCESSIBLE_TREE_ALL=1 in the environment it lists the objects that are not showing too (for
looking at an application's tree by hand)."""
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 30
ALL = bool(__import__("os").environ.get("ACCESSIBLE_TREE_ALL"))


def walk(node, depth, out):
    if node is None or depth > MAX_DEPTH:
        return
    try:
        states = node.get_state_set()
        showing = states.contains(Atspi.StateType.SHOWING)
        role = node.get_role_name()
        name = node.get_name() or ''
    except Exception:  # the object went away while it was read
        return
    if not showing and depth > 1 and not ALL:
        return
    try:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        extents = [box.x, box.y, box.width, box.height]
    except Exception:
        extents = None
    out.append({'role': role, 'name': name, 'extents': extents, 'depth': depth,
                'selected': states.contains(Atspi.StateType.SELECTED),
                'sensitive': states.contains(Atspi.StateType.SENSITIVE)})
    try:
        count = node.get_child_count()
    except Exception:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:
            continue
        walk(child, depth + 1, out)


def main():
    wanted = set(sys.argv[1:])
    desktop = Atspi.get_desktop(0)
    applications = {}
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None:
            continue
        name = application.get_name() or ''
        if wanted and name not in wanted:
            continue
        objects = []
        walk(application, 0, objects)
        applications.setdefault(name, []).extend(objects)
    print(json.dumps(applications))


if __name__ == '__main__':
    main()
