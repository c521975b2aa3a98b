# Checks the page that render.py drew from a narration's events log, without
# render.py: it reads the events log itself (with the file's escapes undone
# by events_file.py; the stops, those that event_kinds.py declares so) and
# the page's markup (its DOM, as html.parser builds it), and compares them
# stop by stop: the stops in order; each stop's frames, with their kind,
# innermost at the top (by the boxes' places in the picture), each shaded by
# whose code it is (event_kinds.RULE, which the legend must state, with a
# swatch of each shade); the frames gone since the stop before, struck
# through beneath their names; the objects, each drawn inside the frame or
# the region that holds it: alive, being destroyed, or destroyed at an
# earlier stop, which it names, while its storage is drawn; each
# std::unique_ptr that the run shows (its destructor's frame on the stack
# of the destructor of what it owns), with an arrow from it to what it
# owns; a stack cut short drawn as such; the words drawn, as the DOM reads
# them (each frame's and object's, the title and the text alternative),
# against the log, and what the program has written so far, beside the
# picture. Then the summary of what each picture shows (the unwinder's
# frames and the C++ runtime's there, gone, or not; who is where, and who
# owns whom) against EXPECTED, written by hand. And the page is
# self-contained: nothing fetched from elsewhere; each picture has a text
# alternative, and no text of a picture holds markup of its own; with
# scripts off, no button is shown.
#
# usage: check_page.py EVENTS PAGE EXPECTED [no-memory-map] [cleanup-cut-short|cut-stops-unknown] [debug-info]
#                      [TAG...]
#   no-memory-map      nothing is known to be on the free store (under
#                      qemu-user and Wine): EXPECTED's "on the free store"
#                      reads "not on the stack"
#   cleanup-cut-short  gdb cannot follow the cleanup phase's stack to main (on
#                      ARM): that stop is cut short, and nothing is drawn as
#                      gone at the next one
#   cut-stops-unknown  gdb cuts some stacks short (on ARM, in resumed_unwinding's
#                      cleanup, which goes through __cxa_end_cleanup): at each
#                      stop whose stack, or the stop before's, is cut short,
#                      only who is alive where is compared with EXPECTED
#   debug-info         the program has debug information, so gdb shows its
#                      inlined frames, a unique_ptr's destructor among them:
#                      without it, EXPECTED's unique_ptrs are left out
#   TAG                a line of EXPECTED tagged "[TAG...] " is compared only
#                      where each of its tags is given (the compiler, g++ or
#                      clang++, the standard library, libstdc++ or libc++)
#
# Plain Python 3, run under gdb's own (watch/checks/page.py's page check).

import html.parser
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import event_kinds  # noqa: E402  pylint: disable=wrong-import-position
import events_file  # noqa: E402  pylint: disable=wrong-import-position

OWNER = "::~unique_ptr"
failures = []


def fail(message):
    failures.append(message)


# --- the events log, read here on its own ---------------------------------


