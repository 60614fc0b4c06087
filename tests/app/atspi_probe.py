#!/usr/bin/python3
"""What a screen reader receives from one program, read over the accessibility bus (AT-SPI).

  atspi_probe.py APP

Prints one JSON object a line. First {"ready": true} once its event listeners are registered; then, as they
come, the focus and window-activation events of APP: {"event": "focus" | "activate", "object": OBJECT}.
Answers commands read from standard input, one a line, with {"reply": COMMAND, ...}:

  focused              "object": the showing object of APP whose state says focused (page tabs aside), or null
  find ROLE|NAME       "object": the first showing object of APP with that role name and name, or null
  children ROLE|NAME   "objects": the children of that object

OBJECT is {"role", "name", "description", "states": [...], "extents": [x, y, width, height]}.
Needs python3-pyatspi (with at-spi2-core) and a session bus with the accessibility bus on it.
"""
import json
import sys

import pyatspi
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

APP = sys.argv[1] if len(sys.argv) > 1 else 'quenlo'


def emit(value):
    sys.stdout.write(json.dumps(value) + '\n')
    sys.stdout.flush()


def describe(o):
    if o is None:
        return None
    try:
        states = sorted(pyatspi.stateToString(s) for s in o.getState().getStates())
        out = {'role': o.getRoleName(), 'name': o.name or '', 'description': o.description or '',
               'states': states, 'extents': [0, 0, 0, 0]}
    except Exception:
        return None
    try:
        e = o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        out['extents'] = [e.x, e.y, e.width, e.height]
    except Exception:
        pass
    return out


def application():
    """APP, read afresh: the library keeps what it read before and learns of changes only through events
    this probe does not follow."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == APP:
                a.set_cache_mask(Atspi.Cache.NONE)
                a.clear_cache()
                return a
        except Exception:
            pass
    return None


def children(o):
    out = []
    try:
        n = o.childCount
    except Exception:
        return out
    for i in range(n):
        try:
            c = o.getChildAtIndex(i)
        except Exception:
            continue
        if c is not None:
            out.append(c)
    return out


def showing(o):
    try:
        return o.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def search(o, test):
    """The first showing object under o (o included) that passes test, depth first."""
    if o is None:
        return None
    try:
        if showing(o) and test(o):
            return o
    except Exception:
        pass
    for c in children(o):
        found = search(c, test)
        if found is not None:
            return found
    return None


def named(role, name):
    return lambda o: o.getRoleName() == role and (o.name or '') == name


def focused(o):
    return o.getRoleName() != 'page tab' and o.getState().contains(pyatspi.STATE_FOCUSED)


def owned(event):
    try:
        return event.source.getApplication().name == APP
    except Exception:
        return False


def on_event(event):
    if not owned(event):
        return
    if event.type.startswith('focus'):
        emit({'event': 'focus', 'object': describe(event.source)})
    elif event.type.startswith('window:activate'):
        emit({'event': 'activate', 'object': describe(event.source)})


def on_command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    command, _, argument = line.strip().partition(' ')
    role, _, name = argument.partition('|')
    if command == 'focused':
        emit({'reply': command, 'object': describe(search(application(), focused))})
    elif command == 'find':
        emit({'reply': command, 'object': describe(search(application(), named(role, name)))})
    elif command == 'children':
        found = search(application(), named(role, name))
        emit({'reply': command, 'objects': [describe(c) for c in children(found)] if found else []})
    else:
        emit({'reply': command, 'error': 'unknown command'})
    return True


def main():
    pyatspi.Registry.registerEventListener(on_event, 'focus:', 'window:activate')
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
    GLib.idle_add(lambda: emit({'ready': True}) and False)
    pyatspi.Registry.start()
    return 0


if __name__ == '__main__':
    sys.exit(main())
