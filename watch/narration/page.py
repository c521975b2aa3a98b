"""The two things a narration writes: the page the reader sees, and the
events log that the tests read."""

import event_kinds
import events_file
from event_kinds import ROLES

WIDTH = 76
INDENT = "    "
BAR = "  |"


class Page:
    """The narration as the reader sees it: paragraphs wrapped to WIDTH,
    headings, the program's lines after a bar, and stacks laid out in two
    columns."""

    def __init__(self, output):
        self.output = output
        self.inlined_explained = False

    def say(self, text=""):
        self.output.write(text + "\n")
        self.output.flush()

    def paragraph(self, text, indent=INDENT):
        line = ""
        for word in text.split():
            if line and len(indent) + len(line) + 1 + len(word) > WIDTH:
                self.say(indent + line)
                line = word
            else:
                line = (line + " " + word) if line else word
        if line:
            self.say(indent + line)

    def heading(self, title):
        self.say()
        self.say(title)

    def program_line(self, line):
        self.say(BAR + (" " + line if line else ""))

    def stack(self, stack):
        shown = []
        for frame in stack.frames:
            if frame.inlined:
                note = "inlined"
            elif frame.location:
                note = "at " + frame.location
            else:
                note = ROLES.get(frame.name, "")
            if frame.belongs_to_unwinder() and frame.name not in ROLES:
                shown.append(("...", "a helper inside the unwinder"))
            else:
                shown.append((frame.name, note))
        width = max([len(name) for name, _ in shown if len(name) <= 24] or [0])
        for name, note in shown:
            self.say((INDENT * 2 + name.ljust(width) + "   " + note).rstrip())
        if stack.cut_short:
            self.paragraph("(gdb cannot follow the stack past ntdll's %s: the frames below it, down to main, are "
                           "still there.)" % stack.frames[-1].name, indent=INDENT * 2)
        elif not stack.reaches_main:
            self.paragraph("(gdb loses its way in this stack: it cannot reach main, and the last frames it "
                           "shows may be wrong.)", indent=INDENT * 2)
        if any(frame.inlined for frame in stack.frames) and not self.inlined_explained:
            self.inlined_explained = True
            self.paragraph("(An inlined function's code was compiled into its caller's; gdb still shows "
                           "it as a frame of its own.)")


class EventsLog:
    """What happened, for the tests: one line of tab-separated fields an
    event, each escaped (the --events file; watch/events_file.py lists the
    events and says how), or nothing without a file."""

    def __init__(self, path):
        self.file = open(path, "w", encoding="utf-8", newline="\n") if path else None

    def event(self, *fields):
        wrong = event_kinds.fields_fit(fields)
        if wrong:
            raise ValueError("the narration writes %s (watch/event_kinds.py declares the events)" % wrong)
        if self.file:
            self.file.write(events_file.line(fields))
            self.file.flush()

    def stack(self, stack):
        for frame in stack.frames:
            self.event("frame", "inlined" if frame.inlined else "real", frame.name,
                       "unwinder" if frame.belongs_to_unwinder() else "program", frame.line or "")
        if not stack.reaches_main:
            self.event("stack-incomplete")

    def close(self):
        if self.file:
            self.file.close()
