# Draws the narration's events log (narrate.py's --events file) as one page
# for a learner: a picture of the stack at each stop, frames as boxes,
# innermost at the top, each employee in the frame or on the free store that
# holds it, the phase as a banner, and the frames gone since the stop before
# struck through. One self-contained HTML file: no network, no font or script
# from elsewhere. With scripts on, one stop at a time (back and next, the
# arrow keys, #N opens stop N); with scripts off, every stop one below the
# other.
#
# usage: render.py EVENTS PAGE [SVG]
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
import events_file  # noqa: E402  pylint: disable=wrong-import-position

# The events that the pictures read, and those that only other checks need.
STACK_EVENTS = ("employee", "allocate", "throw", "personality", "at-landing-pad", "destructor", "handler",
                "exception-destroyed", "resume")
OTHER_EVENTS = ("frame", "stack-incomplete", "printed", "exception-object", "answer", "landing-pad", "throw-entry",
                "table", "lsda", "call-site", "handler-end", "handler-end-returned", "debug-server", "exit",
                # 64-bit Windows' own passes
                "raise-exception", "windows-handler", "gcc-specific-handler", "rtl-unwind")
# The events of the log alone that have a stack of their own, whose frames
# are not the stop's before them.
OWN_STACKS = ("raise-exception", "windows-handler", "rtl-unwind")
# The fields an event needs, its name included.
FIELDS = {"employee": 3, "destructor": 2, "personality": 3, "at-landing-pad": 2, "exit": 2, "exception-object": 3,
          "frame": 4, "answer": 2, "landing-pad": 2}
# What a frame's fields and an object's storage can be.
KINDS = ("real", "inlined")
PARTS = ("program", "unwinder")
STORAGES = ("stack", "free-store", "not-on-the-stack")
# The C++ ABI's names, as the narration shows them.
ROLES = {"__cxa_throw": "the C++ runtime", "__cxa_begin_catch": "the C++ runtime",
         "__cxa_allocate_exception": "the C++ runtime", "__gxx_personality_v0": "the personality routine",
         "_Unwind_RaiseException": "the unwinder", "_Unwind_Resume": "the unwinder"}

FONT = 13  # px, monospace
CHARACTER = 0.62  # a generous width for one character of it, in ems
MARGIN = 16
FRAME_HEIGHT = 44
OBJECT_HEIGHT = 26


class Frame:
    def __init__(self, kind, name, part, line):
        self.kind, self.name, self.part, self.line = kind, name, part, line

    def label(self):
        if self.part == "unwinder" and self.name not in ROLES:
            return "... a helper inside the unwinder (%s)" % self.name
        return self.name

    def note(self):
        words = ["inlined" if self.kind == "inlined" else ROLES.get(self.name, "")]
        if self.part == "unwinder" and self.name not in ROLES:
            words = ["the unwinder"]
        if self.line:
            words.append("at " + self.line)
        return ", ".join(word for word in words if word)


class Stop:
    def __init__(self, number, event, fields):
        self.number, self.event, self.fields = number, event, fields
        self.frames = []
        self.cut = False
        self.gone = []  # the frames gone since the stop before
        self.alive = []  # the objects alive at this stop
        self.leaving = None  # the one being destroyed
        self.notes = []


class Thing:
    """An object alive in the program: an employee, or the exception object."""

    def __init__(self, name, storage, frame):
        self.name, self.storage, self.frame = name, storage, frame


