# Checks what a narration says at its stops against the events of the same
# run (narrate.py's --events file), which it reads itself, with the file's
# escapes undone by events_file.py, and nothing of the narration:
#   - each landing pad it tells: "the landing pad that the table gave" where
#     the landing pad set is the one of the table entry told before it, "a
#     landing pad" anywhere else, and in the part of the code the events name
#     (but for those inside std::terminate, the terminate handler's own)
#   - the exception object's storage, which it says comes from the free
#     store: never on the stack in the events, and on the free store where the
#     kernel's map of the program's memory is its own
#   - the exception object, which it says __cxa_end_catch destroys: destroyed
#     after __cxa_end_catch is entered and before it returns
#   - the destructors it says have run when the handler starts
#   - the exception object's destructor, where gdb names it after another
#     class than the thrown type: told as the thrown type's, under another
#     name, and nowhere else
#   - where it says each throw is: the source line of the innermost frame
#     below __cxa_throw that has one, an inlined function's too
#   - the employees it says are still alive at terminate, or never destroyed
#     when the program ends: each constructed, and no destructor of it told
#   - the storage it says a new-expression gives back: once for each
#     operator-delete event
# Prints what differs, and ends with status 1 if anything did.
#
# usage: check_words.py NARRATION EVENTS [no-memory-map]
#   no-memory-map  the program runs under qemu-user or Wine, where nothing is
#                  known to be on the free store
#
# Plain Python 3, run under gdb's own (watch/checks/narration.py's events,
# resumed and contrast checks).
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import events_file  # noqa: E402  pylint: disable=wrong-import-position

# How many destructors have run when the handler starts, in the narration's words.
DESTRUCTORS = {"before any destructor": 0, "after one destructor": 1, "after both destructors": 2}


def prose(path):
    """The narration's own words, as one line: the program's lines (after a
    bar) left out, and every line break and indentation one space."""
    with open(path, encoding="utf-8") as narration:
        lines = [line for line in narration.read().split("\n") if not line.startswith("  |")]
    return re.sub(r"\s+", " ", " ".join(lines))


def code_part(function, symbol):
    """The part of the code a landing pad is in, as the narration names it:
    the linker's symbol where it is a part of a function ("[clone .cold]"),
    else the function."""
    symbol = re.sub(r" \+ [0-9]+$", "", symbol)
    return symbol if " [clone " in symbol else function


