# The narration's events, each declared once: its name, its fields, whether
# it is a stop of the page (a picture of the stack there), its picture's
# title, and how summarise_events.py summarises it. The narrator writes no
# event that is not here (narration/page.py's EventsLog refuses it),
# render.py and check_page.py draw and check the stops this declares, and
# summarise_events.py leaves out the events declared so.
#
# And the functions that a stack shows by their role, with whose code each
# is: the unwinder's, the C++ runtime's, or the program's. The page shades a
# frame by whose code it is, by the rule of whose_code() below, which its
# legend states.
#
# Plain Python 3, its standard library alone: gdb's Python imports it, and
# so do the scripts that read the events file.

import re
from typing import NamedTuple, Optional, Tuple

# How summarise_events.py's summary of the demo's run takes an event: by a
# rule of its own, as its name, its fields and its stack, or left out (the
# tables, which the tables check reads, and the debug server's addresses,
# which the loopback check reads).
OWN_RULE, AS_FIELDS, LEFT_OUT = "own rule", "as its fields", "left out"


class Event(NamedTuple):
    name: str
    fields: Tuple[str, ...]  # the fields every such event has, after its name
    optional: Tuple[str, ...] = ()  # and those that may follow them
    stop: bool = False  # a stop of the page
    title: Optional[str] = None  # its picture's title, FIELDS formatted into it ({0} the first)
    summary: str = OWN_RULE
    own_stack: bool = False  # an event of the log alone whose stack is its own, not the last stop's


EVENTS = {event.name: event for event in (
    Event("employee", ("NAME", "STORAGE"), ("FUNCTION",), stop=True, title="{0} is constructed"),
    Event("allocate", (), stop=True, title="Storage for the exception object"),
    Event("throw", (), stop=True, title="The throw"),
    Event("exception-object", ("TYPE", "STORAGE"), ("FUNCTION",)),
    # (Its title depends on the phase: render.py's title().)
    Event("personality", ("PHASE", "FUNCTION", "MEANING"), stop=True),
    Event("table", ("FUNCTION",), summary=LEFT_OUT),
    Event("lsda", ("LANDING_PAD_ENCODING", "TYPE_ENCODING", "CALL_SITE_ENCODING"), summary=LEFT_OUT),
    Event("call-site", ("START", "LENGTH", "LANDING_PAD", "ACTION", "CHAIN"), summary=LEFT_OUT),
    Event("throw-entry", ("LINE", "LANDING_PAD", "CHAIN")),
    Event("answer", ("WORD",), summary=AS_FIELDS),
    Event("landing-pad", ("FUNCTION", "SYMBOL")),
    Event("at-landing-pad", ("FUNCTION",), stop=True, title="At the landing pad, in {0}"),
    Event("destructor", ("NAME",), stop=True, title="{0}'s destructor"),
    Event("handler", (), stop=True, title="The handler", summary=AS_FIELDS),
    Event("handler-end", (), summary=AS_FIELDS),
    Event("handler-end-returned", (), summary=AS_FIELDS),
    Event("exception-destroyed", (), stop=True, title="The exception object is destroyed"),
    Event("resume", (), stop=True, title="The unwinding resumed", summary=AS_FIELDS),
    Event("printed", ("TEXT",)),
    # Where no handler takes the exception: the search's walk past main, and
    # its end; the runtime's own __cxa_begin_catch, never a handler; the
    # way to std::terminate; who is still alive there; the abort (under Wine
    # there is none: msvcrt's abort() exits with status 3). The search ends
    # with end-of-stack, or with ARM EHABI's failure.
    Event("past-main", ("FUNCTION", "WHOSE"), summary=AS_FIELDS),
    Event("search-ended", ("WORD",), stop=True, title="The search ends: {0}, no handler found", summary=AS_FIELDS),
    Event("runtime-catch", ("CALLER",), stop=True, title="The runtime's own catch, by {0}: no handler",
          summary=AS_FIELDS),
    Event("runtime-catch-end", (), summary=AS_FIELDS),
    Event("terminate", ("FUNCTION",), stop=True, title="{0} is called: the program is to terminate", summary=AS_FIELDS),
    Event("alive", ("NAME", "STORAGE"), ("FUNCTION",), summary=AS_FIELDS),
    Event("abort", (), stop=True, title="abort(): the program stops with SIGABRT", summary=AS_FIELDS),
    # (Its title depends on the status: render.py's title().)
    Event("exit", ("STATUS",), stop=True, summary=AS_FIELDS),
    # Where an object's constructor throws: its storage given back by the
    # operator delete of its new-expression, once the finished member's
    # destructor has run inside that constructor. And at a normal exit, each
    # employee never destroyed.
    Event("operator-delete", ("WHERE",), summary=AS_FIELDS),
    Event("never-destroyed", ("NAME", "STORAGE"), ("FUNCTION",), summary=AS_FIELDS),
    Event("debug-server", ("ADDRESSES",), summary=LEFT_OUT),
    # On 64-bit Windows, Windows' own passes: the exception raised (its
    # code), each frame's language handler called in the dispatch or the
    # unwind pass (its flags, and ntdll's caller), libgcc's handler for
    # Windows, and the unwind pass's target.
    Event("raise-exception", ("CODE",), summary=AS_FIELDS, own_stack=True),
    Event("windows-handler", ("PASS", "FLAGS", "CALLER"), summary=AS_FIELDS, own_stack=True),
    Event("gcc-specific-handler", ("FLAGS",), summary=AS_FIELDS),
    Event("rtl-unwind", ("FUNCTION", "SYMBOL"), own_stack=True),
    # A stack, after the event it belongs to: each frame, innermost first,
    # and whether gdb could not follow it to main.
    Event("frame", ("KIND", "NAME", "PART"), ("LINE",)),
    Event("stack-incomplete", ()),
)}

