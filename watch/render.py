# Draws the narration's events log (narrate.py's --events file) as one page
# for a learner: a picture of the stack at each stop (the stops that
# event_kinds.py declares so), frames as boxes, innermost at the top, each
# shaded by whose code it is (event_kinds.RULE, which the legend states);
# each object in the frame or on the free store that holds it, and once
# destroyed, shown so, with the stop that destroyed it, while its storage is
# drawn; a std::unique_ptr with an arrow to what it owns, where the run
# shows it; the phase as a banner; the frames gone since the stop before
# struck through; and beside each picture, what the program has written so
# far. One self-contained HTML file: no network, no font or script from
# elsewhere. With scripts on, one stop at a time (back and next, the arrow
# keys, #N opens stop N); with scripts off, every stop one below the other,
# and no buttons. Its style and script are render_style.py's.
#
# usage: render.py [--program NAME] EVENTS PAGE [SVG]
#   NAME  the program narrated, which the page's title names
#   SVG   also writes the landing pad's picture alone, as an SVG file
#
# Plain Python 3, its standard library alone; the watch build runs it under
# gdb's own Python, as the tables check runs exception_tables.py. It refuses
# an event it does not know, and a frame or a storage of a kind it does not
# know: a picture drawn from half-understood events would mislead. Whatever
# it writes of the events, in an attribute or as text, it writes through
# escape(): a name is drawn as text, never read as markup.

import html
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import event_kinds  # noqa: E402  pylint: disable=wrong-import-position
import events_file  # noqa: E402  pylint: disable=wrong-import-position
from event_kinds import PROGRAM, ROLES, RUNTIME, UNWINDER, WHOSE  # noqa: E402  pylint: disable=wrong-import-position
from render_style import PAGE_STYLE, PICTURE_STYLE, SCRIPT  # noqa: E402  pylint: disable=wrong-import-position

# What a frame's fields and an object's storage can be.
KINDS = ("real", "inlined")
PARTS = ("program", "unwinder")
STORAGES = ("stack", "free-store", "not-on-the-stack")

FONT = 13  # px, monospace
CHARACTER = 0.62  # a generous width for one character of it, in ems
MARGIN = 16
FRAME_HEIGHT = 44
OBJECT_HEIGHT = 26
OWNER = "::~unique_ptr"


class Frame:
    def __init__(self, kind, name, part, line):
        self.kind, self.name, self.part, self.line = kind, name, part, line
        self.whose = event_kinds.whose_code(name, part)

    def label(self):
        if self.whose == UNWINDER and self.name not in ROLES:
            return "... a helper inside the unwinder (%s)" % self.name
        return self.name

    def note(self):
        if self.kind == "inlined":
            words = ["inlined"]
        elif self.name in ROLES:
            words = [ROLES[self.name]]
        elif self.whose == UNWINDER:
            words = ["the unwinder"]
        elif event_kinds.C_LIBRARY_NAMES.match(self.name):
            words = ["the C library"]
        else:
            words = []
        if self.line:
            words.append("at " + self.line)
        return ", ".join(words)


class Thing:
    """An object of the program: an employee, an exception object, or a
    std::unique_ptr that owns one; from the stop that made it on, until
    the stop that destroyed it (and drawn as destroyed after that while
    its storage is drawn)."""

    def __init__(self, name, storage, frame, made):
        self.name, self.storage, self.frame = name, storage, frame
        self.made, self.destroyed = made, None  # stop numbers
        self.owner = None  # the unique_ptr that owns it, where the run shows one
        self.owns = None  # what a unique_ptr owns
        self.evidence = None  # the stop whose stack shows the unique_ptr


class Stop:
    def __init__(self, number, event, fields, terminating):
        self.number, self.event, self.fields = number, event, fields
        self.terminating = terminating  # after the first way to std::terminate
        self.frames = []
        self.cut = False
        self.gone = []  # the frames gone since the stop before
        self.things = []  # what is drawn, each with its state here
        self.notes = []
        self.printed = []  # what the program has written so far, line by line
        self.never_destroyed = []  # what has been made and not destroyed, drawn or not


def refuse(path, number, message):
    raise SystemExit("render.py: %s:%d: %s" % (path, number, message))


