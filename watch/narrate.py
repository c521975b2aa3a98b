# Narrates, for a learner, how the demo's exception travels: gdb stops the
# real program at the throw, at each question the unwinder puts to the
# personality routine, where the landing pad is set, in each destructor and
# in the handler, and at each stop this script says what is happening, with
# the program's own lines where they appear.
#
# In gdb, with the demo loaded (gdb -batch -nx -x watch/narrate.py PROGRAM):
#
#     narrate-unwinding [--source-dir DIR] [--events FILE]
#                       [--qemu QEMU --sysroot DIR]
#
#   --source-dir  source files under DIR are named relative to it
#   --events      also writes each event, one per line, for the tests
#   --qemu        runs the program under qemu-user (QEMU, such as qemu-arm)
#                 and debugs it through qemu's gdb stub; --sysroot is the
#                 target's root, where its shared libraries are
#
# Only what is stable is printed: function names, source lines and the
# values the exception-handling ABI defines; never an address.

import fcntl
import os
import re
import shutil
import subprocess
import tempfile
import termios
import time

import gdb

# --- the processor ------------------------------------------------------------
# What differs between processors: where the personality routine finds its
# arguments, what the unwinder asks it, and how it sets the landing pad.

# The personality routine's answers, the same in both ABIs.
ANSWERS = {
    6: ("handler-found", "_URC_HANDLER_FOUND"),
    7: ("install-context", "_URC_INSTALL_CONTEXT"),
    8: ("continue-unwind", "_URC_CONTINUE_UNWIND"),
}


def register(name, frame=None):
    frame = frame or gdb.newest_frame()
    return int(frame.read_register(name)) & 0xFFFFFFFFFFFFFFFF


def caller_name(frame=None):
    frame = frame or gdb.newest_frame()
    try:
        older = frame.older()
    except gdb.error:
        return None
    return plain_name(older) if older is not None else None


class ItaniumX86_64:
    """The Itanium C++ ABI's exception handling on x86-64, with DWARF
    call-frame tables: the personality routine is given a set of action bits,
    and sets the landing pad with _Unwind_SetIP."""

    description = "x86-64, where the unwinder reads DWARF call-frame tables"
    landing_pad_setter = "_Unwind_SetIP"
    return_register = "rax"

    @staticmethod
    def question():
        # __gxx_personality_v0(int version, _Unwind_Action actions,
        #                      _Unwind_Exception_Class, _Unwind_Exception*,
        #                      _Unwind_Context*)
        actions = register("rsi") & 0xFFFFFFFF
        meaning = []
        if actions & 1:
            meaning.append("search")
        if actions & 2:
            meaning.append("cleanup")
        if actions & 4:
            meaning.append("handler frame")
        if actions & 8:
            meaning.append("forced unwind")
        phase = "search" if actions & 1 else "cleanup" if actions & 2 else "other"
        return phase, "actions = %d: %s" % (actions, ", ".join(meaning) or "none")

    @staticmethod
    def frame_asked_about():
        context = register("r8")
        return int(gdb.parse_and_eval("((unsigned long (*)(void *))_Unwind_GetRegionStart)(%d)" % context))

    @staticmethod
    def sets_landing_pad():
        return caller_name() == "__gxx_personality_v0"

    @staticmethod
    def landing_pad():
        return register("rsi")  # _Unwind_SetIP(_Unwind_Context*, new_ip)


