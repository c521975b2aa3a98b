# Checks the page that render.py drew from a narration's events log, without
# render.py: it reads the events log itself (with the file's escapes undone
# by events_file.py) and the page's markup (its DOM, as html.parser builds
# it), and compares them stop by stop: the stops in order; each stop's
# frames, with their kind, innermost at the top (by the boxes' places in the
# picture); the frames gone since the stop before; the objects alive, each
# drawn inside the frame or the region that holds it, and the one being
# destroyed; a stack cut short drawn as such; the words drawn, as the DOM
# reads them (each frame's and object's, the title and the text
# alternative), against the log. Then the summary of what each
# picture shows (the unwinder's frames there, gone, or not; who is alive
# where) against EXPECTED, written by hand. And the page is self-contained:
# nothing fetched from elsewhere, and each picture has a text alternative.
#
# usage: check_page.py EVENTS PAGE EXPECTED [no-memory-map] [cleanup-cut-short|cut-stops-unknown]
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
#
# Plain Python 3, run under gdb's own (check_watch.sh page).

import html.parser
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import events_file  # noqa: E402  pylint: disable=wrong-import-position

STACK_EVENTS = ("employee", "allocate", "throw", "personality", "at-landing-pad", "destructor", "handler",
                "exception-destroyed", "resume", "exit")
failures = []


def fail(message):
    failures.append(message)


# --- the events log, read here on its own ---------------------------------


def log_stops(path):
    """Each stop: its event, first field, frames (kind, name, part), whether
    it is cut short, and the objects alive (name, storage, frame, state)."""
    stops, alive, leaving, exception_object = [], [], None, None
    stacked = True  # whether the frames that follow are the last stop's
    for fields in events_file.read(path):
        if fields[0] in ("raise-exception", "windows-handler", "rtl-unwind"):
            stacked = False  # (an event of the log alone, with a stack of its own)
        elif fields[0] not in ("frame", "stack-incomplete"):
            stacked = True
        if fields[0] in ("frame", "stack-incomplete") and not stacked:
            continue
        if fields[0] in STACK_EVENTS:
            if leaving is not None:
                alive = [thing for thing in alive if thing[0] != leaving]
                leaving = None
            if fields[0] == "employee":
                storage = fields[2]
                alive.append((fields[1], storage, fields[3] if storage == "stack" else ""))
            elif fields[0] == "destructor":
                leaving = fields[1]
            elif fields[0] == "exception-destroyed":
                leaving = exception_object
            stops.append({"event": fields[0], "subject": fields[1] if len(fields) > 1 else "",
                          "frames": [], "cut": False, "alive": list(alive), "leaving": leaving})
        elif fields[0] == "frame":
            stops[-1]["frames"].append((fields[1], fields[2], fields[3]))
        elif fields[0] == "stack-incomplete":
            stops[-1]["cut"] = True
        elif fields[0] == "exception-object":
            exception_object = "the exception object (%s)" % fields[1]
            alive.append((exception_object, fields[2], fields[3] if fields[2] == "stack" else ""))
            stops[-1]["alive"] = list(alive)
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


VOID = {"meta", "link", "br", "img", "input", "hr", "rect", "line", "circle", "path"}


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


def inside(inner, outer):
    return (inner and outer and outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2]
            and inner[3] <= outer[3])


# --- the comparison -----------------------------------------------------------


def where(storage, frame):
    if storage == "stack":
        return "in " + frame
    return {"free-store": "on the free store", "not-on-the-stack": "not on the stack"}.get(storage, storage)