def read_stops(path):
    stops, things, printed = [], [], []
    exception_objects = 0
    terminating = False
    stacked = True  # whether the frames that follow are the last stop's
    for number, fields in enumerate(events_file.read(path), 1):
        event = fields[0]
        if event not in event_kinds.EVENTS:
            refuse(path, number, "an event the pictures do not know: %r" % event)
        wrong = event_kinds.fields_fit(fields)
        if wrong:
            refuse(path, number, "%s, which the pictures do not know" % wrong)
        unknown = ((event == "frame" and (fields[1] not in KINDS or fields[3] not in PARTS)) or
                   (event in ("employee", "exception-object", "alive") and fields[2] not in STORAGES))
        if unknown:
            refuse(path, number, "%s of a kind the pictures do not know: %r" % (event, fields[1:]))
        # (An event of the log alone may have a stack of its own, whose
        # frames are not the last stop's.)
        if event_kinds.EVENTS[event].own_stack:
            stacked = False
        elif event not in ("frame", "stack-incomplete"):
            stacked = True
        if event in ("frame", "stack-incomplete") and not stacked:
            continue
        stop = stops[-1] if stops else None
        if event_kinds.EVENTS[event].stop:
            stop = Stop(len(stops) + 1, event, fields[1:], terminating)
            stops.append(stop)
            if event == "employee":
                things.append(Thing(fields[1], fields[2], fields[3] if fields[2] == "stack" else None, stop.number))
            elif event == "destructor":
                leaving = [thing for thing in things if thing.name == fields[1] and thing.destroyed is None]
                if leaving:
                    leaving[-1].destroyed = stop.number
            elif event == "exception-destroyed":
                leaving = [thing for thing in things if thing.name.startswith("the exception object")
                           and thing.destroyed is None]
                if leaving:
                    leaving[-1].destroyed = stop.number
            elif event == "terminate":
                terminating = True
        elif event == "frame" and stop:
            stop.frames.append(Frame(*(fields[1:5] + [""] * (5 - len(fields)))))
        elif event == "stack-incomplete" and stop:
            stop.cut = True
        elif event == "exception-object":
            exception_objects += 1
            name = "the exception object%s (%s)" % (" #%d" % exception_objects if exception_objects > 1 else "",
                                                    fields[1])
            things.append(Thing(name, fields[2], fields[3] if fields[2] == "stack" else None,
                                stop.number if stop else 1))
        elif event == "answer" and stop:
            stop.notes.append("the personality routine answers " + fields[1])
        elif event == "landing-pad" and stop:
            stop.notes.append("it sets the landing pad, in " + fields[1])
        elif event == "past-main" and stop:
            stop.notes.append("the search walks on past main, to %s (%s)" % (
                fields[1], "the program's start" if fields[2] == "program" else fields[2]))
        elif event == "printed":
            printed.append(fields[1])
        if stop:
            stop.printed = list(printed)
    owners(stops, things)
    for before, stop in zip(stops, stops[1:]):
        stop.gone = gone_frames(before, stop)
    for stop in stops:
        stop.things = drawn(stop, things)
        stop.never_destroyed = [thing for thing in things if thing.made <= stop.number and thing.destroyed is None]
    return stops


def owners(stops, things):
    """A std::unique_ptr where the run shows one: a frame of its destructor
    on the stack of the destructor of the object it owns. It lives in the
    frame of the function that the destructor's code is inlined into (or
    called from), from the stop after the object is made until it is
    destroyed with it. (An optimised build keeps no value of the unique_ptr
    that gdb can read: this frame is all the run shows of it.)"""
    for stop in stops:
        if stop.event != "destructor":
            continue
        index = next((i for i, frame in enumerate(stop.frames) if frame.name.endswith(OWNER)), None)
        owned = next((thing for thing in things if thing.destroyed == stop.number and thing.owns is None), None)
        if index is None or owned is None:
            continue
        # (Below its frame: inlined, the frame of the function it is inlined
        # into; real, as in a Debug build, its caller's.)
        holder = next((frame.name for frame in stop.frames[index + 1:] if frame.kind == "real"), None)
        if holder is None:
            continue
        owner = Thing(stop.frames[index].name[:-len(OWNER)], "stack", holder, owned.made + 1)
        owner.destroyed, owner.owns, owner.evidence = stop.number, owned, stop.number
        owned.owner = owner
        things.insert(things.index(owned), owner)


def state(thing, stop):
    if thing.destroyed == stop.number:
        return "being-destroyed"
    if thing.destroyed is not None and thing.destroyed < stop.number:
        return "destroyed"
    return "alive"