def log_stops(path):
    """Each stop (an event that event_kinds.py declares a stop of the page):
    its event, first field, frames (kind, name, part), whether it is cut
    short, what the program has written by then, and the objects drawn
    there, as (name, storage, frame, state) with the state "alive",
    "being-destroyed" or "destroyed at stop N" (an object on the stack only
    while its frame is there); and the arrows of ownership drawn there, as
    (owner, owned)."""
    stops, things, printed = [], [], []
    exception_objects = 0
    stacked = True  # whether the frames that follow are the last stop's
    for fields in events_file.read(path):
        event = event_kinds.EVENTS.get(fields[0])
        # (An event of the log alone may have a stack of its own.)
        if event is not None and event.own_stack:
            stacked = False
        elif fields[0] not in ("frame", "stack-incomplete"):
            stacked = True
        if fields[0] in ("frame", "stack-incomplete") and not stacked:
            continue
        if event is not None and event.stop:
            stops.append({"event": fields[0], "subject": fields[1] if len(fields) > 1 else "",
                          "frames": [], "cut": False, "printed": list(printed)})
            number = len(stops)
            if fields[0] == "employee":
                things.append({"name": fields[1], "storage": fields[2],
                               "frame": fields[3] if fields[2] == "stack" else "", "made": number,
                               "destroyed": None, "owns": None})
            elif fields[0] in ("destructor", "exception-destroyed"):
                leaving = [thing for thing in things if thing["destroyed"] is None and (
                    thing["name"] == fields[1] if fields[0] == "destructor" else
                    thing["name"].startswith("the exception object"))]
                if leaving:
                    leaving[-1]["destroyed"] = number
        elif fields[0] == "frame":
            stops[-1]["frames"].append((fields[1], fields[2], fields[3]))
        elif fields[0] == "stack-incomplete":
            stops[-1]["cut"] = True
        elif fields[0] == "exception-object":
            exception_objects += 1
            things.append({"name": "the exception object%s (%s)" % (
                " #%d" % exception_objects if exception_objects > 1 else "", fields[1]),
                "storage": fields[2], "frame": fields[3] if fields[2] == "stack" else "",
                "made": len(stops) or 1, "destroyed": None, "owns": None})
        elif fields[0] == "printed":
            printed.append(fields[1])
            if stops:
                stops[-1]["printed"] = list(printed)
    # A std::unique_ptr, where the run shows one: its destructor's frame on
    # the stack of the destructor of what it owns; it is in the frame of the
    # first real frame below that one, from the stop after its object was
    # made until the stop that destroys them both.
    for number, stop in enumerate(stops, 1):
        names = [frame[1] for frame in stop["frames"]]
        owned = next((thing for thing in things if thing["destroyed"] == number and thing["owns"] is None
                      and not thing.get("owner")), None)
        if stop["event"] != "destructor" or owned is None or not any(name.endswith(OWNER) for name in names):
            continue
        index = next(i for i, name in enumerate(names) if name.endswith(OWNER))
        holder = next((frame[1] for frame in stop["frames"][index + 1:] if frame[0] == "real"), None)
        if holder is None:
            continue
        owned["owner"] = True
        things.insert(things.index(owned), {"name": names[index][:-len(OWNER)], "storage": "stack",
                                            "frame": holder, "made": owned["made"] + 1, "destroyed": number,
                                            "owns": owned["name"]})
    for number, stop in enumerate(stops, 1):
        real = {frame[1] for frame in stop["frames"] if frame[0] == "real"}
        stop["things"], stop["arrows"] = [], []
        for thing in things:
            if thing["made"] > number:
                continue
            # (An object on the stack is drawn only in its frame; once the
            # frame is gone, or the program has ended, so is its storage.
            # Where gdb could not follow the stack to main, what is alive in
            # a frame below the cut is drawn there.)
            destroyed = thing["destroyed"]
            if thing["storage"] == "stack" and thing["frame"] not in real and not (
                    stop["cut"] and (destroyed is None or destroyed >= number)):
                continue
            if destroyed is not None and destroyed < number:
                state = "destroyed at stop %d" % destroyed
            else:
                state = "being-destroyed" if destroyed == number else "alive"
            stop["things"].append((thing["name"], thing["storage"], thing["frame"], state))
            if thing["owns"] and not state.startswith("destroyed"):
                stop["arrows"].append((thing["name"], thing["owns"]))
    return stops


def gone(before, stop):
    """What is gone since the stop before: its frames above those the two
    stacks share from main up; nothing where either is cut short."""
    if before["cut"] or stop["cut"] or not before["frames"] or not stop["frames"]:
        return []
    old, new = [frame[1] for frame in before["frames"]], [frame[1] for frame in stop["frames"]]
    shared = 0
    while shared < min(len(old), len(new)) and old[-1 - shared] == new[-1 - shared]:
        shared += 1
    return old[:len(old) - shared]


# --- the page's DOM ---------------------------------------------------------


class Node:
    def __init__(self, tag, attributes, parent):
        self.tag, self.attributes, self.parent = tag, dict(attributes), parent
        self.children, self.text = [], ""
        if parent:
            parent.children.append(self)

    def classes(self):
        return self.attributes.get("class", "").split()

    def all(self, tag=None, cls=None):
        for child in self.children:
            if (tag is None or child.tag == tag) and (cls is None or cls in child.classes()):
                yield child
            yield from child.all(tag, cls)

    def first(self, tag=None, cls=None):
        return next(self.all(tag, cls), None)

    def all_text(self):
        return self.text + "".join(child.all_text() for child in self.children)

    def box(self):
        """x, y, right, bottom of the first rect in this node."""
        rect = self.first("rect")
        if rect is None:
            return None
        x, y = float(rect.attributes["x"]), float(rect.attributes["y"])
        return x, y, x + float(rect.attributes["width"]), y + float(rect.attributes["height"])


