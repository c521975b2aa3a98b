# The events file's lines (narrate.py's --events file), which the checks and
# the page read: one event a line, ended by LF alone, its fields separated by
# tabs. The events:
#   employee NAME STORAGE, allocate, throw, exception-object TYPE STORAGE,
#   personality PHASE FUNCTION MEANING, table PART, lsda,
#   call-site START LENGTH LANDING_PAD ACTION CHAIN,
#   throw-entry LINE LANDING_PAD CHAIN (LINE none no entry for a throw whose
#   call is in no entry of its function's table), answer WORD,
#   landing-pad FUNCTION SYMBOL + OFFSET, at-landing-pad FUNCTION,
#   destructor NAME, handler, handler-end, exception-destroyed,
#   handler-end-returned, resume, printed TEXT, exit STATUS, and under Wine
#   debug-server ADDRESSES (where gdbserver.exe listens, or none);
# and where no handler takes the exception:
#   past-main FUNCTION WHOSE  a frame the search walks to below main; WHOSE is
#                             program, or the file name of the shared library
#                             whose code it is
#   search-ended WORD         what _Unwind_RaiseException returned (end-of-stack,
#                             or ARM EHABI's failure)
#   runtime-catch CALLER, runtime-catch-end
#                             a __cxa_begin_catch and its __cxa_end_catch that
#                             the runtime, or a function a compiler writes for
#                             it, calls: never a handler
#   terminate FUNCTION        __cxa_call_terminate, __clang_call_terminate,
#                             std::terminate or libc++abi's std::__terminate
#   alive NAME STORAGE        each employee not destroyed, after the first
#   abort, exit SIGABRT       (under Wine, no abort, and exit 3)
# and where an object's constructor throws, or an employee is never destroyed:
#   operator-delete new-expression  the storage of an object whose constructor
#                             never finished given back, after its finished
#                             member's destructor ran inside that constructor
#   never-destroyed NAME STORAGE  each employee still alive when the program
#                             exits, before exit
# After each event, its stack: `frame real|inlined NAME unwinder|program LINE`
# lines, or stack-incomplete. STORAGE is `stack FUNCTION`, free-store or
# not-on-the-stack (under qemu-user and Wine: no-memory-map).
#
# A field is the program's own text (a name, a line it printed, a function),
# which may hold a tab, an LF or a CR itself: each field is written escaped,
# a backslash as \\, a tab as \t, an LF as \n and a CR as \r, so that nothing
# in it can start a field or a line; every reader undoes it here. Only LF
# ends a line: a CR or any other line break Python knows is part of a field.
#
# Plain Python 3: the narration writes with it under gdb, and the page and
# the checks read with it, under gdb's Python or python3.

import re

ESCAPES = {"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}
UNESCAPES = {escaped[1]: character for character, escaped in ESCAPES.items()}


def line(fields):
    """FIELDS (each a string or a number) as the file's line, with its LF."""
    return "\t".join(re.sub(r"[\\\t\n\r]", lambda match: ESCAPES[match.group()], str(field))
                     for field in fields) + "\n"


def unescape(field):
    """A field as it was before it was written; a backslash before anything
    but \\, t, n or r, or at its end, is no field this file's writer wrote."""
    def undo(match):
        if match.group(1) not in UNESCAPES:
            raise ValueError("a backslash that escapes nothing (%r) in %r" % (match.group(), field))
        return UNESCAPES[match.group(1)]
    return re.sub(r"\\(.?)", undo, field, flags=re.DOTALL)


def read(path):
    """The events of the file at PATH, in order, each the list of its fields
    (its name first)."""
    with open(path, encoding="utf-8", newline="\n") as events:
        for number, text in enumerate(events, 1):
            if text.endswith("\n"):
                text = text[:-1]
            try:
                yield [unescape(field) for field in text.split("\t")]
            except ValueError as error:
                raise SystemExit("%s:%d: %s" % (path, number, error)) from None
