"""The narrator: what each stop of the narration reads there (registers,
the stack, the exception table) and tells, on the page and in the events
log (those of the search and the cleanup in phases.py, which Narrator
inherits); and the stops themselves, STOPS, each a function of the program
and the Narrator's method that tells it."""

import os
import re
from typing import Callable, Dict, NamedTuple, Optional, Type, Union

import gdb

from narration.breakpoints import ReturnBreakpoint, StopBreakpoint
from narration.page import INDENT
from narration.phases import Phases
from narration.processors import Processor
from narration.program import code_part, function_at, program_functions, symbol_at
from narration.stack import Stack
from narration.windows_passes import WindowsPasses


# --- the narration of each stop -------------------------------------------------


# The C++ runtime's functions, and those a compiler writes into the program
# for it: a __cxa_begin_catch that one of them calls is no handler of the
# program's.
RUNTIME = re.compile(r"^(__cxa_|__gxx_|__clang_call_terminate$|std::terminate$|std::__terminate$|__cxxabiv1::|"
                     r"__gnu_cxx::)")

# Each way to std::terminate, whose it is and who takes it.
TERMINATE_WAYS = {
    "__cxa_call_terminate": "This is g++'s way: the personality routine calls it itself, in the cleanup, at a call "
                            "that no entry of the frame's table holds, a call that must not throw. It marks the "
                            "exception as caught, by no one, and calls the terminate handler",
    "__clang_call_terminate": "This is clang++'s way: a function that clang++ writes into the program, called from "
                              "the landing pad of an entry that catches anything around code that must not throw. "
                              "It marks the exception as caught, by no one, and calls std::terminate",
    "std::terminate": "It calls the terminate handler; the default one ends the program with abort()",
    "std::__terminate": "This is libc++abi's: it calls the terminate handler it is given; the default one ends the "
                        "program with abort()",
}


