"""The peer of the helper's "ax" walk: the same elements and attributes read
through the python3 AT-SPI bindings, depth first, as a user's script would."""
import sys

import pyatspi


def walk(node, depth, out):
    if len(out) >= 5000:
        return
    states = node.getState()
    entry = {
        "role": node.getRoleName(),
        "name": node.name,
        "desc": node.description,
        "attributes": node.getAttributes(),
        "enabled": states.contains(pyatspi.STATE_ENABLED),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
    }
    try:
        entry["extents"] = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        pass
    try:
        text = node.queryText()
        entry["value"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    out.append(entry)
    if depth >= 80:
        return
    for child in node:
        if child is not None:
            walk(child, depth + 1, out)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for app in desktop:
        if app is not None and app.name == sys.argv[1]:
            for window in app:
                walk(window, 0, out)
            break
    print(len(out))


main()
