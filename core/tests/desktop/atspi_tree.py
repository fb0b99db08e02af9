#!/usr/bin/python3
"""Prints, as one JSON line, the headings and links that the accessibility bus shows for the
application whose process id is given (the web page's content included, which WebKit plugs into
the window's tree). Waits up to the given number of seconds for the page to be there: for every
link named after the seconds and, with --heading=PATTERN, for a heading that the pattern matches
(the page's links and its heading do not arrive at the same moment)."""
import json
import re
import sys
import time

import pyatspi


def walk(node, depth, found):
    if node is None or depth > 80:
        return
    try:
        role = node.getRole()
        name = (node.name or '').strip()
    except Exception:
        return
    if role == pyatspi.ROLE_HEADING and name:
        found['headings'].append(name)
    elif role == pyatspi.ROLE_LINK and name:
        found['links'].append(name)
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(min(count, 400)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1, found)


def snapshot(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    found = {'apps': [], 'headings': [], 'links': []}
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        try:
            app_pid = app.get_process_id()
        except Exception:
            app_pid = None
        found['apps'].append(app.name)
        # The page's content lives in WebKit's web process, a child of the application's process.
        if app_pid == pid or (app.name or '').lower() in ('kelvor', 'webkitwebprocess'):
            walk(app, 0, found)
    return found


def main():
    pid = int(sys.argv[1])
    rest = sys.argv[3:]
    heading = next((re.compile(a[len('--heading='):]) for a in rest if a.startswith('--heading=')), None)
    wanted = [a for a in rest if not a.startswith('--heading=')]
    deadline = time.time() + float(sys.argv[2])

    def complete(found):
        return all(w in found['links'] for w in wanted) and (
            heading is None or any(heading.search(h) for h in found['headings']))

    found = snapshot(pid)
    while time.time() < deadline and not complete(found):
        time.sleep(0.5)
        found = snapshot(pid)
    print(json.dumps(found, ensure_ascii=False))


if __name__ == '__main__':
    main()