def read_stops(path):
    stops, alive, leaving = [], [], None
    exception_object = None
    stacked = True  # whether the frames that follow are the last stop's
    for number, fields in enumerate(events_file.read(path), 1):
        event = fields[0]
        if event not in STACK_EVENTS and event not in OTHER_EVENTS:
            raise SystemExit("render.py: %s:%d: an event the pictures do not know: %r" % (path, number, event))
        if len(fields) < FIELDS.get(event, 1):
            raise SystemExit("render.py: %s:%d: %s has too few fields for the pictures" % (path, number, event))
        unknown = ((event == "frame" and (fields[1] not in KINDS or fields[3] not in PARTS)) or
                   (event in ("employee", "exception-object") and fields[2] not in STORAGES))
        if unknown:
            raise SystemExit("render.py: %s:%d: %s of a kind the pictures do not know: %r"
                             % (path, number, event, fields[1:]))
        if event in STACK_EVENTS or event == "exit":
            if leaving is not None:  # destroyed at the stop before
                alive.remove(leaving)
                leaving = None
            stop = Stop(len(stops) + 1, event, fields[1:])
            stops.append(stop)
            if event == "employee":
                storage = fields[2] if len(fields) > 2 else "not-on-the-stack"
                alive.append(Thing(fields[1], storage, fields[3] if storage == "stack" else None))
            elif event == "destructor":
                leaving = next((thing for thing in alive if thing.name == fields[1]), None)
            elif event == "exception-destroyed":
                leaving = exception_object
            stop.alive, stop.leaving = list(alive), leaving
            continue
        if event in OWN_STACKS:
            stacked = False
        elif event not in ("frame", "stack-incomplete"):
            stacked = True
        stop = stops[-1] if stops else None
        if event in ("frame", "stack-incomplete") and not stacked:
            continue
        if event == "frame" and stop:
            stop.frames.append(Frame(*(fields[1:5] + [""] * (5 - len(fields)))))
        elif event == "stack-incomplete" and stop:
            stop.cut = True
        elif event == "exception-object" and stop:
            exception_object = Thing("the exception object (%s)" % fields[1], fields[2],
                                     fields[3] if fields[2] == "stack" else None)
            alive.append(exception_object)
            stop.alive = list(alive)
        elif event == "answer" and stop:
            stop.notes.append("the personality routine answers " + fields[1])
        elif event == "landing-pad" and stop:
            stop.notes.append("it sets the landing pad, in " + fields[1])
        elif event == "printed" and stop and fields[1]:
            stop.notes.append("the program prints: " + fields[1])
    for before, stop in zip(stops, stops[1:]):
        stop.gone = gone_frames(before, stop)
    return stops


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
    what = {
        "employee": lambda: "%s is constructed" % stop.fields[0],
        "allocate": lambda: "Storage for the exception object",
        "throw": lambda: "The throw",
        "personality": lambda: ("Phase 1, the search: " if stop.fields[0] == "search" else
                                "Phase 2, the cleanup: " if stop.fields[0] == "cleanup" else
                                "The personality routine: ") + "asked about %s" % stop.fields[1],
        "at-landing-pad": lambda: "At the landing pad, in %s" % stop.fields[0],
        "destructor": lambda: "%s's destructor" % stop.fields[0],
        "handler": lambda: "The handler",
        "exception-destroyed": lambda: "The exception object is destroyed",
        "resume": lambda: "The unwinding resumed",
        "exit": lambda: "The end: the program exits with status %s" % stop.fields[0],
    }
    return what[stop.event]()


def where(thing):
    if thing.storage == "stack":
        return "in %s's frame" % thing.frame
    if thing.storage == "free-store":
        return "on the free store"
    return "not on the stack"


def owner(stop):
    """The frame of a std::unique_ptr's destructor on a destructor's stack:
    the only evidence of who owns the object destroyed that the run gives
    (an optimised build keeps no value of the unique_ptr itself)."""
    if stop.event != "destructor":
        return None
    return next((frame for frame in stop.frames if frame.name.endswith("::~unique_ptr")), None)


def owner_evidence(stop):
    frame = owner(stop)
    if frame is None:
        return None
    return ("%s is destroyed by a std::unique_ptr: the %s%s frame on its destructor's stack shows it, and nothing "
            "else in the run does" % (stop.fields[0], "inlined " if frame.kind == "inlined" else "", frame.name))


