# Reduces a narration's events file (watch/event_kinds.py declares its
# events, watch/events_file.py its format) to what the checks of
# watch/checks/narration.py hold it to, one line a summarised event,
# printed. It reads the file alone and imports nothing of the narration,
# only the file's own escapes (events_file.py) and the events' declarations
# (event_kinds.py): a rule the narration gets wrong cannot come back here as
# the expectation.
#
#   events GOLDEN EVENTS  each event, and for the stacks, who called the
#                         function stopped in (the first frame below it that is
#                         neither inlined nor the standard library's), how many
#                         of the unwinder's frames are on the stack and whether
#                         gdb reached main; a constructor's or destructor's line
#                         named by its row in GOLDEN, the golden transcript
#   resumed EVENTS        the questions put to the personality routine and its
#                         answers, the landing pads, destructors, handler and
#                         resumption, the lines printed and the exit status:
#                         what is the same on every processor and runtime; and
#                         on 64-bit Windows, Windows' own part: each exception
#                         raised, each frame's handler called in either pass,
#                         and where RtlUnwindEx unwinds to
#   contrast EVENTS       a contrast's run, told as the C++ rules and the ABI
#                         say it: where each employee lives, where each throw
#                         is (the innermost frame below __cxa_throw with a
#                         line), the questions (and whether gdb lost its way
#                         in their stacks) and answers, the table entry's
#                         actions or that no entry holds the call, the landing
#                         pads, the destructors and handlers (who called
#                         __cxa_begin_catch), the search past main and its
#                         end, the runtime's own catches, each way to
#                         std::terminate and who took it, the employees still
#                         alive, the lines printed before terminate, the abort
#                         and the exit; a destructor run inside a constructor
#                         (a member's, of an object never finished), the
#                         storage a new-expression gives back, and the
#                         employees never destroyed when the program ends;
#                         the terminate handler's own questions, answers and
#                         landing pads said to be inside std::terminate, and
#                         the lines it prints left out, but for any line told
#                         after the abort
#
# It runs under gdb's Python (watch/check_run.py runs it in its own), which
# is there wherever the narration runs, or under python3.
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import event_kinds  # noqa: E402  pylint: disable=wrong-import-position
import events_file  # noqa: E402  pylint: disable=wrong-import-position

# The functions of the exception-handling ABI, which every runtime and
# unwinder has: their frames are listed wherever they are. The lines that
# the summary of the demo leaves out: the tables (the tables check reads
# them) and the addresses the debug server listened on. (event_kinds.py
# declares both, beside the events.)
ABI = event_kinds.ABI
LEFT_OUT = {name for name, event in event_kinds.EVENTS.items() if event.summary == event_kinds.LEFT_OUT}


class Frame:
    def __init__(self, fields):
        self.kind, self.name, self.part, self.line = (fields + ["", "", "", ""])[1:5]


class Event:
    """An event's line, and the stack that follows it."""

    def __init__(self, fields):
        self.name = fields[0]
        self.fields = fields[1:]
        self.frames = []
        self.cut = False  # a stack-incomplete line

    def field(self, number):
        return self.fields[number - 1] if number <= len(self.fields) else ""


def read_events(path):
    """The file's events in order, each with its stack."""
    events = []
    for fields in events_file.read(path):
        if fields[0] == "frame":
            if events:
                events[-1].frames.append(Frame(fields))
        elif fields[0] == "stack-incomplete":
            if events:
                events[-1].cut = True
        else:
            events.append(Event(fields))  # (an empty line: an event of no name, summarised as nothing)
    return events


def caller(event):
    for frame in event.frames[1:]:
        if frame.kind == "real" and not frame.name.startswith("std::"):
            return frame.name
    return "nothing"


def listed(event):
    """Every frame of the stack, innermost first, with its kind and whose the
    narration says it is (the unwinder or the program), but for those that
    differ between the runtimes and the unwinders: the helpers of the
    unwinder, the functions of the standard library, and those of the C++
    runtime below the function stopped in, but for those that the ABI
    names."""
    shown = []
    for index, frame in enumerate(event.frames):
        if (frame.part == "unwinder" and frame.name not in ABI or
                re.match(r"(std::|transaction clone for std::)", frame.name) or
                index > 0 and re.match(r"__(cxa|gxx)_", frame.name) and frame.name not in ABI):
            continue
        shown.append(frame.name + (" [inlined]" if frame.kind == "inlined" else "") +
                     (" [unwinder]" if frame.part == "unwinder" else ""))
    reached = event.frames and event.frames[-1].name == "main" and not event.cut
    return ", ".join(shown) + (", down to main" if reached else ", cut short")


