#!/usr/bin/python3
"""Answers the application's folder dialog through the accessibility bus.

usage: folder_dialog.py TITLE cancel
       folder_dialog.py TITLE choose PATH

Each step looks the dialog up again from the top of the bus until what it needs is there: the
dialog's widgets reach the bus one after another, and an accessible node may show before its
actions, or go stale while the dialog rebuilds a part of itself. The deadline is only a safety net.
"""
import sys
import time

import pyatspi

DEADLINE = 150


def find(node, test, depth=0):
    if node is None or depth > 25:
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


def action_index(node, name):
    """The index of the node's action called `name`, or None while the node does not offer it."""
    try:
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == name:
                return action, i
    except Exception:
        pass
    return None


def until(step, what):
    """Runs `step` again until it returns something other than None, and returns that."""
    end = time.time() + DEADLINE
    while True:
        try:
            result = step()
        except Exception:
            result = None
        if result is not None:
            return result
        if time.time() > end:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(0.2)


def dialog_of(title):
    return find(pyatspi.Registry.getDesktop(0), lambda n: n.getRoleName() == "file chooser" and n.name == title)


def button_action(title, labels):
    """The click action of the dialog's first button named after one of `labels`, once it can be done."""
    def step():
        dialog = dialog_of(title)
        if dialog is None:
            return None
        for label in labels:
            button = find(dialog, lambda n: n.getRoleName() == "push button" and n.name == label)
            found = button is not None and action_index(button, "click")
            if found:
                return found
        return None
    return step


def press(title, labels):
    action, index = until(button_action(title, labels), f"the {' or '.join(labels)} button")
    action.doAction(index)


def showing_entry(dialog):
    return find(dialog, lambda n: n.getRoleName() == "text" and n.getState().contains(pyatspi.STATE_SHOWING)
                and n.getState().contains(pyatspi.STATE_EDITABLE))


def main():
    title, what = sys.argv[1], sys.argv[2]
    if what == "cancel":
        press(title, ["Cancel"])
        return
    path = sys.argv[3]

    # The location entry, opened by the chooser's "show_location" action when it is not shown yet.
    def entry():
        dialog = dialog_of(title)
        if dialog is None:
            return None
        found = showing_entry(dialog)
        if found is not None:
            return found.queryEditableText() and found
        widget = find(dialog, lambda n: n.getRoleName() == "file chooser" and n.name == "File Chooser Widget")
        shown = widget is not None and action_index(widget, "show_location")
        if shown:
            shown[0].doAction(shown[1])
        return None

    # The path is typed again until the entry holds it (the entry may be replaced while it opens).
    def typed():
        node = until(entry, "the location entry")
        node.queryEditableText().setTextContents(path)
        text = node.queryText()
        # (an inline completion may add a final "/")
        return True if text.getText(0, text.characterCount).startswith(path) else None

    until(typed, "the path in the location entry")
    press(title, ["Open", "Select"])


main()