VOID = {"meta", "link", "br", "img", "input", "hr", "rect", "line", "circle", "path", "polygon"}


class Parser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#root", {}, None)
        self.current = self.root

    def handle_starttag(self, tag, attributes):
        node = Node(tag, attributes, self.current)
        if tag not in VOID:
            self.current = node

    def handle_startendtag(self, tag, attributes):
        Node(tag, attributes, self.current)

    def handle_endtag(self, tag):
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.current = node.parent

    def handle_data(self, data):
        self.current.text += data


def ancestors(node):
    while node is not None:
        yield node
        node = node.parent


def inside(inner, outer):
    return (inner and outer and outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2]
            and inner[3] <= outer[3])


# --- the comparison -----------------------------------------------------------


def where(storage, frame):
    if storage == "stack":
        return "in " + frame
    return {"free-store": "on the free store", "not-on-the-stack": "not on the stack"}.get(storage, storage)


def inside_point(x, y, box):
    return box is not None and box[0] <= x <= box[2] and box[1] <= y <= box[3]


def frames_of(frames, whose):
    """How the frames of WHOSE code stand in the picture: on the stack, some
    gone, all gone, or none drawn."""
    now = any(whose in frame.classes() for frame in frames if "now" in frame.classes())
    went = any(whose in frame.classes() for frame in frames if "gone" in frame.classes())
    if went and not now:
        return "all gone"
    if went:
        return "some gone"
    return "on the stack" if now else None


def summary(section, event):
    """What the picture shows, in words: the unwinder's frames and the C++
    runtime's, and who is where, destroyed or not, and who owns whom. (Not
    the frames at the exception object's destructor: the runtimes reach it
    differently, MinGW's through _Unwind_DeleteException.)"""
    frames = list(section.all("g", "frame"))
    unwinder = frames_of(frames, "unwinder")
    said = {"all gone": "the unwinder's frames all gone", "some gone": "some of the unwinder's frames gone",
            "on the stack": "the unwinder's frames on the stack", None: "no frame of the unwinder"}[unwinder]
    runtime = frames_of(frames, "runtime")
    if runtime:
        said += ", " + {"all gone": "the C++ runtime's frames all gone",
                        "some gone": "some of the C++ runtime's frames gone",
                        "on the stack": "the C++ runtime's frames on the stack"}[runtime]
    if section.first("g", "cut"):
        said += ", and gdb could not follow the stack further"
    things = []
    for thing in section.all("g", "object"):
        owns = thing.attributes.get("data-owns")
        # (Not the stop that destroyed it, which the comparison with the
        # log holds it to: a stop added before it would change every line.)
        state = (" (being destroyed)" if "being-destroyed" in thing.classes() else
                 " (destroyed)" if "destroyed" in thing.classes() else "")
        # (A unique_ptr by its template's name alone, which gdb spells
        # otherwise for each standard library.)
        name = "unique_ptr" if owns else thing.attributes["data-name"]
        things.append("%s%s %s%s" % ("a " if owns else "", name,
                                     where(thing.attributes["data-storage"], thing.attributes["data-frame"]),
                                     state) + (" owning %s" % owns if owns and not state.startswith(" (destroyed")
                                               else ""))
    label = event + (" " + section.attributes.get("data-subject", "") if section.attributes.get("data-subject")
                     and event not in ("allocate", "handler", "exception-destroyed", "throw", "resume", "abort")
                     else "")
    parts = [] if event == "exception-destroyed" else [said]
    parts.append(", ".join(things) if things else "nothing")
    return label + ": " + "; ".join(parts)


def state_of(thing):
    if "being-destroyed" in thing.classes():
        return "being-destroyed"
    if "destroyed" in thing.classes():
        return "destroyed at stop %s" % thing.attributes.get("data-destroyed-at")
    return "alive"


def label_of(thing):
    """What an object must be drawn as, by its attributes."""
    name, state = thing.attributes["data-name"], state_of(thing)
    if thing.attributes.get("data-owns"):
        return "a " + name + (" (being destroyed)" if state == "being-destroyed" else
                              " (%s)" % state if state != "alive" else "")
    if state == "being-destroyed":
        return name + (" (being destroyed by ~unique_ptr)" if thing.attributes.get("data-owner") else
                       " (being destroyed)")
    return name + (" (%s)" % state if state != "alive" else "")