def stack(event):
    unwinder = sum(frame.part == "unwinder" for frame in event.frames)
    first = event.frames[0].name if event.frames else ""
    return "%s called by %s, unwinder frames: %d; frames: %s" % (first, caller(event), unwinder, listed(event))


def function_of(place):
    """"demonstrateUnwinding() [clone .cold] + 212" -> demonstrateUnwinding"""
    place = re.sub(r" \+ [0-9]+$", "", place)
    place = re.sub(r" \[clone [^]]*\]", "", place, count=1)
    return re.sub(r"\(.*$", "", place)


def storage(kind, function):
    if kind == "stack":
        return "on the stack, in %s's frame" % function
    if kind == "free-store":
        return "on the free store"
    if kind == "not-on-the-stack":
        return "not on the stack"
    return "stored where? " + kind


def summarise_events(golden_path, events_path):
    # The row of each line of text of the golden transcript.
    rows = {}
    with open(golden_path, encoding="utf-8") as golden:
        texts = [line for line in golden.read().split("\n") if line]
    for row, line in enumerate(texts, 1):
        rows[line] = row
    summary = []
    # A constructor's or destructor's line, which the line it prints completes.
    pending = None
    in_end_catch = False
    entry = ""  # the landing pad of the table entry for the throw
    landing_pad = ""  # the last landing pad the personality routine set
    for event in read_events(events_path):
        field = event.field
        if event.name in LEFT_OUT or not event.name:
            continue
        if event.name in ("employee", "destructor") and pending is not None:
            summary.append(pending + ", printing nothing")
            pending = None
        if event.name == "handler-end":
            in_end_catch = True
        elif event.name == "handler-end-returned":
            in_end_catch = False
        elif event.name == "printed":
            if pending is not None and field(1):
                row = rows.get(field(1))
                summary.append(pending + ", printing " +
                               ("row %d of the golden transcript" % row if row else field(1)))
                pending = None
        elif event.name == "employee":
            pending = "employee %s, %s: %s" % (field(1), storage(field(2), field(3)), stack(event))
        elif event.name == "destructor":
            pending = "destructor of %s: %s" % (field(1), stack(event))
        elif event.name == "allocate":
            summary.append("exception object allocated: " + stack(event))
        elif event.name == "exception-object":
            summary.append("exception object: %s, %s" % (field(1), storage(field(2), field(3))))
        elif event.name == "personality":
            summary.append("personality routine asked about %s: %s; frames: %s" % (field(2), field(1),
                                                                                   listed(event)))
        elif event.name == "throw-entry":
            entry = field(2)
            # The action chain in a fixed order: which comes first differs
            # between the compilers, and the tables check compares the order
            # with the file.
            summary.append("table entry for the call that throws: at %s, landing pad in %s, actions: %s"
                           % (field(1), function_of(field(2)), ", ".join(sorted(field(3).split(", ")))))
        elif event.name == "landing-pad":
            landing_pad = field(2)
            summary.append("landing pad in %s, %s the table entry gives" % (field(1),
                                                                             "as" if field(2) == entry else "not as"))
        elif event.name == "rtl-unwind":
            # (64-bit Windows: the unwind pass, to the landing pad just set, or elsewhere.)
            summary.append("RtlUnwindEx to %s, %s the landing pad set: %s" % (
                field(1), "at" if field(2) == landing_pad else "not at", stack(event)))
        elif event.name == "at-landing-pad":
            # (Not who called whom: its first instruction may be that of an inlined function.)
            summary.append("at the landing pad, in %s; frames: %s" % (field(1), listed(event)))
        elif event.name == "exception-destroyed":
            summary.append("exception object destroyed, %s __cxa_end_catch; frames: %s"
                           % ("inside" if in_end_catch else "outside", listed(event)))
        else:
            # Any other event: its name and fields, and its stack if it has one.
            summary.append(" ".join([event.name] + event.fields) + (": " + stack(event) if event.frames else ""))
    if pending is not None:
        summary.append(pending + ", printing nothing")
    return summary


