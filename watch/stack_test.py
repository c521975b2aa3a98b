# The stack as the narration shows and logs it (narration/stack.py), at the
# narration's own stop in Employee's constructor, in a program with debug
# information: on the page, each caller's frame says where it made its call
# and the innermost frame, which made none, says nowhere; in the events log,
# every frame has its own source line, the innermost's too. What the lines
# must be is read from the sources: the constructor's definition in
# src/employee.cpp, main's call of demonstrateUnwinding in src/main.cpp.
# Run under gdb's Python, after narrate.py, which puts the narration on the
# path:
#
#     gdb -batch -nx -x watch/narrate.py -ex "python import sys; sys.argv = ['stack_test.py', 'SOURCE_DIR']" \
#         -x watch/stack_test.py PROGRAM
#
# Prints each thing that fails and ends gdb with status 1 if any did.
import io
import os
import sys
import tempfile

import gdb

import events_file
from narration.narrator import employee_constructor
from narration.page import EventsLog, Page
from narration.program import program_functions
from narration.stack import Stack

source_dir = sys.argv[1]


def lines_of(path, first, last=None):
    """The numbers of PATH's lines from the first that holds FIRST up to the
    next that is LAST (without LAST, that line alone), as "PATH:N"."""
    with open(os.path.join(source_dir, path), encoding="utf-8") as source:
        text = source.read().splitlines()
    start = next(number for number, line in enumerate(text, 1) if first in line)
    end = start if last is None else next(number for number, line in enumerate(text, 1)
                                          if number > start and line == last)
    return ["%s:%d" % (path, number) for number in range(start, end + 1)]


constructor_lines = lines_of("src/employee.cpp", "Employee::Employee(", "}")
call_lines = lines_of("src/main.cpp", "demonstrateUnwinding();")

# As the narration does: to main, where the libraries are loaded, then to the
# constructor's first instruction.
gdb.execute("set startup-with-shell off")
gdb.execute("set inferior-tty /dev/null")
gdb.Breakpoint("main", internal=True, temporary=True)
gdb.execute("run", to_string=True)
functions = program_functions()
gdb.Breakpoint("*%d" % functions[employee_constructor(functions)], internal=True)
gdb.execute("continue", to_string=True)
stack = Stack(source_dir)

failed = []
names = [frame.name for frame in stack.frames]
if names[:1] != ["Employee::Employee"] or names[-1:] != ["main"]:
    failed.append("the stack is not the constructor's, down to main: %s" % names)
else:
    shown = io.StringIO()
    Page(shown).stack(stack)
    rows = [row.split() for row in shown.getvalue().splitlines()]
    if rows[0] != ["Employee::Employee"]:
        failed.append("the innermost frame, which made no call, is shown with a place: %s" % rows[0])
    if rows[-1] not in [["main", "at", line] for line in call_lines]:
        failed.append("main is not shown at its call, one of %s: %s" % (call_lines, rows[-1]))

    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "events")
        log = EventsLog(path)
        log.stack(stack)
        log.close()
        frames = [fields for fields in events_file.read(path) if fields[0] == "frame"]
    if frames[0][2] != "Employee::Employee" or frames[0][4] not in constructor_lines:
        failed.append("the innermost frame's logged line is not in the constructor, %s to %s: %s"
                      % (constructor_lines[0], constructor_lines[-1], frames[0]))
    if frames[-1][2] != "main" or frames[-1][4] not in call_lines:
        failed.append("main's logged line is not its call, one of %s: %s" % (call_lines, frames[-1]))
gdb.execute("kill", to_string=True)
for failure in failed:
    print(failure, file=sys.stderr)
sys.stderr.flush()
os._exit(1 if failed else 0)