def main(arguments):
    narration_path, events_path, flags = arguments[0], arguments[1], arguments[2:]
    words = prose(narration_path)
    failures = []

    # What the events say, in order.
    entry = None  # the landing pad of the table entry told last
    landing_pads = []  # (the table's or not, the part of the code)
    storages = []
    end_catch = []  # for each __cxa_end_catch: whether the exception object was destroyed inside it
    inside = None
    destructors, at_handler = 0, []
    thrown = None  # the exception object's type
    named_otherwise = []  # (gdb's name, the thrown type's destructor) for each destructor so named
    throws = []  # for each throw, the line of the innermost frame below __cxa_throw that has one
    previous = None  # the line before, so that only a stack's first frame is read
    last = None  # the last event that is no frame of a stack
    terminating = False
    constructed, destroyed_names = [], []  # the employees' names, as each is constructed and destroyed
    left = []  # (the event, the name) of each employee said to be alive at terminate or at the end
    given_back = 0  # the storages a new-expression gave back
    for fields in events_file.read(events_path):
        event = fields[0]
        if event == "frame":
            if previous == "exception-destroyed" and thrown and len(fields) > 2:
                name = fields[2]
                own = "%s::~%s" % (thrown, re.sub(r"<.*>$", "", thrown).split("::")[-1])
                if "::~" in name and name != own:
                    named_otherwise.append((name, own))
            if last == "throw" and len(fields) > 4 and fields[4] and fields[2] != "__cxa_throw" and \
                    throws[-1] is None:
                throws[-1] = fields[4]
            previous = event
            continue
        previous = last = event
        if event == "throw":
            throws.append(None)
        elif event == "throw-entry" and len(fields) > 2:
            entry = fields[2]
        elif event == "terminate":
            terminating = True
        elif event == "landing-pad" and len(fields) > 2 and not terminating:
            landing_pads.append((fields[2] == entry, code_part(fields[1], fields[2])))
        elif event == "exception-object" and len(fields) > 2:
            thrown = fields[1]
            storages.append(fields[2])
        elif event == "handler-end":
            end_catch.append(False)
            inside = len(end_catch) - 1
        elif event == "exception-destroyed" and inside is not None:
            end_catch[inside] = True
        elif event == "handler-end-returned":
            inside = None
        elif event == "destructor":
            destructors += 1
            destroyed_names.append(fields[1] if len(fields) > 1 else "")
        elif event == "employee" and len(fields) > 1:
            constructed.append(fields[1])
        elif event in ("alive", "never-destroyed") and len(fields) > 1:
            left.append((event, fields[1]))
        elif event == "operator-delete":
            given_back += 1
        elif event == "handler":
            at_handler.append(destructors)

    # The landing pads told.
    told = re.findall(r": (the landing pad that the table gave|a landing pad), in (.+?)\. The compiler wrote this code",
                      words)
    if len(told) != len(landing_pads):
        failures.append("the narration tells %d landing pads; its events set %d" % (len(told), len(landing_pads)))
    for (said, part_said), (table, part) in zip(told, landing_pads):
        if (said == "the landing pad that the table gave") != table:
            failures.append("the narration calls the landing pad in %s \"%s\"; by its events it is %s the table "
                            "entry gives" % (part_said, said, "the one" if table else "not the one"))
        if part_said != part:
            failures.append("the narration puts a landing pad in %s; its events, in %s" % (part_said, part))

    # The exception object's storage.
    said = words.count("from __cxa_allocate_exception, which takes it from the free store, not from the stack")
    if said != len(storages):
        failures.append("the narration says %d times that the exception object's storage comes from the free "
                        "store; its events have %d exception objects" % (said, len(storages)))
    allowed = ("free-store", "not-on-the-stack") if "no-memory-map" in flags else ("free-store",)
    for storage in storages:
        if storage not in allowed:
            failures.append("the narration says that the exception object's storage comes from the free store; "
                            "its events put it %s" % storage)

    # The exception object's end.
    said = words.count("The handler ends, and __cxa_end_catch destroys the exception object.")
    if said != len(end_catch):
        failures.append("the narration says %d times that __cxa_end_catch destroys the exception object; its events "
                        "enter __cxa_end_catch %d times" % (said, len(end_catch)))
    for destroyed in end_catch:
        if not destroyed:
            failures.append("the narration says that __cxa_end_catch destroys the exception object; by its events "
                            "it is not destroyed inside __cxa_end_catch")

    # The destructors run when the handler starts.
    starts = re.findall(r"the handler starts, (before any destructor|after one destructor|after both destructors|"
                        r"after \d+ destructors)", words)
    told_counts = [DESTRUCTORS.get(start, int(re.sub(r"\D", "", start) or -1)) for start in starts]
    if told_counts != at_handler:
        failures.append("the narration says the handler starts after %s destructors; its events, after %s"
                        % (told_counts, at_handler))

    # The exception object's destructor, where gdb names it after another class.
    told = re.findall(r"gdb names it (\S+), not (\S+): the two destructors are identical code, which the program "
                      r"keeps once, at one address under both names", words)
    if told != named_otherwise:
        failures.append("the narration tells the exception object's destructor under another class's name as %s; "
                        "by its events, gdb named it so as %s" % (told or "nowhere", named_otherwise or "never"))

    # Where each throw is.
    told = re.findall(r"(\S+) throws(?:, at (\S+?:\d+):|\.)", words)
    if len(told) != len(throws):
        failures.append("the narration tells %d throws; its events have %d" % (len(told), len(throws)))
    for (thrower, place), line in zip(told, throws):
        if (place or None) != line:
            failures.append("the narration says %s throws at %s; by its events the throw is at %s"
                            % (thrower, place or "no line", line or "no line"))

    # The employees left alive.
    for event, name in left:
        when = "still alive at terminate" if event == "alive" else "never destroyed"
        if name not in constructed:
            failures.append("the narration says %s is %s; by its events %s was never constructed" % (name, when, name))
        elif destroyed_names.count(name) >= constructed.count(name):
            failures.append("the narration says %s is %s; by its events %s's destructor ran" % (name, when, name))
    said = re.findall(r"Still alive, never destroyed: (.*?)\.(?: |$)", words)
    told = [part.split(", ")[0] for sentence in said for part in sentence.split("; ")]
    if told != [name for event, name in left if event == "alive"]:
        failures.append("the narration names %s as still alive at terminate; its events, %s"
                        % (told or "no one", [name for event, name in left if event == "alive"] or "no one"))

    said = len(re.findall(r"operator delete frees the storage that the new-expression got for the \S+, which held "
                          r"\S+: \S+ constructor never finished", words))
    if said != given_back:
        failures.append("the narration says %d times that a new-expression gives its storage back; its events have %d "
                        "operator-delete events" % (said, given_back))
    said = re.findall(r"(\S+) was never destroyed", words)
    if said != [name for event, name in left if event == "never-destroyed"]:
        failures.append("the narration says %s never destroyed at the end; its events, %s"
                        % (said or "no one", [name for event, name in left if event == "never-destroyed"] or "no one"))

    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        raise SystemExit(1)


main(sys.argv[1:])