class ArmEhabi:
    """ARM's exception-handling ABI (EHABI): the personality routine is given
    a state instead of action bits, and sets the landing pad by writing the
    program counter, r15, with _Unwind_VRS_Set."""

    description = "32-bit ARM, where the unwinder reads ARM EHABI's own tables"
    landing_pad_setter = "_Unwind_VRS_Set"
    return_register = "r0"
    STATES = {
        0: ("search", "_US_VIRTUAL_UNWIND_FRAME: search"),
        1: ("cleanup", "_US_UNWIND_FRAME_STARTING: cleanup"),
        2: ("cleanup", "_US_UNWIND_FRAME_RESUME: cleanup, resumed"),
    }

    @classmethod
    def question(cls):
        # __gxx_personality_v0(_Unwind_State, _Unwind_Control_Block*, _Unwind_Context*)
        state = register("r0") & 0xFFFFFFFF
        phase, meaning = cls.STATES.get(state & 3, ("other", "unknown"))
        if state & 8:
            meaning += ", forced unwind"
        return phase, "state = %d, %s" % (state, meaning)

    @staticmethod
    def frame_asked_about():
        # The unwinder has put the frame's function start in the control
        # block's pr_cache.fnstart, at the offset EHABI fixes for it.
        return read_word(register("r1") + 72) & ~1

    @staticmethod
    def sets_landing_pad():
        # _Unwind_VRS_Set(context, _UVRSC_CORE, 15, _UVRSD_UINT32, valuep)
        return register("r1") == 0 and register("r2") == 15 and caller_name() == "__gxx_personality_v0"

    @staticmethod
    def landing_pad():
        # The fifth argument is on the stack; bit 0 only selects Thumb code.
        valuep = read_word(register("sp"))
        return read_word(valuep) & ~1


def read_word(address):
    memory = gdb.selected_inferior().read_memory(address, 4)
    return int.from_bytes(bytes(memory), "little")


PROCESSORS = {"i386:x86-64": ItaniumX86_64, "arm": ArmEhabi}


def processor_for(architecture):
    if architecture.startswith("arm"):
        return ArmEhabi
    if architecture in PROCESSORS:
        return PROCESSORS[architecture]
    raise gdb.GdbError("narrate-unwinding: no narration for %s yet (HACKING.md says how to add one)" % architecture)


# --- names and stacks ---------------------------------------------------------

UNWINDER = re.compile(r"^(_+Unwind_|__gnu_Unwind|__gnu_unwind|unwind_phase|uw_|__libunwind|libunwind::)")
# The unwinder's entry points that the ABI names; anything else of the
# unwinder's is one of its own helpers, whose names differ between unwinders.
UNWINDER_ENTRY_POINTS = {"_Unwind_RaiseException", "_Unwind_Resume", "_Unwind_SetIP", "_Unwind_VRS_Set"}
ROLES = {
    "__cxa_throw": "the C++ runtime: throws",
    "__cxa_begin_catch": "the C++ runtime: the handler starts",
    "__gxx_personality_v0": "the personality routine",
    "_Unwind_RaiseException": "the unwinder",
    "_Unwind_Resume": "the unwinder, resuming",
}


def strip_parameters(name):
    """demonstrateUnwinding() [clone .cold] -> demonstrateUnwinding, and
    X::operator()(Employee*) const -> X::operator()."""
    name = re.sub(r" \[clone [^]]*\]", "", name).strip()
    name = re.sub(r"(\s*(const|volatile|&&|&|noexcept))+$", "", name)
    if not name.endswith(")"):
        return name
    depth = 0
    for index in range(len(name) - 1, -1, -1):
        if name[index] == ")":
            depth += 1
        elif name[index] == "(":
            depth -= 1
            if depth == 0:
                return name[:index]
    return name


def plain_name(frame):
    name = frame.name()
    if name is None:
        return "??"
    if frame.function() is None:  # no debug information: a linker symbol
        name = strip_parameters(name)
    # ARM's unwinder defines _Unwind_RaiseException as another name for ___Unwind_RaiseException.
    return re.sub(r"^___Unwind_", "_Unwind_", name)


def function_at(address):
    """The function whose code holds ADDRESS: not one inlined into it."""
    function = None
    block = gdb.block_for_pc(address)
    while block is not None and not block.is_static and not block.is_global:
        function = block.function or function
        block = block.superblock
    if function is not None:
        return strip_parameters(function.print_name)
    described = gdb.execute("info symbol %d" % address, to_string=True)
    match = re.match(r"(.*?)(?: \+ \d+)? in section ", described)
    return strip_parameters(match.group(1)) if match else "an unknown function"