def drawn(stop, things):
    """What STOP draws, each with its state there: what has been made and
    not yet destroyed, and what was destroyed at a stop before, while the
    storage that held it is drawn: the free store, or its frame, while that
    is on the stack; and where gdb could not follow the stack to main, what
    is alive in a frame below the cut."""
    frames = {frame.name for frame in stop.frames if frame.kind == "real"}
    return [(thing, state(thing, stop)) for thing in things
            if thing.made <= stop.number and (thing.storage != "stack" or thing.frame in frames or (
                stop.cut and state(thing, stop) != "destroyed"))]


def gone_frames(before, stop):
    """The frames of the stop BEFORE that are not on STOP's stack: those above
    the stack that the two share from main up. Where either stack is cut
    short, nothing is known to be gone."""
    if before.cut or stop.cut or not before.frames or not stop.frames:
        return []
    shared = 0
    while (shared < min(len(before.frames), len(stop.frames))
           and before.frames[-1 - shared].name == stop.frames[-1 - shared].name):
        shared += 1
    return before.frames[:len(before.frames) - shared]


def title(stop):
    declared = event_kinds.EVENTS[stop.event].title
    if stop.event == "personality":
        said = ("Phase 1, the search: " if stop.fields[0] == "search" else
                "Phase 2, the cleanup: " if stop.fields[0] == "cleanup" else
                "The personality routine: ") + "asked about %s" % stop.fields[1]
    elif stop.event == "exit":
        said = ("The end: the program exits with status %s" % stop.fields[0] if stop.fields[0].isdigit() else
                "The end: the program is ended by %s" % stop.fields[0])
    else:
        said = declared.format(*stop.fields)
    if stop.terminating and stop.event not in ("terminate", "abort", "exit"):
        said = "Terminating: " + said[0].lower() + said[1:]
    return said


def where(thing):
    if thing.storage == "stack":
        return "in %s's frame" % thing.frame
    if thing.storage == "free-store":
        return "on the free store"
    return "not on the stack"


def label_of(thing, state_here):
    if thing.owns is not None:
        text = "a " + thing.name
        return text + (" (being destroyed)" if state_here == "being-destroyed" else
                       " (destroyed at stop %d)" % thing.destroyed if state_here == "destroyed" else "")
    if state_here == "being-destroyed":
        return thing.name + (" (being destroyed by ~unique_ptr)" if thing.owner else " (being destroyed)")
    if state_here == "destroyed":
        return "%s (destroyed at stop %d)" % (thing.name, thing.destroyed)
    return thing.name


def owner_evidence(stop):
    """What the page says of each unique_ptr it draws: what it is drawn from."""
    return ["%s is owned by a %s in %s's frame: the run shows the unique_ptr only as the inlined %s%s frame on "
            "%s's destructor's stack, at stop %d, and it is drawn from there, from the stop after %s was made"
            % (thing.owns.name, thing.name, thing.frame, thing.name, OWNER, thing.owns.name, thing.evidence,
               thing.owns.name)
            for thing, state_here in stop.things if thing.owns is not None and state_here != "destroyed"]


def gone_note(stop, frame):
    """What a frame gone since the stop before says under its name: and
    where a live frame of the same function is on the stack now, that it
    is another call."""
    words = ["gone", frame.note()]
    if any(live.name == frame.name for live in stop.frames):
        words.append("that call returned: the one below is another")
    return ", ".join(word for word in words if word)


def same_name_gone(stop):
    """A frame struck through right above a live one of the same function:
    that call has returned, and this is another call of it."""
    live = {frame.name for frame in stop.frames}
    return sorted({frame.label() for frame in stop.gone if frame.name in live})


def description(stop):
    """The picture's text alternative."""
    sentences = [title(stop) + "."]
    if stop.frames:
        sentences.append("The stack, innermost first: " + "; ".join(
            "%s (%s)" % (frame.label(), frame.note() or WHOSE[frame.whose]) for frame in stop.frames) + ".")
    if stop.cut:
        sentences.append("gdb could not follow the stack further.")
    if stop.gone:
        sentences.append("Gone since the stop before: " + ", ".join(frame.label() for frame in stop.gone) + ".")
    for name in same_name_gone(stop):
        sentences.append("%s is struck through above a live %s: the call of it at the stop before has returned, "
                         "and the one on the stack now is another call of it." % (name, name))
    alive = ["%s, %s" % (label_of(thing, state_here), where(thing)) for thing, state_here in stop.things
             if state_here != "destroyed"]
    if stop.event == "exit":
        # (What was never destroyed, drawn where it is left, or gone with its frame.)
        never = ["%s, %s%s" % (thing.name, where(thing), "" if thing in dict(stop.things) else
                               ", which ended with the program") for thing in stop.never_destroyed]
        sentences.append(("Never destroyed, as the program ends: " + "; ".join(never) + ".") if never else
                         "Every object of the program has been destroyed.")
    else:
        sentences.append(("Alive: " + "; ".join(alive) + ".") if alive else "No object of the program is alive.")
    destroyed = ["%s, %s" % (label_of(thing, state_here), where(thing)) for thing, state_here in stop.things
                 if state_here == "destroyed"]
    if destroyed:
        sentences.append("Destroyed before: " + "; ".join(destroyed) + ".")
    sentences.extend(evidence + "." for evidence in owner_evidence(stop))
    sentences.extend(note[0].upper() + note[1:] + "." for note in stop.notes)
    return " ".join(sentences)