def check_stop(number, stop, section, gone_expected):
    where_ = "stop %d (%s)" % (number, stop["event"])
    if section.attributes.get("data-event") != stop["event"]:
        fail("%s: the page shows a %s stop" % (where_, section.attributes.get("data-event")))
        return
    picture = section.first("svg")
    if picture is None:
        fail("%s: no picture" % where_)
        return
    labels = picture.attributes.get("aria-labelledby", "").split()
    texts = [next((node.all_text().strip() for node in section.all() if node.attributes.get("id") == label), "")
             for label in labels]
    if picture.attributes.get("role") != "img" or not labels or not all(texts):
        fail("%s: the picture has no text alternative" % where_)
    frames = list(picture.all("g", "frame"))
    now = sorted((frame for frame in frames if "now" in frame.classes()), key=lambda frame: frame.box()[1])
    drawn = [(frame.attributes["data-kind"], frame.attributes["data-name"], frame.attributes["data-part"])
             for frame in now]
    if drawn != stop["frames"]:
        fail("%s: the stack, top to bottom, is drawn as %s; the log has %s" % (where_, drawn, stop["frames"]))
    # Each frame shaded by whose code it is, by the rule the legend states.
    for frame in frames:
        whose = event_kinds.whose_code(frame.attributes["data-name"], frame.attributes["data-part"])
        shades = [kind for kind in event_kinds.WHOSE if kind in frame.classes()]
        if shades != [whose] or frame.attributes.get("data-whose") != whose:
            fail("%s: the frame %r is shaded as %s; it is %s's code" % (
                where_, frame.attributes["data-name"], " and ".join(shades) or "no one's", event_kinds.WHOSE[whose]))
    struck = sorted((frame for frame in frames if "gone" in frame.classes()), key=lambda frame: frame.box()[1])
    struck_names = [frame.attributes["data-name"] for frame in struck]
    if struck_names != gone_expected:
        fail("%s: drawn as gone: %s; gone since the stop before, by the log: %s" % (where_, struck_names,
                                                                                     gone_expected))
    if now and struck and max(frame.box()[3] for frame in struck) > min(frame.box()[1] for frame in now):
        fail("%s: the frames gone are not drawn above the stack" % where_)
    # A strike beneath the name, which it would otherwise hide a part of.
    for frame in struck:
        order = [child.tag for child in frame.children if child.tag in ("line", "text")]
        if "line" not in order or order.index("line") > order.index("text"):
            fail("%s: the frame %r gone is not struck through beneath its name" % (where_,
                                                                                 frame.attributes["data-name"]))
    if bool(picture.first("g", "cut")) != stop["cut"]:
        fail("%s: the log %s the stack cut short, the picture %s" % (
            where_, "has" if stop["cut"] else "does not have", "does" if picture.first("g", "cut") else "does not"))
    objects = list(picture.all("g", "object"))
    drawn_objects = sorted((thing.attributes["data-name"], thing.attributes["data-storage"],
                            thing.attributes["data-frame"], state_of(thing)) for thing in objects)
    if drawn_objects != sorted(stop["things"]):
        fail("%s: the objects drawn are %s; by the log: %s" % (where_, drawn_objects, sorted(stop["things"])))
    # Who owns whom: each arrow from inside the owner's box to inside the
    # box of what the log shows it owns, and inside no other object's.
    boxes = {}
    for thing in objects:
        boxes.setdefault(thing.attributes["data-name"], []).append(thing.box())
    arrows = []
    for arrow in picture.all("g", "owns"):
        line = arrow.first("line")
        if line is None:
            fail("%s: an arrow of ownership without its line" % where_)
            continue
        x1, y1, x2, y2 = (float(line.attributes[name]) for name in ("x1", "y1", "x2", "y2"))
        starts = [name for name, found in boxes.items() if any(inside_point(x1, y1, box) for box in found)]
        ends = [name for name, found in boxes.items() if any(inside_point(x2, y2, box) for box in found)]
        arrows.append((starts[0] if len(starts) == 1 else "nothing", ends[0] if len(ends) == 1 else "nothing"))
    if sorted(arrows) != sorted(stop["arrows"]):
        fail("%s: the arrows of ownership are drawn from and to %s; by the log: %s" % (where_, sorted(arrows),
                                                                                      sorted(stop["arrows"])))
    # The words drawn, as the DOM reads them: a name written as markup, not
    # as text, would be read as elements of its own, and its text would
    # differ. Each frame's name, or what a helper of the unwinder is drawn as;
    # each object's name, and whether it is being destroyed, and by what, or
    # when it was; the title and the text alternative, each the same
    # wherever the page has it.
    for frame in frames:
        name, text = frame.attributes["data-name"], frame.first("text", "name")
        said = text.all_text() if text else None
        if said != name and not ("unwinder" in frame.classes() and
                                 said == "... a helper inside the unwinder (%s)" % name):
            fail("%s: the frame %r is drawn as the text %r" % (where_, name, said))
    for thing in objects:
        text = thing.first("text", "name")
        if (text.all_text() if text else None) != label_of(thing):
            fail("%s: the object %r is drawn as the text %r" % (where_, thing.attributes["data-name"],
                                                               text.all_text() if text else None))
    banner, heading = picture.first("text", "title"), section.first("h2")
    titles = [texts[0] if texts else None, banner.all_text() if banner else None,
              re.sub(r"^%d\. " % number, "", heading.all_text()) if heading else None]
    if len(set(titles)) != 1:
        fail("%s: its title is %r in the picture's title, %r on its banner and %r in its heading" % (where_, *titles))
    paragraph = next((node for node in section.children if node.tag == "p"), None)
    if len(texts) < 2 or (paragraph.all_text() if paragraph else None) != texts[1]:
        fail("%s: the text below the picture is not its text alternative" % where_)
    # What the program has written so far, beside the picture.
    output = section.first("div", "output")
    written = output.first("pre").all_text() if output and output.first("pre") else None
    if written != "".join(line + "\n" for line in stop["printed"]):
        fail("%s: beside the picture, the program has written %r; by the log, %r" % (
            where_, written, "".join(line + "\n" for line in stop["printed"])))
    regions = {region.attributes["data-storage"]: region.box() for region in picture.all("g", "region")}
    for thing in objects:
        storage, frame_name = thing.attributes["data-storage"], thing.attributes["data-frame"]
        if storage == "stack":
            holder = next((frame.box() for frame in now if frame.attributes["data-name"] == frame_name
                           and frame.attributes["data-kind"] == "real"), None)
            if holder is None and stop["cut"] and picture.first("g", "cut"):
                # A frame below where gdb could follow the stack: its objects
                # are drawn in the box that says so.
                holder = picture.first("g", "cut").box()
        else:
            holder = regions.get(storage)
        if not inside(thing.box(), holder):
            fail("%s: %s is not drawn inside %s" % (where_, thing.attributes["data-name"],
                                                    where(storage, frame_name)))


