#!/usr/bin/python3
"""What assistive technology reads from text fields of a running process.

Finds, in the application with the given process id, every object on the accessibility bus
whose accessible name is NAME (or, for "role:ROLE", the first one on screen with that role), and prints one JSON object per line with what a screen reader
can get from it: role, name, description and, through the Text interface, the whole text and
its length. Prints nothing for a name it cannot find within the time-out.

Usage: atspi_text.py PID NAME [NAME...]
Must run under Debian's /usr/bin/python3 (pyatspi). Exit status 0 when every name was found,
1 otherwise, 2 when pyatspi is missing.
"""
import json
import os
import sys
import time

try:
    import pyatspi
except ImportError:
    print("pyatspi is missing (python3-pyatspi, under /usr/bin/python3)", file=sys.stderr)
    sys.exit(2)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def describe(node):
    entry = {"name": node.name or "", "role": node.getRoleName(),
             "description": node.description or ""}
    try:
        text = node.queryText()
        entry["characterCount"] = text.characterCount
        # -1: to the end, whatever the object claims its length is.
        entry["text"] = text.getText(0, -1)
    except NotImplementedError:
        entry["text"] = None
    return entry


def main():
    pid, names = int(sys.argv[1]), set(sys.argv[2:])
    found = {}
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and set(found) != names:
        app = application(pid)
        if app is not None:
            # Ask the application itself, not what an earlier event left in the local cache.
            app.clear_cache()
        for node in walk(app) if app is not None else ():
            try:
                key = node.name if node.name in names else "role:" + node.getRoleName()
                if key in names and key not in found and \
                        node.getState().contains(pyatspi.STATE_SHOWING):
                    found[key] = describe(node)
            except Exception as error:
                print("reading %r failed: %r" % (node.name, error), file=sys.stderr)
                continue
        if set(found) != names:
            time.sleep(0.2)
    for entry in found.values():
        print(json.dumps(entry), flush=True)
    missing = names - set(found)
    if missing and os.environ.get("VOXENDO_ATSPI_DUMP"):
        app = application(pid)
        for node in walk(app) if app is not None else ():
            try:
                print("  %r %s" % (node.name, node.getRoleName()), file=sys.stderr)
            except Exception as error:
                print("  ? %r" % error, file=sys.stderr)
    if missing:
        print("not on the accessibility bus: " + ", ".join(sorted(missing)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