class Frame:
    def __init__(self, name, inlined, location):
        self.name, self.inlined, self.location = name, inlined, location

    def is_unwinder(self):
        return bool(UNWINDER.match(self.name)) or self.name in ("__cxa_throw", "__gxx_personality_v0")


class Stack:
    def __init__(self, source_dir):
        self.frames = []
        self.complete = False  # reached main
        frame = gdb.newest_frame()
        while frame is not None:
            self.frames.append(Frame(plain_name(frame), frame.type() == gdb.INLINE_FRAME,
                                     self.location(frame, source_dir, innermost=not self.frames)))
            if self.frames[-1].name == "main":
                self.complete = True
                return
            try:
                frame = frame.older()
            except gdb.error:
                return

    @staticmethod
    def location(frame, source_dir, innermost):
        # The innermost frame has just been entered; its caller's lines are
        # where each call was made. Only the program's own sources are named.
        if innermost:
            return None
        where = frame.find_sal()
        if where.symtab is None or not where.line:
            return None
        path = where.symtab.fullname()
        if source_dir:
            relative = os.path.relpath(path, source_dir)
            if relative.startswith(".."):
                return None
            path = relative
        return "%s:%d" % (path, where.line)

    def unwinder_frames(self):
        return [frame for frame in self.frames if frame.is_unwinder()]


# --- the program's terminal ---------------------------------------------------


