"""The peer of the watcher's scan: the same breadth-first walk of the meeting
window (role, name, description, a label's text, the class attribute,
children) through the python3 AT-SPI bindings, timed in process.
Usage: pyatspi_scan.py <window title part> <max elements> <rounds>"""
import collections
import json
import sys
import time

import pyatspi


def scan(window, budget):
    queue = collections.deque([window])
    count = 0
    while queue and count < budget:
        node = queue.popleft()
        try:
            role = node.getRole()
            strings = [s for s in (node.name, node.description) if s]
            if role == pyatspi.ROLE_LABEL:
                try:
                    strings.append(node.queryText().getText(0, -1))
                except NotImplementedError:
                    pass
            node.getAttributes()
        except Exception:
            continue
        count += 1
        for child in node:
            if child is not None:
                queue.append(child)
    return count


def main():
    title, budget, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    desktop = pyatspi.Registry.getDesktop(0)
    windows = [w for app in desktop if app is not None for w in app if w is not None and title in (w.name or "")]
    scan(windows[0], budget)
    start = time.perf_counter()
    for _ in range(rounds):
        nodes = scan(windows[0], budget)
    print(json.dumps({"nodes": nodes, "scanMs": (time.perf_counter() - start) * 1000 / rounds}))


main()