class Narrator(Phases, WindowsPasses):
    """Tells each stop of STOPS: what it reads there (registers, the stack,
    the exception table), on the page and in the events log."""

    def __init__(self, processor, page, log, terminal, source_dir=None, under_wine=False, memory_map=None):
        self.processor, self.page, self.log, self.terminal = processor, page, log, terminal
        self.source_dir, self.under_wine = source_dir, under_wine
        self.memory_map = memory_map  # whether the kernel's map of the program's memory is its own
        self.employees = {}  # each constructed employee's name, by its address
        self.storages = {}  # and where it lives, as the events log says it
        self.constructing = None  # the employee being constructed, and the stack then
        self.destroying = None  # the address of the employee being destroyed
        self.landing_pad_stops = set()
        self.exit_status = None
        self.landing_pad_function = None
        self.destructor_stack = None
        self.destructors = 0
        self.resumed = False
        self.phases_told = set()
        self.tables_told = set()
        self.throw_return = None  # where the throw's call returns to, in its caller
        self.table_landing_pad = None  # the landing pad the table gives for the throw's call
        self.entry_actions = None  # and the actions of its entry
        self.search_helpers = None
        self.destructor_stops = set()
        self.thrown_type = None  # the exception object's type, as its type_info names it
        self.throws = 0
        self.tables = {}  # each function's exception table, once read
        self.entries_told = set()  # (the throw's number, the function) of each table entry told
        self.must_not_throw = False  # the throw's call is in no entry of its function's table
        self.past_main = None  # the stop of the search's walk past main
        self.last_past_main = None  # and the last function it looked up
        self.catches = []  # for each __cxa_begin_catch not yet ended: whether it is a handler of the program's
        self.terminating = False  # a way to std::terminate has been taken
        self.aborted = False
        # Each employee constructed off the stack (on the free store, or where
        # that cannot be confirmed), by its address, until its storage is freed.
        self.off_stack = {}
        self.member_of = {}  # the constructor inside which an employee was destroyed, by its address
        self.deletes = None  # the breakpoints on operator delete, once an employee is on the free store
        self.unwinds = 0  # the calls of RtlUnwindEx (64-bit Windows)

    def paragraph(self, text, indent=INDENT):
        self.page.paragraph(text, indent)

    def show_lines(self, lines):
        for line in lines:
            self.page.program_line(line)
            self.log.event("printed", line)

    def show_output(self):
        lines = self.terminal.new_lines()
        if self.aborted:
            # qemu-user, which runs the program, says on the program's
            # standard error that a signal ended it: its line, not the program's.
            said = [line for line in lines if re.match(r"qemu: uncaught target signal ", line)]
            for line in said:
                self.paragraph("qemu-user, which runs the program, reports the signal on the program's standard "
                               "error: \"%s\"" % line)
            lines = [line for line in lines if line not in said]
        self.show_lines(lines)

    def show_stack(self, stack):
        self.log.stack(stack)
        self.page.stack(stack)

    def storage(self, address, stack):
        """Where ADDRESS lives, as the events log says it: in a frame of
        STACK, on the free store (malloc's heap, as the kernel's memory map
        names it), or, where neither can be confirmed, not on the stack."""
        function = stack.function_holding(address)
        if function:
            return "stack", function
        try:
            if not self.memory_map:
                raise OSError
            with open("/proc/%d/maps" % gdb.selected_inferior().pid, encoding="ascii") as regions:
                for region in regions:
                    fields = region.split()
                    start, _, end = fields[0].partition("-")
                    if int(start, 16) <= address < int(end, 16):
                        if fields[5:] == ["[heap]"]:
                            return ("free-store",)
                        break
        except (OSError, TypeError, IndexError, ValueError):
            pass
        return ("not-on-the-stack",)

    # The stops, as STOPS names them.

    def constructor_entered(self):
        # (Told once it has run, when its line says whose constructor it was;
        # only the events log tells it.)
        address = self.processor.this_pointer()
        stack = Stack(self.source_dir)
        self.constructing = address, stack, self.storage(address, stack)
        ReturnBreakpoint(self.constructor_returned)

    def constructor_returned(self):
        address, stack, storage = self.constructing
        self.constructing = None
        lines = self.terminal.new_lines()
        name = next((match.group(1) for match in (re.match(r"Created an employee named (.*)", line)
                                                  for line in lines) if match), "an unnamed employee")
        self.employees[address] = name
        self.storages[address] = storage
        self.log.event("employee", name, *storage)
        self.log.stack(stack)
        self.show_lines(lines)
        if storage[0] != "stack":
            self.off_stack[address] = name
            self.watch_deletes()

    def watch_deletes(self):
        """operator delete, stopped at only where it frees an employee's
        storage: each of its forms that the program links (with the size
        too, and on 32-bit processors a 32-bit size)."""
        if self.deletes is not None:
            return
        functions = program_functions()
        self.deletes = [StopBreakpoint("*%d" % functions[name], self.storage_freed,
                                       lambda: self.processor.argument(0) in self.off_stack)
                        for name in ("_ZdlPv", "_ZdlPvm", "_ZdlPvj") if name in functions]

    def storage_freed(self):
        """operator delete frees an employee's storage. After a destructor
        that a delete-expression called, that is the delete-expression's end,
        told with the destructor. But where the employee was destroyed inside
        another class's constructor, a member of an object that was never
        finished, it is the new-expression giving back the storage it got for
        that object: no destructor of the object runs, and no pointer to it is
        ever made."""
        address = self.processor.argument(0)
        name = self.off_stack.pop(address, None)
        constructor = self.member_of.pop(address, None)
        if constructor is None:
            return
        stack = Stack(self.source_dir)
        self.log.event("operator-delete", "new-expression")
        whose = constructor.split("::")[-1]
        self.page.heading("The storage given back")
        self.paragraph("operator delete frees the storage that the new-expression got for the %s, which held %s: "
                       "%s's constructor never finished, so there is no %s to destroy, only its storage to give "
                       "back, and the new-expression does that before the exception leaves it. No destructor of "
                       "the %s runs, and the pointer that was to own it is never made. The stack:"
                       % (whose, name, whose, whose, whose))
        self.show_stack(stack)

    def allocated(self):
        stack = Stack(self.source_dir)
        self.log.event("allocate")
        self.log.stack(stack)
        self.page.heading("The exception object")
        caller = stack.caller()
        self.paragraph("Before the throw, %s gets storage for the exception object from __cxa_allocate_exception, "
                       "which takes it from the free store, not from the stack: so the object outlives the frames "
                       "that the unwinding removes." % (caller.name if caller else "the program"))

    def thrown(self):
        stack = Stack(self.source_dir)
        # Where the throw is: the innermost frame below __cxa_throw, an
        # inlined one too, whose line is the throw's own.
        thrower = next((frame for frame in stack.frames[1:] if not frame.name.startswith("std::")), None)
        try:
            self.throw_return = gdb.newest_frame().older().pc()
        except (gdb.error, AttributeError):
            self.throw_return = None
        # __cxa_throw(void* object, std::type_info*, void (*destructor)(void*)); bit 0 only selects Thumb code.
        destructor = self.processor.argument(2) & ~1
        if destructor and destructor not in self.destructor_stops:
            self.destructor_stops.add(destructor)
            StopBreakpoint("*%d" % destructor, self.exception_destroyed)
        self.throws += 1
        self.phases_told = set()
        self.must_not_throw = False
        self.log.event("throw")
        self.log.stack(stack)
        # (The type_info's symbol: "typeinfo for ScenarioError".)
        object_type = re.sub(r"^typeinfo for ", "", symbol_at(self.processor.argument(1)))
        self.thrown_type = object_type
        self.log.event("exception-object", object_type, *self.storage(self.processor.argument(0), stack))
        self.page.heading("The throw" if self.throws == 1 else "Another throw")
        if self.throws > 1 and not self.catches:
            self.paragraph("The first exception is still being unwound: this one is a second exception in flight.")
        if thrower and thrower.location:
            self.paragraph("%s throws, at %s:" % (thrower.name, thrower.location))
            source = self.source_line(thrower.location)
            if source:
                self.page.say(INDENT * 2 + source)
        else:
            self.paragraph("%s throws." % (thrower.name if thrower else "The program"))
        self.paragraph("The C++ runtime's __cxa_throw is given the new exception object, and hands it to "
                       "the unwinder. The stack, innermost first:")
        self.page.stack(stack)

    def landing_pad_set(self):
        address = self.processor.landing_pad()
        self.landing_pad_function = function_at(address)
        self.log.event("landing-pad", self.landing_pad_function, symbol_at(address))
        if address not in self.landing_pad_stops:
            self.landing_pad_stops.add(address)
            StopBreakpoint("*%d" % address, self.landing_pad_reached)
        if self.terminating:
            self.paragraph("%s: a landing pad in %s, the terminate handler's own." % (
                self.processor.how_landing_pad_is_set, code_part(address)))
            return
        what = "the landing pad that the table gave" if address == self.table_landing_pad else "a landing pad"
        if address == self.table_landing_pad and self.entry_actions == "catch anything":
            # (clang++ guards code that must not throw so: its landing pad calls __clang_call_terminate.)
            self.paragraph("%s: %s, in %s. The compiler wrote this code for an entry that catches anything: what "
                           "it does with the exception, the next stop shows."
                           % (self.processor.how_landing_pad_is_set, what, code_part(address)))
            return
        self.paragraph("%s: %s, in %s. The compiler wrote this code to destroy the try block's objects, newest "
                       "first, and then enter the handler."
                       % (self.processor.how_landing_pad_is_set, what, code_part(address)))

    def landing_pad_reached(self):
        # Only the events log tells it: the narration has told it already.
        self.log.event("at-landing-pad", function_at(gdb.newest_frame().pc()))
        self.log.stack(Stack(self.source_dir))

    def destructor_entered(self):
        self.destroying = self.processor.this_pointer()
        self.destructor_stack = Stack(self.source_dir)
        ReturnBreakpoint(self.destructor_returned)

    def destructor_returned(self):
        # Told once it has run, when its line says whose destructor it was.
        stack, self.destructor_stack = self.destructor_stack, None
        lines = self.terminal.new_lines()
        whose = next((match.group(1) for match in (re.match(r"The destructor for (.*) has run", line)
                                                   for line in lines) if match), None)
        self.destructors += 1
        self.storages.pop(self.destroying, None)
        # Destroyed inside another class's constructor: a finished member of
        # an object whose own constructor did not finish.
        constructor = next((frame.name for frame in stack.frames[1:]
                            if re.match(r"^(.*::)?([^:]+)::\2$", frame.name) and not frame.name.startswith("std::")),
                           None)
        if constructor is not None and self.destroying in self.off_stack:
            self.member_of[self.destroying] = constructor
        self.log.event("destructor", self.employees.pop(self.destroying, "an unknown employee"))
        self.page.heading("%s destructor" % (whose + "'s" if whose else "A"))
        self.paragraph("The stack while it runs, innermost first:")
        self.show_stack(stack)
        unwinders = stack.unwinders()
        if unwinders:
            self.paragraph("On it are frames of the unwinder: %s." % ", ".join(frame.name for frame in unwinders))
        elif stack.reaches_main:
            self.paragraph("No frame of the unwinder is on it. The unwinder has jumped to the landing pad "
                           "in %s, and its own frames are gone: the destructor is called by ordinary code."
                           % (self.landing_pad_function or "the handler's function"))
        self.paragraph("It prints:")
        self.show_lines(lines)

    def handler_started(self):
        stack = Stack(self.source_dir)
        caller = next((frame for frame in stack.frames[1:] if not frame.inlined), None)
        if caller is not None and (RUNTIME.match(caller.name) or caller.inside_throw):
            self.catches.append(False)
            self.runtime_catch(stack, caller.name)
            return
        self.catches.append(True)
        self.log.event("handler")
        self.page.heading("The handler")
        after = {0: "before any destructor", 1: "after one destructor", 2: "after both destructors"}.get(
            self.destructors, "after %d destructors" % self.destructors)
        self.paragraph("__cxa_begin_catch: the handler starts, %s. The stack:" % after)
        self.show_stack(stack)
        self.paragraph("The handler prints:")

    def runtime_catch(self, stack, caller):
        """__cxa_begin_catch called by the runtime, or by a function that a
        compiler writes for it: no handler of the program's."""
        self.log.event("runtime-catch", caller)
        if caller in ("__cxa_throw", "__cxa_call_terminate", "__clang_call_terminate") or not self.terminating:
            self.page.heading("No handler")
            self.paragraph("__cxa_begin_catch, called by %s, not by a handler: it marks the exception as caught, by "
                           "no one, so that it is the current exception when std::terminate is called next. The "
                           "stack:" % caller)
        else:
            self.paragraph("__cxa_begin_catch, called by %s, the terminate handler, which threw the exception "
                           "again to learn its type and catches it here to print it: a catch of the runtime's own, "
                           "inside std::terminate, not a handler of the program's. The stack:" % caller)
        self.show_stack(stack)

    def handler_ended(self):
        if self.catches and not self.catches.pop():
            self.log.event("runtime-catch-end")
            self.paragraph("That catch ends, in __cxa_end_catch; the exception stays, caught, by no one, before "
                           "std::terminate.")
            return
        self.log.event("handler-end")
        self.paragraph("The handler ends, and __cxa_end_catch destroys the exception object.")
        # (libstdc++ reaches the destructor through tail calls, so its stack
        # need not show __cxa_end_catch: its return tells when it is done.)
        ReturnBreakpoint(lambda: self.log.event("handler-end-returned"))

    def exception_destroyed(self):
        stack = Stack(self.source_dir)
        self.log.event("exception-destroyed")
        self.log.stack(stack)
        self.paragraph("Its destructor runs, and then its storage is freed.%s The program goes on after the try "
                       "block:" % self.destructor_named_otherwise(stack))

    def destructor_named_otherwise(self, stack):
        """Where gdb names the exception object's destructor after another
        class, why: this is the address __cxa_throw was given as the thrown
        type's destructor, so the two destructors are one piece of code."""
        if not self.thrown_type or not stack.frames:
            return ""
        own = "%s::~%s" % (self.thrown_type, re.sub(r"<.*>$", "", self.thrown_type).split("::")[-1])
        named = stack.frames[0].name
        if "::~" not in named or named == own:
            return ""
        return (" gdb names it %s, not %s: the two destructors are identical code, which the program keeps once, "
                "at one address under both names, and gdb shows one of them." % (named, own))

    def terminate_called(self):
        stack = Stack(self.source_dir)
        function = stack.frames[0].name if stack.frames else "std::terminate"
        caller = next((frame.name for frame in stack.frames[1:] if not frame.inlined), "nothing")
        self.log.event("terminate", function)
        first = not self.terminating
        self.terminating = True
        if first:
            self.page.heading("std::terminate")
        self.paragraph("%s, called by %s. %s." % (function, caller, TERMINATE_WAYS.get(
            function, "It is a way to std::terminate")))
        if not first:
            self.log.stack(stack)
            return
        self.paragraph("The stack:")
        self.show_stack(stack)
        alive = [(name, self.storages[address]) for address, name in self.employees.items()]
        for name, storage in alive:
            self.log.event("alive", name, *storage)
        if alive:
            self.paragraph("Still alive, never destroyed: %s." % "; ".join(
                "%s, %s" % (name, "in %s's frame" % storage[1] if storage[0] == "stack" else
                            "on the free store" if storage[0] == "free-store" else "not on the stack")
                for name, storage in alive))
        if not self.destructors:
            self.paragraph("No destructor has run: std::terminate ends the program without unwinding the stack "
                           "(whether it is unwound first is the implementation's choice, and here it is not).")

    def program_aborted(self):
        """The program stopped with SIGABRT, after std::terminate: the end it promises."""
        self.aborted = True
        stack = Stack(self.source_dir)
        self.log.event("abort")
        self.log.stack(stack)
        self.paragraph("The terminate handler calls abort(), and the program stops with SIGABRT, as std::terminate "
                       "ends it.")

    def resumed_unwinding(self):
        stack = Stack(self.source_dir)
        self.resumed = True
        self.log.event("resume")
        self.page.heading("Resuming")
        self.paragraph("_Unwind_Resume: this frame's cleanups are done, and the handler is in a frame further "
                       "up, so the unwinder goes on. The stack:")
        self.show_stack(stack)

    # The beginning and the end.

    def introduce(self):
        self.paragraph("Watching %s exception on %s." % (self.whose_exception(), self.processor.description),
                       indent="")
        if self.under_wine:
            self.paragraph("It runs under Wine, debugged through Wine's gdbserver.exe. Its lines end in CR LF, as "
                           "Windows' text mode writes them, and are shown without the CR.", indent="")
        self.paragraph("gdb stops the program at each step below. The program's own lines are shown as it "
                       "prints them, after a bar.", indent="")

    @staticmethod
    def whose_exception():
        """The program, as the narration names it: the demo (its copy with -g
        too), or another program by its own name (a contrast's copy with -g
        by the contrast's)."""
        path = gdb.current_progspace().filename or ""
        name = re.sub(r"^watched-", "", re.sub(r"\.exe$", "", os.path.basename(path)))
        return "the demo's" if name in ("", "unwinding-demo", "demo") else name + "'s"

    def conclude(self):
        # (After terminate, the employees still alive were named there.)
        never = [] if self.terminating else [(name, self.storages[address])
                                             for address, name in self.employees.items()]
        for name, storage in never:
            self.log.event("never-destroyed", name, *storage)
        self.log.event("exit", self.exit_status)
        if never:
            self.page.heading("Never destroyed")
        for name, storage in never:
            if storage == ("free-store",):
                self.paragraph("%s was never destroyed: the program ends with %s still on the free store, its "
                               "storage never given back. No destructor ran for it, and operator delete never "
                               "freed it." % (name, name))
            elif storage[0] != "stack":
                self.paragraph("%s was never destroyed, nor its storage freed by operator delete: it is not on the "
                               "stack, and where it is cannot be confirmed here." % name)
            else:
                self.paragraph("%s was never destroyed." % name)
        self.page.heading("The end")
        if self.aborted:
            self.paragraph("The program ends with SIGABRT, the end that std::terminate promises: no handler ran, "
                           "and abort() flushes nothing.")
            return
        if self.terminating:
            # (Windows' C runtime: its abort() raises no signal that a
            # debugger is told of, and ends the program with status 3.)
            self.paragraph("The program exits with status %s, the end that std::terminate promises: no handler "
                           "ran. The terminate handler calls abort(), which here raises no signal that gdb is told "
                           "of (Windows' C runtime ends the program with status 3)." % self.exit_status)
            return
        sentence = "The program exits with status %s." % self.exit_status
        if not self.resumed:
            sentence += (" _Unwind_Resume was never called: the handler is in the frame that had the cleanups, "
                         "so the landing pad goes straight on from them into the handler.")
        self.paragraph(sentence)

    def source_line(self, location):
        path, _, line = location.rpartition(":")
        if self.source_dir:
            path = os.path.join(self.source_dir, path)
        try:
            with open(path, encoding="utf-8") as source:
                return source.read().splitlines()[int(line) - 1].strip()
        except (OSError, IndexError, ValueError):
            return None