def summary(section, event):
    """What the picture shows, in words: the unwinder's frames, and who is
    alive where. (Not the unwinder at the exception object's destructor: the
    runtimes reach it differently, MinGW's through _Unwind_DeleteException.)"""
    frames = list(section.all("g", "frame"))
    now = any("unwinder" in frame.classes() for frame in frames if "now" in frame.classes())
    went = any("unwinder" in frame.classes() for frame in frames if "gone" in frame.classes())
    if went and not now:
        unwinder = "the unwinder's frames all gone"
    elif went:
        unwinder = "some of the unwinder's frames gone"
    elif now:
        unwinder = "the unwinder's frames on the stack"
    else:
        unwinder = "no frame of the unwinder"
    if section.first("g", "cut"):
        unwinder += ", and gdb could not follow the stack further"
    things = ["%s %s%s" % (thing.attributes["data-name"],
                           where(thing.attributes["data-storage"], thing.attributes["data-frame"]),
                           " (being destroyed)" if "being-destroyed" in thing.classes() else "")
              for thing in section.all("g", "object")]
    label = event + (" " + section.attributes.get("data-subject", "") if section.attributes.get("data-subject")
                     and event != "allocate" and event != "handler" and event != "exception-destroyed" else "")
    parts = [] if event == "exception-destroyed" else [unwinder]
    parts.append(", ".join(things) if things else "nothing alive")
    return label + ": " + "; ".join(parts)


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
    struck = sorted((frame for frame in frames if "gone" in frame.classes()), key=lambda frame: frame.box()[1])
    struck_names = [frame.attributes["data-name"] for frame in struck]
    if struck_names != gone_expected:
        fail("%s: drawn as gone: %s; gone since the stop before, by the log: %s" % (where_, struck_names,
                                                                                     gone_expected))
    if now and struck and max(frame.box()[3] for frame in struck) > min(frame.box()[1] for frame in now):
        fail("%s: the frames gone are not drawn above the stack" % where_)
    if bool(picture.first("g", "cut")) != stop["cut"]:
        fail("%s: the log %s the stack cut short, the picture %s" % (
            where_, "has" if stop["cut"] else "does not have", "does" if picture.first("g", "cut") else "does not"))
    objects = list(picture.all("g", "object"))
    drawn_objects = sorted((thing.attributes["data-name"], thing.attributes["data-storage"],
                            thing.attributes["data-frame"]) for thing in objects)
    if drawn_objects != sorted(stop["alive"]):
        fail("%s: the objects drawn are %s; alive, by the log: %s" % (where_, drawn_objects, sorted(stop["alive"])))
    destroyed = [thing.attributes["data-name"] for thing in objects if "being-destroyed" in thing.classes()]
    if destroyed != ([stop["leaving"]] if stop["leaving"] else []):
        fail("%s: drawn as being destroyed: %s; by the log: %s" % (where_, destroyed, stop["leaving"]))
    # Who owns it, only where a unique_ptr's destructor is on the stack.
    owned = [thing.attributes["data-name"] for thing in objects if thing.attributes.get("data-owner") == "unique_ptr"]
    evidence = stop["event"] == "destructor" and any(frame[1].endswith("::~unique_ptr") for frame in stop["frames"])
    if owned != ([stop["leaving"]] if evidence else []):
        fail("%s: drawn as destroyed by a unique_ptr: %s; the log's stack %s" % (
            where_, owned, "has a ~unique_ptr frame" if evidence else "has none"))
    # The words drawn, as the DOM reads them: a name written as markup, not
    # as text, would be read as elements of its own, and its text would
    # differ. Each frame's name, or what a helper of the unwinder is drawn as;
    # each object's name, and whether it is being destroyed, and by what; the
    # title and the text alternative, each the same wherever the page has it.
    for frame in frames:
        name, text = frame.attributes["data-name"], frame.first("text", "name")
        said = text.all_text() if text else None
        if said != name and not (frame.attributes["data-part"] == "unwinder" and
                                 said == "... a helper inside the unwinder (%s)" % name):
            fail("%s: the frame %r is drawn as the text %r" % (where_, name, said))
    for thing in objects:
        name, text = thing.attributes["data-name"], thing.first("text", "name")
        label = name
        if "being-destroyed" in thing.classes():
            label += " (being destroyed by ~unique_ptr)" if thing.attributes.get("data-owner") else \
                " (being destroyed)"
        if (text.all_text() if text else None) != label:
            fail("%s: the object %r is drawn as the text %r" % (where_, name, text.all_text() if text else None))
    banner, heading = picture.first("text", "title"), section.first("h2")
    titles = [texts[0] if texts else None, banner.all_text() if banner else None,
              re.sub(r"^%d\. " % number, "", heading.all_text()) if heading else None]
    if len(set(titles)) != 1:
        fail("%s: its title is %r in the picture's title, %r on its banner and %r in its heading" % (where_, *titles))
    paragraph = section.first("p")
    if len(texts) < 2 or (paragraph.all_text() if paragraph else None) != texts[1]:
        fail("%s: the text below the picture is not its text alternative" % where_)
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
    # With scripts off, every stop is shown.
    if any("hidden" in section.attributes for section in sections):
        fail("the page hides a stop in its markup: with scripts off it would not be shown")
    if [section.attributes.get("data-event") for section in sections] != [stop["event"] for stop in stops]:
        fail("the page's stops are %s; the log's %s" % ([s.attributes.get("data-event") for s in sections],
                                                        [stop["event"] for stop in stops]))
    for number, (stop, section) in enumerate(zip(stops, sections), 1):
        check_stop(number, stop, section, gone(stops[number - 2], stop) if number > 1 else [])
    with open(expected_file, encoding="utf-8", newline="\n") as expected:
        wanted = [line.rstrip("\n") for line in expected]  # (only LF ends a line: a name may hold a CR)
    if "no-memory-map" in flags:
        wanted = [line.replace(" on the free store", " not on the stack") for line in wanted]
    if "cleanup-cut-short" in flags:
        # Nothing is gone where the stack before is cut short, or the stack itself.
        wanted = [re.sub(r"^(personality cleanup: )[^;]*", r"\1the unwinder's frames on the stack, and gdb could not "
                         r"follow the stack further", line) for line in wanted]
        wanted = [re.sub(r"^(at-landing-pad [^:]*: )the unwinder's frames all gone", r"\1no frame of the unwinder",
                         line) for line in wanted]
    found = [summary(section, section.attributes.get("data-event", "")) for section in sections]
    if "cut-stops-unknown" in flags:
        # Where gdb cut a stack short, what is on it and what is gone there
        # and at the next stop are not known: only who is alive where is.
        cut = [bool(section.first("g", "cut")) for section in sections]
        unknown = [number for number in range(len(sections)) if cut[number] or number and cut[number - 1]]
        for lines in (found, wanted):
            for number in unknown:
                if number < len(lines):
                    lines[number] = re.sub(r"^(.*?: )[^;]*; ", r"\1", lines[number])
    # (As text: a name's LF ends a line of EXPECTED too.)
    if "\n".join(found) != "\n".join(wanted):
        fail("what the pictures show, expected, then found:\n  " + "\n  ".join(wanted) + "\n  ---\n  " +
             "\n  ".join(found))
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        raise SystemExit(1)


main(sys.argv[1:])
