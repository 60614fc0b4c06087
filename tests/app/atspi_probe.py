#!/usr/bin/python3
"""What a screen reader receives from one program, read over the accessibility bus (AT-SPI).

  atspi_probe.py APP

Prints one JSON object a line. First {"ready": true} once its event listeners are registered; then, as they
come, the events of APP that a screen reader acts on:

  {"event": TYPE, "detail1": N, "object": OBJECT, "data": TEXT (name and description changes: the text sent)}

TYPE is the AT-SPI event type: "focus:", "window:activate", "window:deactivate",
"object:state-changed:focused" (gaining the focus only), "object:state-changed:showing", "...:checked",
"object:value-changed", "object:property-change:accessible-name", "...-description", "...-value",
"object:selection-changed". Answers commands read from standard input, one JSON object a line, with
{"reply": ASK, "id": the command's "id", ...}:

  {"ask": "focused"}                          "object": the showing object of APP whose state says focused
                                              (page tabs aside), or null
  {"ask": "find", "role": R, "name": N}       "object": the first showing object of APP with that role and
                                              name, or null
  {"ask": "children", "role": R, "name": N}   "objects": the children of that object
  {"ask": "descendants", "role": R, "name": N}  "objects": its showing descendants, depth first
  {"ask": "tree"}                             "objects": every object of APP's tree, shown or not, depth first
  {"ask": "all-focused"}                      "objects": every object of APP's tree whose state says focused
                                              (page tabs aside), shown or not, depth first, each with
                                              "onShow": whether it and every object above it are showing

OBJECT is {"role", "name", "description", "states": [...], "extents": [x, y, width, height] (screen),
"value": the number of its value interface or null, "labelledBy": [names of its labels]}.
Needs python3-pyatspi (with at-spi2-core) and a session bus with the accessibility bus on it.
"""
import json
import os
import sys

import pyatspi
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

APP = sys.argv[1] if len(sys.argv) > 1 else 'quenlo'

EVENTS = ('focus:', 'window:activate', 'window:deactivate', 'object:state-changed:focused',
          'object:state-changed:showing', 'object:state-changed:checked', 'object:value-changed',
          'object:property-change:accessible-name', 'object:property-change:accessible-description',
          'object:property-change:accessible-value', 'object:selection-changed')

# How deep the tree is followed: deeper than any window of ours, short of a loop.
MAX_DEPTH = 60


def emit(value):
    sys.stdout.write(json.dumps(value) + '\n')
    sys.stdout.flush()


def labels_of(o):
    names = []
    try:
        for relation in o.getRelationSet():
            if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
                continue
            for i in range(relation.getNTargets()):
                target = relation.getTarget(i)
                if target is not None:
                    names.append(target.name or '')
    except Exception:
        pass
    return names


def describe(o):
    if o is None:
        return None
    try:
        states = sorted(pyatspi.stateToString(s) for s in o.getState().getStates())
        out = {'role': o.getRoleName(), 'name': o.name or '', 'description': o.description or '',
               'states': states, 'extents': [0, 0, 0, 0], 'value': None, 'labelledBy': labels_of(o)}
    except Exception:
        return None
    try:
        e = o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        out['extents'] = [e.x, e.y, e.width, e.height]
    except Exception:
        pass
    try:
        out['value'] = o.queryValue().currentValue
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


def search(o, test, depth=0):
    """The first showing object under o (o included) that passes test, depth first. Nothing inside an
    object that is not showing is on show, whatever it says of itself (the cells of a closed popup list
    still call themselves showing and focused)."""
    if o is None or depth > MAX_DEPTH:
        return None
    if depth > 0 and not showing(o):
        return None
    try:
        if test(o):
            return o
    except Exception:
        pass
    for c in children(o):
        found = search(c, test, depth + 1)
        if found is not None:
            return found
    return None


def walk(o, keep, out, depth=0):
    """Every object under o (o excluded) that keep passes, depth first; keep also decides whether to go
    down into an object."""
    if o is None or depth > MAX_DEPTH:
        return out
    for c in children(o):
        if keep(c):
            out.append(describe(c))
            walk(c, keep, out, depth + 1)
    return out


def focused_anywhere(o, out, on_show=True, depth=0):
    """Every object under o (o excluded) whose state says focused, with whether it is on show: showing
    itself, inside showing objects all the way up."""
    if o is None or depth > MAX_DEPTH:
        return out
    for c in children(o):
        shown = on_show and showing(c)
        try:
            if focused(c):
                d = describe(c)
                if d is not None:
                    d['onShow'] = shown
                    out.append(d)
        except Exception:
            pass
        focused_anywhere(c, out, shown, depth + 1)
    return out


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
    # A loss of focus is told by the gain that follows it.
    if event.type.startswith('object:state-changed:focused') and event.detail1 == 0:
        return
    if not owned(event):
        return
    line = {'event': str(event.type), 'detail1': event.detail1, 'object': describe(event.source)}
    # What a name or description change carries: the text as it was sent, which the object may have
    # changed again before it was read.
    if isinstance(event.any_data, str):
        line['data'] = event.any_data
    emit(line)


def answer(request):
    ask = request.get('ask', '')
    target = named(request.get('role', ''), request.get('name', ''))
    if ask == 'focused':
        return {'object': describe(search(application(), focused))}
    if ask == 'find':
        return {'object': describe(search(application(), target))}
    if ask == 'children':
        found = search(application(), target)
        return {'objects': [describe(c) for c in children(found)] if found else []}
    if ask == 'descendants':
        found = search(application(), target)
        return {'objects': walk(found, showing, []) if found else []}
    if ask == 'all-focused':
        return {'objects': focused_anywhere(application(), [])}
    if ask == 'tree':
        return {'objects': walk(application(), lambda o: True, [])}
    return {'error': 'unknown command'}


# Standard input read so far, up to its last line break.
pending = b''


def on_command(channel, condition):
    """Answers every whole command line that came. The bytes are read as they come, never through a buffer
    that could hold a line the watch would not tell of again."""
    global pending
    chunk = os.read(sys.stdin.fileno(), 65536)
    if not chunk:
        pyatspi.Registry.stop()
        return False
    pending += chunk
    while b'\n' in pending:
        line, pending = pending.split(b'\n', 1)
        try:
            request = json.loads(line)
        except ValueError:
            request = {}
        reply = answer(request)
        reply['reply'] = request.get('ask', '')
        reply['id'] = request.get('id')
        emit(reply)
    return True


def main():
    pyatspi.Registry.registerEventListener(on_event, *EVENTS)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
    GLib.idle_add(lambda: emit({'ready': True}) and False)
    pyatspi.Registry.start()
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except (BrokenPipeError, KeyboardInterrupt):
        sys.exit(0)