# --- the stops -------------------------------------------------------------------


def employee_constructor(functions):
    """Employee's constructor, named, as its destructor, for the object alone
    or for the complete object, and after its std::string parameter."""
    names = sorted(name for name in functions if re.match(r"_ZN8EmployeeC[12]E", name))
    return next((name for name in names if name.startswith("_ZN8EmployeeC2E")), names[0] if names else "Employee()")


def employee_destructor(functions):
    """Employee's destructor has two linker names, for the object alone and
    for the complete object; the compilers make them one function."""
    return "_ZN8EmployeeD2Ev" if "_ZN8EmployeeD2Ev" in functions else "_ZN8EmployeeD1Ev"


class Stop(NamedTuple):
    """A stop of the narration, at a function's first instruction, where
    its arguments are still where the ABI puts them."""

    #: The function: its linker name, or how to find that from the
    #: processor and the program's functions (their addresses by linker name).
    function: Union[str, Callable[[Type[Processor], Dict[str, int]], str]]
    #: The Narrator's method that tells it.
    tell: Callable[[Narrator], None]
    #: The name of the processor's method that says whether a hit counts
    #: (None: every hit does).
    counts: Optional[str] = None
    #: Whether the program may lack the function (where nothing calls it):
    #: the stop is then left out; a missing function of any other stop
    #: ends the narration with an error.
    optional: bool = False

    def function_in(self, processor, functions):
        """The function's linker name in the program whose functions are FUNCTIONS."""
        return self.function(processor, functions) if callable(self.function) else self.function