def escape(value):
    """VALUE as the page writes it, in an attribute or as text: the characters
    of markup as references, and a tab, an LF or a CR too, which a parser
    would otherwise fold into spaces or one line end."""
    return html.escape(str(value)).replace("\t", "&#9;").replace("\n", "&#10;").replace("\r", "&#13;")


def text_width(text, size=FONT):
    return len(text) * CHARACTER * size


def svg(stop, standalone=False):
    """The picture of STOP, as SVG markup; its boxes are made wide enough for
    their text, at CHARACTER per character."""
    e = escape
    out = []
    frames = [("gone", frame) for frame in stop.gone] + [("now", frame) for frame in stop.frames]
    in_frame = {}
    for thing, state_here in stop.things:
        if thing.storage == "stack":
            in_frame.setdefault(thing.frame, []).append((thing, state_here))
    elsewhere = {storage: [(thing, state_here) for thing, state_here in stop.things if thing.storage == storage]
                 for storage in ("free-store", "not-on-the-stack")}
    column = max([text_width(frame.label()) for _, frame in frames] +
                 [text_width(gone_note(stop, frame), FONT - 2) for _, frame in frames] +
                 [text_width(label_of(*drawn_thing)) + 24 for things in in_frame.values() for drawn_thing in things] +
                 [text_width("gdb could not follow the stack further")] + [200]) + 28
    side = max([text_width(label_of(*drawn_thing)) for things in elsewhere.values() for drawn_thing in things] +
               [text_width("not on the stack (gdb cannot tell where)") if elsewhere["not-on-the-stack"] else 0,
                160]) + 28
    banner = title(stop)
    # (Room between the two for the arrows of ownership.)
    gap = MARGIN * 3
    width = max(MARGIN * 2 + gap + column + side, text_width(banner, FONT + 2) + 2 * MARGIN + 20)
    y = MARGIN + 40
    body = []
    boxes = {}  # where each object is drawn: x, y, width, height
    for state_of_frame, frame in frames:
        inlined = frame.kind == "inlined"
        indent = 18 if inlined else 0
        things = in_frame.get(frame.name, []) if state_of_frame == "now" and not inlined and first_real_frame(
            stop, frame) else []
        height = FRAME_HEIGHT + OBJECT_HEIGHT * len(things) + (6 if things else 0)
        x = MARGIN + indent
        classes = "frame %s %s %s" % (state_of_frame, frame.whose, frame.kind)
        body.append('<g class="%s" data-name="%s" data-kind="%s" data-part="%s" data-whose="%s" data-line="%s">'
                    % (e(classes), e(frame.name), e(frame.kind), e(frame.part), e(frame.whose), e(frame.line)))
        body.append('<rect class="box" x="%g" y="%g" width="%g" height="%g" rx="4"/>'
                    % (x, y, column - indent, height - 4))
        if state_of_frame == "gone":
            # (Beneath the name, so that the strike hides no character of it.)
            body.append('<line class="strike" x1="%g" y1="%g" x2="%g" y2="%g"/>'
                        % (x + 4, y + 13, x + column - indent - 4, y + 13))
        body.append('<text class="name" x="%g" y="%g">%s</text>' % (x + 10, y + 17, e(frame.label())))
        note = frame.note() if state_of_frame == "now" else gone_note(stop, frame)
        if note:
            body.append('<text class="note" x="%g" y="%g">%s</text>' % (x + 10, y + 32, e(note)))
        body.append("</g>")
        for index, (thing, state_here) in enumerate(things):
            box = (MARGIN + 14, y + 40 + OBJECT_HEIGHT * index, column - 28, OBJECT_HEIGHT - 4)
            boxes[thing] = box
            body.append(object_markup(thing, state_here, box))
        y += height
    if stop.cut:
        # The objects of the frames below, which gdb could not reach, drawn there.
        below = [drawn_thing for things in in_frame.values() for drawn_thing in things if drawn_thing[0] not in boxes]
        height = 30 + (OBJECT_HEIGHT * len(below) + 6 if below else 0)
        body.append('<g class="cut"><rect class="box" x="%g" y="%g" width="%g" height="%g" rx="4"/>'
                    '<text class="note" x="%g" y="%g">gdb could not follow the stack further</text></g>'
                    % (MARGIN, y, column, height - 4, MARGIN + 10, y + 19))
        for index, (thing, state_here) in enumerate(below):
            box = (MARGIN + 14, y + 30 + OBJECT_HEIGHT * index, column - 28, OBJECT_HEIGHT - 4)
            boxes[thing] = box
            body.append(object_markup(thing, state_here, box))
        y += height
    if not stop.frames and stop.event == "exit":
        body.append('<g class="ended"><rect class="box" x="%g" y="%g" width="%g" height="30" rx="4"/>'
                    '<text class="note" x="%g" y="%g">The program has ended: its stack is gone.</text></g>'
                    % (MARGIN, y, column, MARGIN + 10, y + 19))
        y += 34
    # The free store, and what is not on the stack, beside it.
    sx, sy = MARGIN + gap + column, MARGIN + 40
    for storage, label in (("free-store", "the free store"),
                           ("not-on-the-stack", "not on the stack (gdb cannot tell where)")):
        things = elsewhere[storage]
        if storage == "not-on-the-stack" and not things:
            continue
        height = 30 + OBJECT_HEIGHT * len(things) + 6
        body.append('<g class="region" data-storage="%s"><rect class="box" x="%g" y="%g" width="%g" height="%g" '
                    'rx="4"/><text class="name" x="%g" y="%g">%s</text></g>' % (e(storage), sx, sy, side, height,
                                                                              sx + 10, sy + 19, e(label)))
        for index, (thing, state_here) in enumerate(things):
            box = (sx + 10, sy + 30 + OBJECT_HEIGHT * index, side - 20, OBJECT_HEIGHT - 4)
            boxes[thing] = box
            body.append(object_markup(thing, state_here, box))
        sy += height + 10
    # Each unique_ptr's arrow to what it owns: from its box's right edge to
    # just inside the owned object's left edge.
    for thing, state_here in stop.things:
        if thing.owns is None or state_here == "destroyed" or thing not in boxes or thing.owns not in boxes:
            continue
        (x1, y1, w1, h1), (x2, y2, _, h2) = boxes[thing], boxes[thing.owns]
        start, end = (x1 + w1 - 2, y1 + h1 / 2), (x2 + 5, y2 + h2 / 2)
        body.append('<g class="owns" data-owner="%s" data-owned="%s">'
                    '<line class="arrow" x1="%g" y1="%g" x2="%g" y2="%g"/>'
                    '<polygon class="arrowhead" points="%g,%g %g,%g %g,%g"/></g>'
                    % (e(thing.name), e(thing.owns.name), start[0], start[1], end[0], end[1],
                       end[0], end[1], end[0] - 9, end[1] - 5, end[0] - 9, end[1] + 5))
    height = max(y, sy) + MARGIN
    out.append('<svg %sclass="stop-picture" role="img" aria-labelledby="stop-%d-title stop-%d-desc" '
               'viewBox="0 0 %g %g" width="%g" height="%g">'
               % ('xmlns="http://www.w3.org/2000/svg" ' if standalone else "", stop.number, stop.number,
                  width, height, width, height))
    out.append('<title id="stop-%d-title">%s</title>' % (stop.number, e(banner)))
    out.append('<desc id="stop-%d-desc">%s</desc>' % (stop.number, e(description(stop))))
    if standalone:
        out.append("<style>%s</style>" % PICTURE_STYLE)
    out.append('<g class="banner phase-%s"><rect class="box" x="%g" y="%g" width="%g" height="30" rx="4"/>'
               '<text class="title" x="%g" y="%g">%s</text></g>'
               % (e(stop.event), MARGIN, MARGIN, width - 2 * MARGIN, MARGIN + 10, MARGIN + 20, e(banner)))
    out.extend(body)
    out.append("</svg>")
    return "\n".join(out)