def description(stop):
    """The picture's text alternative."""
    sentences = [title(stop) + "."]
    if stop.frames:
        sentences.append("The stack, innermost first: " + "; ".join(
            "%s (%s)" % (frame.label(), frame.note() or ("the program" if frame.part == "program" else "the unwinder"))
            for frame in stop.frames) + ".")
    if stop.cut:
        sentences.append("gdb could not follow the stack further.")
    if stop.gone:
        sentences.append("Gone since the stop before: " + ", ".join(frame.label() for frame in stop.gone) + ".")
    alive = ["%s%s, %s" % (thing.name, " (being destroyed)" if thing is stop.leaving else "", where(thing))
             for thing in stop.alive]
    sentences.append(("Alive: " + "; ".join(alive) + ".") if alive else "No object of the demo is alive.")
    evidence = owner_evidence(stop)
    if evidence:
        sentences.append(evidence + ".")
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
    for thing in stop.alive:
        if thing.storage == "stack":
            in_frame.setdefault(thing.frame, []).append(thing)
    elsewhere = {"free-store": [t for t in stop.alive if t.storage == "free-store"],
                 "not-on-the-stack": [t for t in stop.alive if t.storage == "not-on-the-stack"]}

    def object_text(thing):
        return label_of(thing, stop)

    column = max([text_width(frame.label()) for _, frame in frames] +
                 [text_width("gone, " + frame.note(), FONT - 2) for _, frame in frames] +
                 [text_width(object_text(thing)) + 24 for things in in_frame.values() for thing in things] +
                 [text_width("gdb could not follow the stack further")] + [200]) + 28
    side = max([text_width(object_text(thing)) for things in elsewhere.values() for thing in things] +
               [text_width("not on the stack (gdb cannot tell where)") if elsewhere["not-on-the-stack"] else 0,
                160]) + 28
    banner = title(stop)
    width = max(MARGIN * 3 + column + side, text_width(banner, FONT + 2) + 2 * MARGIN + 20)
    y = MARGIN + 40
    body = []
    for state, frame in frames:
        inlined = frame.kind == "inlined"
        indent = 18 if inlined else 0
        things = in_frame.get(frame.name, []) if state == "now" and not inlined and first_real_frame(
            stop, frame) else []
        height = FRAME_HEIGHT + OBJECT_HEIGHT * len(things) + (6 if things else 0)
        x = MARGIN + indent
        classes = "frame %s %s %s" % (state, frame.part, frame.kind)
        body.append('<g class="%s" data-name="%s" data-kind="%s" data-part="%s" data-line="%s">'
                    % (e(classes), e(frame.name), e(frame.kind), e(frame.part), e(frame.line)))
        body.append('<rect class="box" x="%g" y="%g" width="%g" height="%g" rx="4"/>'
                    % (x, y, column - indent, height - 4))
        body.append('<text class="name" x="%g" y="%g">%s</text>' % (x + 10, y + 17, e(frame.label())))
        note = frame.note() if state == "now" else ", ".join(filter(None, ["gone", frame.note()]))
        if note:
            body.append('<text class="note" x="%g" y="%g">%s</text>' % (x + 10, y + 32, e(note)))
        if state == "gone":
            body.append('<line class="strike" x1="%g" y1="%g" x2="%g" y2="%g"/>'
                        % (x + 4, y + 13, x + column - indent - 4, y + 13))
        body.append("</g>")
        for index, thing in enumerate(things):
            oy = y + 40 + OBJECT_HEIGHT * index
            body.append(object_markup(thing, stop, MARGIN + 14, oy, column - 28))
        y += height
    if stop.cut:
        # The objects of the frames below, which gdb could not reach, drawn there.
        shown = {frame.name for frame in stop.frames}
        below = [thing for name, things in in_frame.items() if name not in shown for thing in things]
        height = 30 + (OBJECT_HEIGHT * len(below) + 6 if below else 0)
        body.append('<g class="cut"><rect class="box" x="%g" y="%g" width="%g" height="%g" rx="4"/>'
                    '<text class="note" x="%g" y="%g">gdb could not follow the stack further</text></g>'
                    % (MARGIN, y, column, height, MARGIN + 10, y + 19))
        for index, thing in enumerate(below):
            body.append(object_markup(thing, stop, MARGIN + 14, y + 30 + OBJECT_HEIGHT * index, column - 28))
        y += height + 4
    if not stop.frames and stop.event == "exit":
        body.append('<g class="ended"><rect class="box" x="%g" y="%g" width="%g" height="30" rx="4"/>'
                    '<text class="note" x="%g" y="%g">The program has ended: its stack is gone.</text></g>'
                    % (MARGIN, y, column, MARGIN + 10, y + 19))
        y += 34
    # The free store, and what is not on the stack, beside it.
    sx, sy = MARGIN * 2 + column, MARGIN + 40
    for storage, label in (("free-store", "the free store"),
                           ("not-on-the-stack", "not on the stack (gdb cannot tell where)")):
        things = elsewhere[storage]
        if storage == "not-on-the-stack" and not things:
            continue
        height = 30 + OBJECT_HEIGHT * len(things) + 6
        body.append('<g class="region" data-storage="%s"><rect class="box" x="%g" y="%g" width="%g" height="%g" '
                    'rx="4"/><text class="name" x="%g" y="%g">%s</text></g>' % (e(storage), sx, sy, side, height,
                                                                              sx + 10, sy + 19, e(label)))
        for index, thing in enumerate(things):
            body.append(object_markup(thing, stop, sx + 10, sy + 30 + OBJECT_HEIGHT * index, side - 20))
        sy += height + 10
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