# The narration's stops. A stop whose address is known only while the
# program runs is made by an earlier stop's method, as the exception
# object's destructor is at the throw.
STOPS = (
    Stop(lambda processor, functions: employee_constructor(functions), Narrator.constructor_entered),
    Stop("__cxa_allocate_exception", Narrator.allocated),
    Stop("__cxa_throw", Narrator.thrown),
    Stop(lambda processor, functions: processor.personality_routine, Narrator.asked),
    Stop(lambda processor, functions: processor.landing_pad_setter, Narrator.landing_pad_set,
         counts="sets_landing_pad"),
    Stop(lambda processor, functions: employee_destructor(functions), Narrator.destructor_entered),
    Stop("__cxa_begin_catch", Narrator.handler_started),
    Stop("__cxa_end_catch", Narrator.handler_ended),
    Stop("_Unwind_Resume", Narrator.resumed_unwinding, optional=True),
    # Only where the search finds no handler does _Unwind_RaiseException return.
    Stop("_Unwind_RaiseException", Narrator.raise_entered, optional=True),
    # The ways to std::terminate: g++'s, clang++'s, std::terminate itself and libc++abi's.
    Stop("__cxa_call_terminate", Narrator.terminate_called, optional=True),
    Stop("__clang_call_terminate", Narrator.terminate_called, optional=True),
    Stop("_ZSt9terminatev", Narrator.terminate_called, optional=True),
    Stop("_ZSt11__terminatePFvvE", Narrator.terminate_called, optional=True),
)


def own_stops(processor):
    """The stops of PROCESSOR's own unwinding, on top of STOPS."""
    return tuple(Stop(name, getattr(Narrator, method)) for name, method in processor.own_stops)