STOPS = tuple(name for name, event in EVENTS.items() if event.stop)


def fields_fit(fields):
    """Whether FIELDS (the event's name first) are as its declaration says:
    None if they are, else what is wrong."""
    event = EVENTS.get(fields[0])
    if event is None:
        return "an event that is not declared: %r" % fields[0]
    given = len(fields) - 1
    if not len(event.fields) <= given <= len(event.fields) + len(event.optional):
        return "%s has %d fields; it is declared with %s" % (
            fields[0], given, " ".join(event.fields + tuple("[%s]" % name for name in event.optional)) or "none")
    return None


# Whose code a frame is: the three kinds the page shades.
UNWINDER, RUNTIME, PROGRAM = "unwinder", "runtime", "program"
WHOSE = {UNWINDER: "the unwinder", RUNTIME: "the C++ runtime", PROGRAM: "the program"}

# The functions a stack shows by their role, the ABI's and those on the ways
# to std::terminate, with whose code each is.
FUNCTIONS = {
    "__cxa_allocate_exception": ("the C++ runtime", RUNTIME),
    "__cxa_throw": ("the C++ runtime", RUNTIME),
    "__cxa_begin_catch": ("the C++ runtime", RUNTIME),
    "__gxx_personality_v0": ("the personality routine", RUNTIME),
    "_Unwind_RaiseException": ("the unwinder", UNWINDER),
    "_Unwind_Resume": ("the unwinder", UNWINDER),
    "__cxa_call_terminate": ("the C++ runtime", RUNTIME),
    "__clang_call_terminate": ("clang++'s, in the program", RUNTIME),
    "std::terminate": ("the C++ runtime", RUNTIME),
    "std::__terminate": ("the C++ runtime", RUNTIME),
    "__cxxabiv1::__terminate": ("the C++ runtime", RUNTIME),
    "__gnu_cxx::__verbose_terminate_handler": ("the terminate handler", RUNTIME),
    "__cxa_rethrow": ("the C++ runtime", RUNTIME),
    # and on 64-bit Windows, where Windows walks the stack
    "__cxxabiv1::__gxx_personality_imp": ("the personality routine", RUNTIME),
    "__gxx_personality_seh0": ("the frames' language handler", RUNTIME),
    "_GCC_specific_handler": ("libgcc's, for Windows", UNWINDER),
    "RaiseException": ("Windows", UNWINDER),
    "RtlUnwindEx": ("Windows", UNWINDER),
    "call_seh_handler": ("Windows' dispatcher, in ntdll", UNWINDER),
    "call_unwind_handler": ("Windows' unwinder, in ntdll", UNWINDER),
}
ROLES = {name: role for name, (role, _) in FUNCTIONS.items()}
# The functions of the exception-handling ABI, which every runtime and
# unwinder has.
ABI = frozenset(("__cxa_allocate_exception", "__cxa_throw", "__cxa_begin_catch", "__gxx_personality_v0",
                 "_Unwind_RaiseException", "_Unwind_Resume",
                 # and on 64-bit Windows, Windows' functions and the handlers it calls
                 "RaiseException", "RtlUnwindEx", "call_seh_handler", "call_unwind_handler", "__gxx_personality_seh0",
                 "_GCC_specific_handler", "__cxxabiv1::__gxx_personality_imp"))

# The rest by their names: the unwinders' own functions, and the C++
# runtime's (libstdc++'s and libc++abi's, libc++abi's terminate handler
# among them, and what a compiler writes into the program for it).
UNWINDER_NAMES = re.compile(r"^(_Unwind_|__gnu_Unwind|__gnu_unwind|unwind_phase|uw_|__libunwind|libunwind::)")
# And the C library's, which abort() goes through, where std::terminate ends the
# program: the narration counts them among the unwinder's frames (they are
# above __cxa_throw), but they are neither the unwinder's nor the runtime's.
C_LIBRARY_NAMES = re.compile(r"^(__GI_|__pthread_kill|__libc_|raise$|abort$|pthread_kill$)")
RUNTIME_NAMES = re.compile(r"^(__cxa_|__gxx_|__cxxabiv1::|__gnu_cxx::|__clang_call_terminate$|std::terminate$|"
                           r"std::__terminate$|demangling_terminate_handler$|abort_message$)")

RULE = ("Each frame is shaded by whose code it is: red for the unwinder's (the _Unwind_ functions and their "
        "helpers), amber for the C++ runtime's (the __cxa_ functions, the personality routine, std::terminate and "
        "the terminate handler), and plain for the program's, for the C library's where abort() ends it, and for a "
        "frame gdb has no name for; a frame gone since the stop before is drawn unshaded, and struck through.")


def whose_code(name, part):
    """Whose code the frame NAME is, by RULE; PART is what the events file
    says of it, the unwinder or the program: the narration counts the C++
    runtime's frames of a throw among the unwinder's, and a helper of the
    unwinder that has no name of its own (in a Windows program) is named
    after another symbol, so a frame it calls the unwinder's is the
    unwinder's unless the runtime's by its name."""
    if name in FUNCTIONS:
        return FUNCTIONS[name][1]
    # (A frame gdb has no name for is no one's that the page can tell: on
    # Debian 13 and later, the C library's own below raise() where abort()
    # ends the program, whose symbols the library no longer carries.)
    if name == "??":
        return PROGRAM
    if RUNTIME_NAMES.match(name):
        return RUNTIME
    if C_LIBRARY_NAMES.match(name):
        return PROGRAM
    if UNWINDER_NAMES.match(name) or part == UNWINDER:
        return UNWINDER
    return PROGRAM