def first_real_frame(stop, frame):
    """Whether FRAME is the innermost real frame of its function on STOP's
    stack, where that function's objects are drawn."""
    return next(f for f in stop.frames if f.name == frame.name and f.kind == "real") is frame


def object_markup(thing, state_here, box):
    e = escape
    x, y, width, height = box
    extra = ""
    if thing.owns is not None:
        extra += ' data-owns="%s"' % e(thing.owns.name)
    if thing.owner is not None and state_here == "being-destroyed":
        extra += ' data-owner="unique_ptr"'
    if state_here == "destroyed":
        extra += ' data-destroyed-at="%d"' % thing.destroyed
    return ('<g class="object %s" data-name="%s" data-storage="%s" data-frame="%s"%s>'
            '<rect class="box" x="%g" y="%g" width="%g" height="%g" rx="3"/>'
            '<text class="name" x="%g" y="%g">%s</text></g>'
            % (e(state_here), e(thing.name), e(thing.storage), e(thing.frame or ""), extra, x, y, width, height,
               x + 8, y + 16, e(label_of(thing, state_here))))


def legend():
    """The shades, each drawn as the pictures draw a frame of it, and the
    rule that gives them."""
    e = escape
    out = ['<div class="legend" id="legend">']
    for whose in (UNWINDER, RUNTIME, PROGRAM):
        out.append('<svg class="swatch" role="img" aria-label="%s" viewBox="0 0 40 22" width="40" height="22">'
                   '<g class="frame now %s real" data-whose="%s"><rect class="box" x="1" y="1" width="38" '
                   'height="20" rx="4"/></g></svg><span>%s</span>' % (e(WHOSE[whose]), e(whose), e(whose),
                                                                     e(WHOSE[whose])))
    out.append("</div>")
    out.append('<p id="rule">%s</p>' % e(event_kinds.RULE))
    return "\n".join(out)


