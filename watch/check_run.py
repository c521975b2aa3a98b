# Checks one thing about a run of the narration that the narrate check kept
# (watch/watch_run.sh narrate DIR), reading its files once (checks/kept_run.py):
#   events      the events, in order, each stack with its frames: Zefra
#               constructed in demonstrateUnwinding's frame, Dovanik on the free
#               store; the exception object's storage taken by
#               demonstrateUnwinding; the throw from there, of an object on the
#               free store; the personality routine asked about that frame, to
#               search and then to clean up; the entry of the frame's exception
#               table that holds the throw's call (its source line, a landing
#               pad in demonstrateUnwinding, a cleanup and a handler for
#               std::exception); the landing pad that entry gives, reached with
#               no frame of the unwinder left; each destructor called from
#               there, with no frame of the unwinder on its stack, Dovanik's
#               first; then the handler; the exception object destroyed inside
#               __cxa_end_catch; no _Unwind_Resume; exit status 0; what the
#               narration says at its stops is what its events show
#               (check_words.py: the throw's line, the landing pad's source, the
#               exception object's storage and end, the destructors before the
#               handler); and every frame it names is a function of the program
#               or of a library it loads, as gdb reads their files
#   tables      the exception tables the narration read from the running
#               program are those READER (exception_tables.py) reads from the
#               program's file
#   transcript  the program's lines in the narration are the golden transcript
#   fails       the narration of a program that fails goes to its end, which
#               is the exit status given
#   resumed     the narration of watch/resumed_unwinding.cpp, which takes the
#               other paths: the search passes the thrower's frame by and finds
#               the handler in main; the cleanup lands in the thrower's frame,
#               whose employee is destroyed, then the unwinding is resumed
#               (_Unwind_Resume) and lands in main's handler; the program's
#               last line, without its newline, is shown; exit status 1, and
#               the end says so, without "_Unwind_Resume was never called";
#               and what the narration says at its stops is what its events
#               show (check_words.py), the landing pad in main not the table's;
#               with seh (a 64-bit Windows program, whose stack Windows walks),
#               EXPECTED's lines tagged "[seh] " are expected, those tagged
#               "[no-seh] " are not (without it, the other way round)
#   contrast    the narration of a contrast (examples/NAME.cpp), its events
#               summarised by summarise_events.py (contrast) against EXPECTED,
#               written by hand from the C++ rules and the ABI: its lines
#               without tags, and those tagged "[TAG...] " whose tags are all
#               among the TAGs given (the compiler, g++ or clang++, the
#               standard library, libstdc++ or libc++, and the unwinder,
#               libgcc or libunwind, and so on:
#               watch/contrast-tests.cmake lists them), and with
#               no-memory-map among them, an employee on the free store is
#               expected not on the stack; the narration succeeds
#               (a program that std::terminate ends too), and what it says at
#               its stops is what its events show (check_words.py)
#   page        the page that render.py draws from the run's events, checked
#               by check_page.py against those events and against EXPECTED,
#               what each picture must show
#   browser     the page in headless Chromium, loaded once, at the first landing
#               pad's stop (at the last stop, where the program reaches no
#               landing pad): there that stop alone is shown, and so is stop N
#               alone at #N, for every stop; and no text of a picture leaves
#               its box
#   readme-picture  the landing pad's picture that render.py draws from the
#               run is SVG, the README's picture
#   readme      the narration is the one README shows, under "Watching the
#               unwinder"
#   readme-stop the README's block under HEADING is one stop of the narration
#               of the contrast NAME, whole and as the run tells it: from its
#               heading to its last line, with the empty line or the end of
#               the narration after it; and the README's commands there are
#               those that configure the watch-unwinding build and write that
#               contrast's narration and its page
#   readme-windows  the narration begins with the lines README shows under
#               "Watching it on Windows", and goes on as the narration README
#               shows under "Watching the unwinder", but for where it says the
#               exception table is (MinGW's linker puts it in .text)
#   readme-windows64  the lines README shows under "Windows walks the stack:
#               the 64-bit program" are lines of the narration, one after
#               another
#   loopback    under Wine, in a run watched for it (narrate DIR loopback):
#               the debug server listened on the loopback alone, as the kernel
#               listed its port's sockets when it started (what ss shows), and
#               so did every TCP socket that a process of the run's Wine
#               session was seen listening on while it ran
#   intruder    under Wine, in a run watched for it (narrate DIR intruder):
#               with gdb held (SIGSTOP) until the debug server listens, another
#               user (nobody) connected first and was sent nothing: where a
#               network namespace can be made, the debug server is in one of
#               its own and the connection was refused; elsewhere, the
#               narration said on standard error that it refused the other
#               user; then gdb connected and the narration succeeded
# Each check is the function of its name (a - read as _) in checks/: a
# CTest test of watch/CMakeLists.txt runs one, through watch/check_watch.sh,
# which runs this script under run.sh's gdb.
#
# Plain Python scripts run by CTest, not pytest: the checks run under gdb's
# own Python, which is there wherever the narration runs (python3 need not
# be, and python3-pytest is no package that the narration's builds
# install), and the events check looks the frames' names up in gdb's symbol
# tables; each check is already a test of its own name in CTest, which
# labels, times and skips it (status 77) as it does every other test.
#
# usage: check_run.py --narrated DIR [--page PAGE] CHECK ARGUMENTS... -- RUN_SH RUN_ARGUMENTS...
#   ARGUMENTS   the check's own, as check_watch.sh's header gives them
#   PAGE        checked by page and browser in place of the page drawn from
#               the run
#   RUN_SH ...  run.sh and its arguments, as the narrate check was given them

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import narration, page, readme, wine  # noqa: E402  pylint: disable=wrong-import-position
from checks.kept_run import Refused, Run, fail, say  # noqa: E402  pylint: disable=wrong-import-position