def summarise_resumed(events_path):
    summary = []
    for event in read_events(events_path):
        field = event.field
        if event.name == "resume":
            # (Only the function stopped in: on ARM the landing pad calls it
            # through __cxa_end_cleanup, below which gdb loses its way.)
            summary.append("resume: " + (event.frames[0].name if event.frames else ""))
        elif event.name == "personality":
            summary.append("personality routine asked about %s: %s" % (field(2), field(1)))
        elif event.name == "answer":
            summary.append("answer: " + field(1))
        elif event.name == "landing-pad":
            summary.append("landing pad in " + field(1))
        elif event.name in ("destructor", "handler"):
            summary.append(event.name)
        elif event.name == "printed" and field(1):
            summary.append("printed: " + field(1))
        elif event.name == "exit":
            summary.append("exit status " + field(1))
        # 64-bit Windows' own: the exceptions raised, each frame's handler
        # called in either pass, and the unwind pass's target.
        elif event.name == "raise-exception":
            summary.append("RaiseException " + field(1))
        elif event.name == "windows-handler":
            summary.append("Windows' %s pass calls the frame's handler, flags %s" % (field(1), field(2)))
        elif event.name == "rtl-unwind":
            summary.append("RtlUnwindEx to " + field(1))
    return summary


def real_caller(event):
    """The first real frame below the function stopped in."""
    return next((frame.name for frame in event.frames[1:] if frame.kind == "real"), "nothing")


def summarise_contrast(events_path):
    summary = []
    terminating = aborted = False
    for event in read_events(events_path):
        field = event.field
        inside = "inside std::terminate, " if terminating else ""
        if event.name == "employee":
            summary.append("employee %s, %s" % (field(1), storage(field(2), field(3))))
        elif event.name == "alive":
            summary.append("alive at terminate: %s, %s" % (field(1), storage(field(2), field(3))))
        elif event.name == "throw":
            # (events_file's frame lines: kind, name, part, then the line.)
            line = next((frame.line for frame in event.frames[1:] if frame.line), "no line")
            summary.append("throw at " + line)
        elif event.name == "destructor":
            # A member's, destroyed inside the constructor of the object it is part of.
            inside_constructor = next((frame.name for frame in event.frames[1:]
                                       if re.match(r"^(.*::)?([^:]+)::\2$", frame.name)), None)
            summary.append("destructor of " + field(1) + (", inside " + inside_constructor if inside_constructor
                                                           else ""))
        elif event.name == "operator-delete":
            summary.append("operator delete, at the %s, called by %s" % (field(1), real_caller(event)))
        elif event.name == "never-destroyed":
            summary.append("at the end, never destroyed: %s, %s" % (field(1), storage(field(2), field(3))))
        elif event.name == "handler":
            summary.append("handler, called by " + real_caller(event))
        elif event.name == "runtime-catch":
            summary.append("the runtime's own catch, by " + field(1))
        elif event.name == "terminate":
            terminating = True
            summary.append("terminate: %s, called by %s" % (field(1), real_caller(event)))
        elif event.name == "past-main":
            if field(2) == "program":
                summary.append("the search walks past main, to " + field(1))
            else:
                summary.append("the search walks past main, into " + field(2))
        elif event.name == "search-ended":
            summary.append("the search ends: " + field(1))
        elif event.name in ("abort", "exit"):
            aborted = aborted or event.name == "abort"
            summary.append(" ".join([event.name] + event.fields))
        elif event.name == "printed" and aborted:
            # (Nothing of the program's, which abort() has ended: qemu-user's
            # word on the signal is told as its own, not as the program's line.)
            summary.append("printed after the abort: " + field(1))
        elif event.name == "personality":
            # (Whether gdb lost its way in the stack, outside std::terminate.)
            cut = ", its stack cut short" if event.cut and not terminating else ""
            summary.append(inside + "personality routine asked about %s: %s%s" % (field(2), field(1), cut))
        elif event.name == "answer":
            summary.append(inside + "answer: " + field(1))
        elif event.name == "landing-pad":
            summary.append(inside + "landing pad in " + field(1))
        elif terminating:
            continue
        elif event.name == "throw-entry":
            summary.append("table entry for the call that throws: " + (
                "none" if field(2) == "none" else "actions: " + ", ".join(sorted(field(3).split(", ")))))
        elif event.name == "printed" and field(1):
            summary.append("printed: " + field(1))
    return summary


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "events":
        summary = summarise_events(arguments[1], arguments[2])
    elif len(arguments) == 2 and arguments[0] == "resumed":
        summary = summarise_resumed(arguments[1])
    elif len(arguments) == 2 and arguments[0] == "contrast":
        summary = summarise_contrast(arguments[1])
    else:
        sys.exit("usage: summarise_events.py events GOLDEN EVENTS | resumed EVENTS | contrast EVENTS")
    for line in summary:
        print(line)


main(sys.argv[1:])
