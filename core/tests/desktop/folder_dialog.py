#!/usr/bin/python3
"""Answers the application's folder dialog through the accessibility bus.

usage: folder_dialog.py TITLE cancel
       folder_dialog.py TITLE choose PATH
"""
import sys
import time

import pyatspi


def find(node, test, depth=0):
    if depth > 25:
        return None
    try:
        if test(node):
            return node
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return None
    for child in children:
        found = find(child, test, depth + 1)
        if found is not None:
            return found
    return None


def wait_for(test, root_test=None, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        found = find(pyatspi.Registry.getDesktop(0), test)
        if found is not None:
            return found
        time.sleep(0.2)
    raise SystemExit("not found")


def act(node, name):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == name:
            action.doAction(i)
            return
    raise SystemExit(f"no action {name}")


def main():
    title, what = sys.argv[1], sys.argv[2]
    dialog = wait_for(lambda n: n.getRoleName() == "file chooser" and n.name == title)
    button = lambda label: find(dialog, lambda n: n.getRoleName() == "push button" and n.name == label)
    if what == "cancel":
        act(button("Cancel"), "click")
        return
    path = sys.argv[3]
    widget = find(dialog, lambda n: n.getRoleName() == "file chooser" and n.name == "File Chooser Widget")
    act(widget, "show_location")
    time.sleep(0.5)
    entry = find(dialog, lambda n: n.getRoleName() == "text" and n.getState().contains(pyatspi.STATE_SHOWING)
                 and n.getState().contains(pyatspi.STATE_EDITABLE))
    entry.queryEditableText().setTextContents(path)
    time.sleep(0.5)
    accept = button("Open") or button("Select")
    act(accept, "click")


main()