CHECKS = {name.replace("_", "-"): getattr(module, name) for module, names in (
    (narration, ("events", "tables", "transcript", "fails", "resumed", "contrast")),
    (page, ("page", "browser", "readme_picture")),
    (readme, ("readme", "readme_stop", "readme_windows", "readme_windows64")),
    (wine, ("loopback", "intruder"))) for name in names}


def usage(message):
    say("check_run.py: " + message)
    raise SystemExit(2)


def check(arguments):
    if arguments[:1] != ["--narrated"] or len(arguments) < 3:
        usage("usage: check_run.py --narrated DIR [--page PAGE] CHECK ARGUMENTS... -- RUN_SH RUN_ARGUMENTS...")
    directory, arguments = arguments[1], arguments[2:]
    given_page = None
    if arguments[:1] == ["--page"]:
        given_page, arguments = arguments[1], arguments[2:]
    if "--" not in arguments:
        usage("the check's arguments end with --, then run.sh and its arguments")
    name, given, runner = arguments[0], arguments[1:arguments.index("--")], arguments[arguments.index("--") + 1:]
    if name not in CHECKS:
        usage("unknown check '%s'" % name)
    if not os.path.exists(os.path.join(directory, "status")):
        fail("no run is kept in %s: the narrate check keeps one" % directory)
    run = Run(directory, runner, given_page)
    try:
        if name in ("loopback", "intruder") and name not in run.watched:
            fail("the run kept in %s was not watched for the %s check (narrate DIR %s)" % (directory, name, name))
        if run.status == 77:
            print(run.narration, end="")
            raise SystemExit(77)
        if run.status != 0:
            fail("the narration failed with status %d:" % run.status, run.narration, run.stderr)
        CHECKS[name](run, *given)
    finally:
        shutil.rmtree(run.scratch, ignore_errors=True)


try:
    check(sys.argv[1:])
except Refused:
    raise SystemExit(1) from None