def label_of(thing, stop):
    if thing is not stop.leaving:
        return thing.name
    return thing.name + (" (being destroyed by ~unique_ptr)" if owner(stop) else " (being destroyed)")


def object_markup(thing, stop, x, y, width):
    e = escape
    state = "being-destroyed" if thing is stop.leaving else "alive"
    text = label_of(thing, stop)
    owned = ' data-owner="unique_ptr"' if thing is stop.leaving and owner(stop) else ""
    return ('<g class="object %s" data-name="%s" data-storage="%s" data-frame="%s"%s>'
            '<rect class="box" x="%g" y="%g" width="%g" height="%g" rx="3"/>'
            '<text class="name" x="%g" y="%g">%s</text></g>'
            % (e(state), e(thing.name), e(thing.storage), e(thing.frame or ""), owned, x, y, width, OBJECT_HEIGHT - 4,
               x + 8, y + 16, e(text)))


PICTURE_STYLE = """
text { font-family: monospace; font-size: 13px; fill: #111; }
text.note { font-size: 11px; fill: #333; }
text.title { font-size: 15px; font-weight: bold; }
.banner rect { fill: #dde6f3; stroke: #52739e; }
.banner.phase-personality rect, .banner.phase-throw rect { fill: #f6e3c8; stroke: #a8772c; }
.frame rect { fill: #f4f4f4; stroke: #555; }
.frame.unwinder rect { fill: #fbe1dc; stroke: #a5453a; }
.frame.inlined rect { stroke-dasharray: 4 3; }
.frame.gone rect { fill: #fff; stroke: #aaa; }
.frame.gone text { fill: #888; }
.strike { stroke: #a5453a; stroke-width: 2; }
.cut rect, .ended rect { fill: #fff; stroke: #888; stroke-dasharray: 2 3; }
.region rect { fill: #eef6ea; stroke: #4f7a43; }
.object rect { fill: #fff; stroke: #4f7a43; }
.object.being-destroyed rect { fill: #fde8e8; stroke: #b3261e; stroke-width: 2; }
"""

PAGE_STYLE = """
body { font-family: sans-serif; max-width: 70em; margin: 1em auto; padding: 0 1em; color: #111; }
.stop { margin: 1.5em 0; }
.stop svg { max-width: 100%; height: auto; }
.stop p { max-width: 60em; }
nav { display: flex; gap: 1em; align-items: center; }
nav button { font-size: 1em; padding: 0.3em 1em; }
"""