def output_so_far(stop):
    e = escape
    return ('<div class="output"><h3>What the program has written so far</h3><pre>%s</pre></div>'
            % "".join(e(line) + "&#10;" for line in stop.printed))


def page(stops, program=None):
    e = escape
    heading = "%s: the exception, stop by stop" % program if program else "The exception, stop by stop"
    out = ['<!DOCTYPE html>', '<html lang="en">', "<head>", '<meta charset="utf-8">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           "<title>%s</title>" % e(heading),
           "<style>%s%s</style>" % (PAGE_STYLE, PICTURE_STYLE), "</head>", "<body>",
           "<h1>%s</h1>" % e(heading),
           "<p>Each picture is the stack at one stop of the narration under gdb, innermost frame at the top, "
           "drawn from one real run: inlined frames dashed, each object in the frame or on the free store that "
           "holds it, an object destroyed shown so, with the stop that destroyed it, while its storage is drawn, "
           "and the frames gone since the stop before struck through. A std::unique_ptr is drawn, with an arrow "
           "to what it owns, only where the run shows it: by the frame of its destructor on the stack of the "
           "destructor of what it owns. Beside each picture, what the program has written so far.</p>",
           legend(),
           '<nav id="controls" hidden><button id="back" type="button">Back</button>'
           '<span id="where"></span><button id="next" type="button">Next</button></nav>']
    for stop in stops:
        out.append('<section class="stop" id="stop-%d" data-stop="%d" data-event="%s" data-subject="%s">'
                   % (stop.number, stop.number, e(stop.event), e(stop.fields[0] if stop.fields else "")))
        out.append("<h2>%d. %s</h2>" % (stop.number, e(title(stop))))
        out.append('<div class="at-stop">')
        out.append(svg(stop))
        out.append(output_so_far(stop))
        out.append("</div>")
        out.append("<p>%s</p>" % e(description(stop)))
        out.append("</section>")
    out.append("<script>%s</script>" % SCRIPT)
    out.extend(["</body>", "</html>", ""])
    return "\n".join(out)


def main(arguments):
    program = None
    if arguments[:1] == ["--program"] and len(arguments) > 1:
        program, arguments = arguments[1], arguments[2:]
    if len(arguments) not in (2, 3):
        raise SystemExit("usage: render.py [--program NAME] EVENTS PAGE [SVG]")
    stops = read_stops(arguments[0])
    with open(arguments[1], "w", encoding="utf-8") as output:
        output.write(page(stops, program))
    if len(arguments) == 3:
        landing = next((stop for stop in stops if stop.event == "at-landing-pad"), None)
        if landing is None:
            raise SystemExit("render.py: the run never reached a landing pad")
        with open(arguments[2], "w", encoding="utf-8") as output:
            output.write(svg(landing, standalone=True) + "\n")
    print(arguments[1])


main(sys.argv[1:])