class Terminal:
    """A pseudo-terminal for the program. On a terminal the C library writes
    each line as it ends, so every line can be shown where it happens."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        attributes = termios.tcgetattr(self.slave)
        attributes[1] &= ~termios.OPOST  # no CR LF: the program's bytes as they are
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        flags = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        self.name = os.ttyname(self.slave)
        self.unfinished = b""

    def new_lines(self):
        """The lines the program has finished since the last call."""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                break
            if not chunk:
                break
            self.unfinished += chunk
        *lines, self.unfinished = self.unfinished.split(b"\n")
        return [line.decode("utf-8", "replace") for line in lines]

    def close(self):
        os.close(self.master)
        os.close(self.slave)


# --- breakpoints --------------------------------------------------------------


class Stop(gdb.Breakpoint):
    """A silent breakpoint whose stops the narrator handles."""

    def __init__(self, spec, handler, wanted=None):
        super().__init__(spec, internal=True)
        self.silent = True
        self.handler, self.wanted = handler, wanted
        self.shows_output = True

    def stop(self):
        return self.wanted is None or self.wanted()


class Return(gdb.Breakpoint):
    """Stops once, where the newest frame returns to. (Not a FinishBreakpoint:
    that one checks the caller's frame, which an inlined caller can fail.)"""

    def __init__(self, handler, shows_output=True):
        super().__init__("*%d" % gdb.newest_frame().older().pc(), internal=True, temporary=True)
        self.silent = True
        self.handler, self.shows_output = handler, shows_output


# --- the narration ------------------------------------------------------------

BAR = "  |"
INDENT = "    "


class Narrator:
    def __init__(self, options):
        self.source_dir = options.get("source-dir")
        self.events = open(options["events"], "w", encoding="utf-8") if "events" in options else None
        self.output = None
        self.qemu, self.sysroot = options.get("qemu"), options.get("sysroot")
        self.terminal = None
        self.stops = []
        self.exit_status = None
        self.pending_destructor = None
        self.destructors = 0
        self.resumed = False

    # What is written.

    def say(self, text=""):
        if self.output:
            self.output.write(text + "\n")
            self.output.flush()
        else:
            gdb.write(text + "\n")

    def paragraph(self, text, indent=INDENT):
        words, line = text.split(), ""
        for word in words:
            if line and len(line) + 1 + len(word) > 76 - len(indent):
                self.say(indent + line)
                line = word
            else:
                line = word if not line else line + " " + word
        if line:
            self.say(indent + line)

    def heading(self, title):
        self.say()
        self.say(title)

    def event(self, *fields):
        if self.events:
            self.events.write("\t".join(str(field) for field in fields) + "\n")
            self.events.flush()

    def show_stack(self, stack):
        for frame in stack.frames:
            note = ROLES.get(frame.name)
            if frame.inlined:
                note = "inlined"
            elif frame.location:
                note = "at " + frame.location
            name = frame.name
            if frame.is_unwinder() and name not in ROLES and name not in UNWINDER_ENTRY_POINTS:
                name, note = "...", "a helper inside the unwinder"
            self.say(INDENT * 2 + name + ("   " + note if note else ""))
            self.event("frame", "inlined" if frame.inlined else "real", frame.name)
        if not stack.complete:
            self.say(INDENT * 2 + "(gdb can follow the stack no further from here)")
            self.event("stack-incomplete")

    def show_output(self):
        for line in self.terminal.new_lines():
            self.say((BAR + " " + line) if line else BAR)
            self.event("printed", line)

    # The stops.

    def thrown(self):
        stack = Stack(self.source_dir)
        self.event("throw")
        thrower = next((frame for frame in stack.frames[1:] if not frame.inlined), None)
        self.heading("The throw")
        where = " at " + thrower.location if thrower and thrower.location else ""
        self.paragraph("%s throws%s:" % (thrower.name if thrower else "The program", where))
        source = self.source_line(thrower.location) if thrower and thrower.location else None
        if source:
            self.say(INDENT * 2 + source)
        self.paragraph("The C++ runtime (__cxa_throw) has made the exception object and hands it "
                       "to the unwinder. The stack, innermost first:")
        self.show_stack(stack)

    def asked(self):
        phase, meaning = self.processor.question()
        function = function_at(self.processor.frame_asked_about())
        stack = Stack(self.source_dir)
        self.event("personality", phase, function, meaning)
        if phase == "search":
            self.heading("Phase 1: the search")
            self.paragraph("The unwinder walks up the stack, asking each frame's personality routine "
                           "whether that frame has a handler for this exception. Nothing is destroyed "
                           "yet: if no handler were found, the program would end here.")
        elif phase == "cleanup":
            self.heading("Phase 2: the cleanup")
            self.paragraph("A handler exists, so the unwinder walks up the stack again, this time "
                           "to clean up each frame on its way to the handler.")
        else:
            self.heading("The personality routine")
        self.paragraph("It asks the personality routine about %s's frame (%s). The stack:" % (function, meaning))
        self.show_stack(stack)
        Return(lambda: self.answered(phase, function))

    def answered(self, phase, function):
        code = register(self.processor.return_register) & 0xFFFFFFFF
        word, constant = ANSWERS.get(code, ("other", "reason code %d" % code))
        self.event("answer", word)
        if word == "handler-found":
            self.paragraph("The answer: %s. %s's frame has the handler, so the search stops there."
                           % (constant, function))
        elif word == "install-context":
            self.paragraph("The answer: %s. The unwinder puts back %s's registers and jumps to the "
                           "landing pad. Its own frames, and __cxa_throw's, are gone from the stack."
                           % (constant, function))
        elif word == "continue-unwind":
            self.paragraph("The answer: %s: nothing to do in this frame; on to the next." % constant)
        else:
            self.paragraph("The answer: %s." % constant)

    def landing_pad_set(self):
        function = function_at(self.processor.landing_pad())
        self.event("landing-pad", function)
        self.heading("The landing pad")
        self.paragraph("The personality routine gives the unwinder the address to resume at: a "
                       "landing pad in %s. The compiler wrote it there to destroy the try block's "
                       "objects, newest first, and then to enter the handler." % function)

    def destructor_entered(self):
        self.pending_destructor = Stack(self.source_dir)
        Return(self.destructor_returned, shows_output=False)

    def destructor_returned(self):
        # Shown once it has run, when its line says whose destructor it was.
        stack, self.pending_destructor = self.pending_destructor, None
        lines = self.terminal.new_lines()
        whose = next((match.group(1) for match in map(re.compile(r"The destructor for (.*) has run").match, lines)
                      if match), None)
        self.destructors += 1
        self.event("destructor", whose or "")
        self.heading("%s destructor" % ((whose + "'s") if whose else "A"))
        self.paragraph("The stack while it runs, innermost first:")
        self.show_stack(stack)
        unwinder = stack.unwinder_frames()
        if unwinder:
            self.paragraph("Frames of the unwinder are on it: " + ", ".join(frame.name for frame in unwinder) + ".")
        elif stack.complete:
            self.paragraph("No frame of the unwinder is on it: the destructor is called by the landing "
                           "pad, ordinary code of %s, to which the unwinder has jumped."
                           % next((f.name for f in stack.frames[1:] if not f.inlined), "its caller"))
        self.paragraph("It prints:")
        for line in lines:
            self.say((BAR + " " + line) if line else BAR)
            self.event("printed", line)

    def handler_started(self):
        stack = Stack(self.source_dir)
        self.event("handler")
        self.heading("The handler")
        count = {0: "no destructor", 1: "one destructor", 2: "both destructors"}.get(self.destructors, "%d destructors" % self.destructors)
        self.paragraph("__cxa_begin_catch: the handler starts, after %s. The stack:" % count)
        self.show_stack(stack)
        self.paragraph("The handler prints:")

    def handler_ended(self):
        self.event("handler-end")
        self.paragraph("The handler ends (__cxa_end_catch), and the program goes on after the try block:")

    def resumed_unwinding(self):
        stack = Stack(self.source_dir)
        self.resumed = True
        self.event("resume")
        self.heading("Resuming")
        self.paragraph("_Unwind_Resume: a frame's cleanups are done and the handler is further up, "
                       "so the unwinder goes on. The stack:")
        self.show_stack(stack)

    # Running the program.

    def source_line(self, location):
        path, _, line = location.rpartition(":")
        if self.source_dir and not os.path.isabs(path):
            path = os.path.join(self.source_dir, path)
        try:
            with open(path, encoding="utf-8") as source:
                return source.read().splitlines()[int(line) - 1].strip()
        except (OSError, IndexError, ValueError):
            return None

    def on_stop(self, event):
        self.stops.append(event)

    def on_exit(self, event):
        self.exit_status = getattr(event, "exit_code", None)
        if self.exit_status is None:
            self.exit_status = "unknown"

    def breakpoints(self):
        Stop("*__cxa_throw", self.thrown)
        Stop("*__gxx_personality_v0", self.asked)
        Stop("*" + self.processor.landing_pad_setter, self.landing_pad_set, self.processor.sets_landing_pad)
        Stop("Employee::~Employee", self.destructor_entered)
        Stop("*_Unwind_Resume", self.resumed_unwinding)
        Stop("*__cxa_begin_catch", self.handler_started)
        Stop("*__cxa_end_catch", self.handler_ended)

    @staticmethod
    def break_at_main():
        main = gdb.Breakpoint("main", internal=True, temporary=True)
        main.silent = True

    def start(self):
        """Runs the program to main, with every shared library loaded."""
        for setting in ("pagination off", "confirm off", "width 0", "height 0", "style enabled off",
                        "print thread-events off", "print inferior-events off"):
            gdb.execute("set " + setting)
        self.terminal = Terminal()
        if self.qemu:
            return self.start_under_qemu()
        gdb.execute("set startup-with-shell off")
        gdb.execute("set disable-randomization off")  # nothing here depends on addresses
        gdb.execute("set inferior-tty " + self.terminal.name)
        self.break_at_main()
        gdb.execute("run", to_string=True)
        return None

    def start_under_qemu(self):
        # A socket in a directory of its own: runs in parallel cannot meet.
        directory = tempfile.mkdtemp(prefix="watch-")
        socket = os.path.join(directory, "gdb.socket")
        program = gdb.current_progspace().filename
        emulator = subprocess.Popen([self.qemu, "-L", self.sysroot, "-g", socket, program],
                                    stdin=self.terminal.slave, stdout=self.terminal.slave,
                                    stderr=self.terminal.slave, close_fds=True)
        deadline = time.monotonic() + 30
        while not os.path.exists(socket):
            if emulator.poll() is not None or time.monotonic() > deadline:
                emulator.kill()
                raise gdb.GdbError("narrate-unwinding: %s did not start its gdb stub" % self.qemu)
            time.sleep(0.02)
        gdb.execute("set sysroot " + self.sysroot)
        gdb.execute("target remote " + socket, to_string=True)
        self.break_at_main()
        gdb.execute("continue", to_string=True)
        return emulator, directory

    def run(self, processor):
        self.processor = processor
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(self.on_exit)
        emulator = None
        # While it runs, gdb's own messages go nowhere: the narration is all
        # that standard output shows.
        gdb.flush()
        self.output = os.fdopen(os.dup(1), "w", encoding="utf-8")
        gdbs_output = os.dup(1)
        quiet = os.open(os.devnull, os.O_WRONLY)
        os.dup2(quiet, 1)
        os.close(quiet)
        try:
            emulator = self.start()
            if self.exit_status is not None:
                raise gdb.GdbError("narrate-unwinding: the program ended before main")
            self.stops.clear()
            self.breakpoints()
            self.introduce()
            while self.exit_status is None:
                gdb.execute("continue", to_string=True)
                stops, self.stops = self.stops, []
                for stop in stops:
                    self.handle(stop)
            self.show_output()
            self.conclude()
        finally:
            gdb.flush()
            os.dup2(gdbs_output, 1)
            os.close(gdbs_output)
            self.output.close()
            gdb.events.stop.disconnect(self.on_stop)
            gdb.events.exited.disconnect(self.on_exit)
            if emulator:
                process, directory = emulator
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                shutil.rmtree(directory, ignore_errors=True)
            if self.terminal:
                self.terminal.close()
            if self.events:
                self.events.close()

    def handle(self, stop):
        if isinstance(stop, gdb.BreakpointEvent):
            if all(getattr(breakpoint, "shows_output", True) for breakpoint in stop.breakpoints):
                self.show_output()
            for breakpoint in stop.breakpoints:
                handler = getattr(breakpoint, "handler", None)
                if handler:
                    handler()
        elif isinstance(stop, gdb.SignalEvent):
            self.show_output()
            raise gdb.GdbError("narrate-unwinding: the program stopped with signal " + stop.stop_signal)

    def introduce(self):
        self.say("Watching the demo's exception on %s." % self.processor.description)
        self.paragraph("The program runs under gdb, which stops it at each step below. Its own lines "
                       "are shown as it prints them, after a bar:", indent="")
        self.show_output()

    def conclude(self):
        self.event("exit", self.exit_status)
        self.heading("The end")
        sentence = "The program exits with status %s." % self.exit_status
        if not self.resumed:
            sentence += (" _Unwind_Resume was never called: the handler is in the same frame as the "
                         "cleanups, so after them the landing pad goes straight on into the handler.")
        self.paragraph(sentence)


def parse_options(argument):
    words = gdb.string_to_argv(argument)
    options = {}
    while words:
        word = words.pop(0)
        if not word.startswith("--") or word[2:] not in ("source-dir", "events", "qemu", "sysroot") or not words:
            raise gdb.GdbError("usage: narrate-unwinding [--source-dir DIR] [--events FILE] "
                               "[--qemu QEMU --sysroot DIR]")
        options[word[2:]] = words.pop(0)
    if ("qemu" in options) != ("sysroot" in options):
        raise gdb.GdbError("narrate-unwinding: --qemu and --sysroot go together")
    return options


class NarrateUnwinding(gdb.Command):
    """Runs the demo and narrates its exception, step by step.
Usage: narrate-unwinding [--source-dir DIR] [--events FILE] [--qemu QEMU --sysroot DIR]"""

    def __init__(self):
        super().__init__("narrate-unwinding", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        options = parse_options(argument)
        processor = processor_for(gdb.selected_inferior().architecture().name())
        Narrator(options).run(processor)


NarrateUnwinding()