# Step by step: one stop shown, the others hidden; #N opens stop N. With
# "?measure" in its address the page also writes, for a test, what the
# browser's layout shows: the stops visible as it was opened, then those
# visible at each #N in turn (the address changed as the Back and Next
# buttons change it, and read as a change of it is read), and every text of
# every picture that leaves its box.
SCRIPT = """
(function () {
  var stops = Array.prototype.slice.call(document.querySelectorAll("section.stop"));
  var where = document.getElementById("where");
  var current = 0;
  function show(index) {
    current = Math.max(0, Math.min(stops.length - 1, index));
    stops.forEach(function (stop, i) { stop.hidden = i !== current; });
    where.textContent = "Stop " + (current + 1) + " of " + stops.length;
    if (location.hash !== "#" + (current + 1)) history.replaceState(null, "", "#" + (current + 1));
  }
  function fromHash() {
    var n = parseInt(location.hash.slice(1), 10);
    show(isNaN(n) ? 0 : n - 1);
  }
  document.getElementById("controls").hidden = false;
  document.getElementById("back").onclick = function () { show(current - 1); };
  document.getElementById("next").onclick = function () { show(current + 1); };
  document.addEventListener("keydown", function (event) {
    if (event.key === "ArrowLeft") show(current - 1);
    else if (event.key === "ArrowRight") show(current + 1);
  });
  window.addEventListener("hashchange", fromHash);
  fromHash();
  if (location.search.indexOf("measure") < 0) return;
  function visible() {
    return stops.filter(function (stop) { return stop.getClientRects().length > 0; })
                .map(function (stop) { return stop.dataset.stop; }).join(" ");
  }
  var opened = location.hash, report = ["visible: " + visible()];
  stops.forEach(function (stop, i) {
    history.replaceState(null, "", "#" + (i + 1));
    fromHash();
    report.push("visible at #" + (i + 1) + ": " + visible());
  });
  history.replaceState(null, "", opened);
  fromHash();
  var shown = stops.map(function (stop) { return stop.hidden; });
  stops.forEach(function (stop) { stop.hidden = false; });
  var outside = [];
  stops.forEach(function (stop) {
    stop.querySelectorAll("svg text").forEach(function (text) {
      var box = text.parentNode.querySelector("rect");
      if (!box) { outside.push(stop.dataset.stop + ": no box for " + text.textContent); return; }
      var t = text.getBBox(), b = box.getBBox();
      if (t.width === 0 && text.textContent.trim())
        outside.push(stop.dataset.stop + ": not laid out (no font?): " + text.textContent);
      else if (t.x < b.x || t.y < b.y || t.x + t.width > b.x + b.width || t.y + t.height > b.y + b.height)
        outside.push(stop.dataset.stop + ": " + text.textContent);
    });
    var picture = stop.querySelector("svg"), area = picture.getBBox();
    var view = picture.viewBox.baseVal;
    if (area.x < view.x || area.y < view.y || area.x + area.width > view.x + view.width ||
        area.y + area.height > view.y + view.height)
      outside.push(stop.dataset.stop + ": the picture leaves its frame");
  });
  stops.forEach(function (stop, i) { stop.hidden = shown[i]; });
  var measured = document.createElement("pre");
  measured.id = "measured";
  measured.textContent = report.concat(outside.map(function (line) { return "outside: " + line; })).join("\\n");
  document.body.appendChild(measured);
})();
"""


def page(stops):
    e = escape
    out = ['<!DOCTYPE html>', '<html lang="en">', "<head>", '<meta charset="utf-8">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           "<title>The demo's exception, stop by stop</title>",
           "<style>%s%s</style>" % (PAGE_STYLE, PICTURE_STYLE), "</head>", "<body>",
           "<h1>The demo's exception, stop by stop</h1>",
           "<p>Each picture is the stack at one stop of the narration under gdb, innermost frame at the top, "
           "drawn from one real run: the frames of the unwinder shaded red, inlined frames dashed, each object in "
           "the frame or on the free store that holds it, and the frames gone since the stop before struck "
           "through.</p>",
           '<nav id="controls" hidden><button id="back" type="button">Back</button>'
           '<span id="where"></span><button id="next" type="button">Next</button></nav>']
    for stop in stops:
        out.append('<section class="stop" id="stop-%d" data-stop="%d" data-event="%s" data-subject="%s">'
                   % (stop.number, stop.number, e(stop.event), e(stop.fields[0] if stop.fields else "")))
        out.append("<h2>%d. %s</h2>" % (stop.number, e(title(stop))))
        out.append(svg(stop))
        out.append("<p>%s</p>" % e(description(stop)))
        out.append("</section>")
    out.append("<script>%s</script>" % SCRIPT)
    out.extend(["</body>", "</html>", ""])
    return "\n".join(out)


def main(arguments):
    if len(arguments) not in (2, 3):
        raise SystemExit("usage: render.py EVENTS PAGE [SVG]")
    stops = read_stops(arguments[0])
    with open(arguments[1], "w", encoding="utf-8") as output:
        output.write(page(stops))
    if len(arguments) == 3:
        landing = next((stop for stop in stops if stop.event == "at-landing-pad"), None)
        if landing is None:
            raise SystemExit("render.py: the run never reached a landing pad")
        with open(arguments[2], "w", encoding="utf-8") as output:
            output.write(svg(landing, standalone=True) + "\n")
    print(arguments[1])


main(sys.argv[1:])
