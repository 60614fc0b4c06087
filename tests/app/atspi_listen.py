#!/usr/bin/python3
"""What a screen reader receives from a test program, read over the accessibility bus (AT-SPI).

  atspi_listen.py listen APP   prints one JSON line per event of APP (focus, name, description and value
                              changes, showing), after a line "ready" once the listeners are registered
  atspi_listen.py find APP     prints one JSON line per object of APP's accessible tree

Each line holds the event type (events only), detail1, and the object's role, name, description, the
number of its value interface (null without one) and its states. Run with the session bus of the program;
the accessibility bus is found through it. Needs python3-pyatspi.
"""
import json
import sys

import pyatspi


def app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == name:
                return a
        except Exception:
            pass
    return None


def record(o):
    out = {}
    try:
        out['role'] = o.getRoleName()
        out['name'] = o.name
        out['description'] = o.description
    except Exception:
        return {'role': '<gone>'}
    try:
        out['value'] = o.queryValue().currentValue
    except Exception:
        out['value'] = None
    try:
        out['states'] = sorted(pyatspi.stateToString(s) for s in o.getState().getStates())
    except Exception:
        out['states'] = []
    return out


def walk(o, depth=0):
    if depth > 60:
        return
    print(json.dumps(record(o)), flush=True)
    try:
        n = o.childCount
    except Exception:
        return
    for i in range(n):
        try:
            c = o.getChildAtIndex(i)
        except Exception:
            continue
        if c is not None:
            walk(c, depth + 1)


def listen(name):
    def on_event(e):
        if e.type.startswith('object:state-changed:focused') and e.detail1 == 0:
            return
        try:
            if e.source.getApplication().name != name:
                return
        except Exception:
            return
        line = record(e.source)
        line['type'] = e.type
        line['detail1'] = e.detail1
        print(json.dumps(line), flush=True)

    pyatspi.Registry.registerEventListener(
        on_event, 'object:state-changed:focused', 'object:state-changed:showing', 'object:value-changed',
        'object:property-change:accessible-name', 'object:property-change:accessible-description',
        'object:property-change:accessible-value', 'object:selection-changed')
    print('ready', flush=True)
    pyatspi.Registry.start()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('listen', 'find'):
        print(__doc__)
        return 2
    if sys.argv[1] == 'listen':
        listen(sys.argv[2])
        return 0
    a = app(sys.argv[2])
    if a is None:
        return 1
    walk(a)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except (BrokenPipeError, KeyboardInterrupt):
        sys.exit(0)