def check_legend(root):
    """The legend: a swatch of each shade, drawn as the pictures draw a
    frame of it, and the rule that gives them."""
    legend = next((node for node in root.all("div", "legend")), None)
    swatches = [] if legend is None else [
        [kind for kind in event_kinds.WHOSE if kind in frame.classes()] for frame in legend.all("g", "frame")]
    if swatches != [[kind] for kind in event_kinds.WHOSE]:
        fail("the legend's swatches are shaded as %s; the rule has %s" % (swatches, list(event_kinds.WHOSE)))
    rule = next((node for node in root.all("p") if node.attributes.get("id") == "rule"), None)
    if rule is None or rule.all_text() != event_kinds.RULE:
        fail("the legend does not state the rule of the shades: %r" % (rule.all_text() if rule else None))


def main(arguments):
    events, page, expected_file, flags = arguments[0], arguments[1], arguments[2], arguments[3:]
    stops = log_stops(events)
    parser = Parser()
    with open(page, encoding="utf-8") as markup:
        source = markup.read()
    parser.feed(source)
    # Self-contained: no address of anything elsewhere.
    for node in parser.root.all():
        for name in ("src", "href", "xlink:href", "action"):
            if name in node.attributes:
                fail("the page refers to %s (<%s %s>)" % (node.attributes[name], node.tag, name))
        if node.tag in ("link", "iframe", "object", "embed", "img"):
            fail("the page loads something with <%s>" % node.tag)
    if re.search(r"url\(|@import|https?:", "".join(node.text for node in parser.root.all("style")) +
                 "".join(node.text for node in parser.root.all("script"))):
        fail("the page's style or script refers to something elsewhere")
    sections = list(parser.root.all("section", "stop"))
    # With scripts off, every stop is shown, and no button that would do
    # nothing: the buttons are hidden in the markup (the script shows them),
    # and the style lets nothing that is hidden be shown.
    if any("hidden" in section.attributes for section in sections):
        fail("the page hides a stop in its markup: with scripts off it would not be shown")
    style = "".join(node.text for node in parser.root.all("style"))
    for node in parser.root.all():
        if node.tag == "button" and not any("hidden" in holder.attributes for holder in ancestors(node)):
            fail("the page shows a button with scripts off: %r" % node.all_text())
    if not re.search(r"(^|[\s}])\[hidden\]\s*\{\s*display:\s*none\s*!important", style):
        fail("the page's style does not keep what is hidden from being shown (a rule [hidden] { display: none "
             "!important })")
    # Every text of a picture is text: its source holds no markup of its own.
    for opened in re.finditer(r"<text\b[^>]*>", source):
        content = source[opened.end():source.find("</text>", opened.end())]
        if "<" in content or ">" in content:
            fail("a picture's text holds markup: %r" % content)
    check_legend(parser.root)
    if [section.attributes.get("data-event") for section in sections] != [stop["event"] for stop in stops]:
        fail("the page's stops are %s; the log's %s" % ([s.attributes.get("data-event") for s in sections],
                                                        [stop["event"] for stop in stops]))
    for number, (stop, section) in enumerate(zip(stops, sections), 1):
        check_stop(number, stop, section, gone(stops[number - 2], stop) if number > 1 else [])
    with open(expected_file, encoding="utf-8", newline="\n") as expected:
        wanted = [line.rstrip("\n") for line in expected]  # (only LF ends a line: a name may hold a CR)
    # A line tagged "[TAG...] " is one of those tags' builds alone.
    tags = set(flags) - {"no-memory-map", "cleanup-cut-short", "cut-stops-unknown", "debug-info"}
    tagged = [re.match(r"^\[([^]]*)\] (.*)$", line, re.DOTALL) for line in wanted]
    wanted = [line if match is None else match.group(2) for line, match in zip(wanted, tagged)
              if match is None or set(match.group(1).split()) <= tags]
    if "no-memory-map" in flags:
        wanted = [line.replace(" on the free store", " not on the stack") for line in wanted]
    if "debug-info" not in flags:
        # Without debug information gdb shows no inlined frame, and so no
        # unique_ptr's destructor: no unique_ptr is drawn.
        wanted = [re.sub(r"(, )?a unique_ptr in [^,;]*(, )?", lambda match: match.group(1) and match.group(2) or "",
                         line) for line in wanted]
    if "cleanup-cut-short" in flags:
        # Nothing is gone where the stack before is cut short, or the stack itself.
        wanted = [re.sub(r"^(personality cleanup: )[^;]*", r"\1the unwinder's frames on the stack, the C++ runtime's "
                         r"frames on the stack, and gdb could not follow the stack further", line) for line in wanted]
        wanted = [re.sub(r"^(at-landing-pad [^:]*: )the unwinder's frames all gone, the C\+\+ runtime's frames all "
                         r"gone", r"\1no frame of the unwinder", line) for line in wanted]
    found = [summary(section, section.attributes.get("data-event", "")) for section in sections]
    if "cut-stops-unknown" in flags:
        # Where gdb cut a stack short, what is on it and what is gone there
        # and at the next stop are not known: only who is alive where is
        # (not what was destroyed in a frame that may be drawn or not).
        cut = [bool(section.first("g", "cut")) for section in sections]
        unknown = [number for number in range(len(sections)) if cut[number] or number and cut[number - 1]]
        for lines in (found, wanted):
            for number in unknown:
                if number < len(lines):
                    lines[number] = re.sub(r"^(.*?: )[^;]*; ", r"\1", lines[number])
                    label, _, drawn = lines[number].partition(": ")
                    lines[number] = label + ": " + (", ".join(
                        thing for thing in drawn.split(", ") if not thing.endswith(" (destroyed)")) or "nothing")
    # (As text: a name's LF ends a line of EXPECTED too.)
    if "\n".join(found) != "\n".join(wanted):
        fail("what the pictures show, expected, then found:\n  " + "\n  ".join(wanted) + "\n  ---\n  " +
             "\n  ".join(found))
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        raise SystemExit(1)


main(sys.argv[1:])
