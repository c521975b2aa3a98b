# Narrates, for a learner, how the demo's exception travels. gdb stops the
# real program at the throw, at each question the unwinder puts to the
# personality routine, where the landing pad is set, in each destructor and
# in the handler; at each stop this script says what is happening, with the
# program's own lines where they appear. (It also stops, for the events log
# alone, in each Employee's constructor and on the landing pad itself.)
#
# watch/run.sh runs it. By hand, with the demo built:
#
#     gdb -batch -nx -x watch/narrate.py -ex narrate-unwinding build/NAME/src/unwinding-demo
#
# narrate-unwinding [--source-dir DIR] [--events FILE] [--launcher 'qemu-NAME -L ROOT']
#                   [--wine 'LOADER SERVER PREFIX GDBSERVER LOOPBACK_ONLY'] [--timeout SECONDS]
#                   [--finished FD]
#   --source-dir  the program's sources are named relative to DIR, and only they
#   --events      also writes each event, one per line, for the tests
#   --launcher    runs the program under qemu-user, whose gdb stub gdb then
#                 talks to; ROOT, given to qemu with -L, is the target's root
#   --wine        runs a Windows program under Wine's gdbserver.exe GDBSERVER,
#                 which gdb then talks to: with Wine's LOADER and SERVER, in a
#                 Wine session of its own beside the build's PREFIX, whose
#                 server the library LOOPBACK_ONLY keeps to the loopback
#   --timeout     under Wine, ends the run, and every Wine process it started,
#                 SECONDS after the debug server starts (120 by default)
#   --finished    writes "finished" to the open file FD once the narration has
#                 ended as it should (gdb ends with status 0 also when SIGTERM
#                 or SIGHUP ends it)
#
# Only what is stable is printed: names, source lines and the values the
# exception-handling ABI defines, never an address.

import fcntl
import ipaddress
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

import gdb

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH = 76
INDENT = "    "
BAR = "  |"

# --- the processor's ABI -------------------------------------------------------
# What differs between processors: where the personality routine finds its
# arguments, how the unwinder says what it wants, and how the personality
# routine sets the landing pad.


def register(name, frame=None):
    return int((frame or gdb.newest_frame()).read_register(name)) & 0xFFFFFFFFFFFFFFFF


def read_word(address):
    return int.from_bytes(bytes(gdb.selected_inferior().read_memory(address, 4)), "little")


def called_by_personality():
    try:
        older = gdb.newest_frame().older()
    except gdb.error:
        return False
    return older is not None and plain_name(older) == "__gxx_personality_v0"


class X86_64:
    """The Itanium C++ ABI on x86-64: the unwinder reads DWARF call-frame
    tables, gives the personality routine a set of action bits, and the
    personality routine sets the landing pad with _Unwind_SetIP."""

    description = "x86-64, where the unwinder reads DWARF call-frame tables"
    landing_pad_setter = "_Unwind_SetIP"
    how_landing_pad_is_set = "With _Unwind_SetIP, the personality routine gives the unwinder the address to go on at"
    return_register = "rax"
    ACTIONS = ((1, "search"), (2, "cleanup"), (4, "handler frame"), (8, "forced unwind"))
    what_it_is_given = ("The actions are bits: 1 asks for the search, 2 for the cleanup, and 4 says that this "
                        "frame holds the handler the search found.")
    table_section = "the program's .gcc_except_table section"
    argument_registers = ("rdi", "rsi", "rdx", "rcx", "r8", "r9")

    @classmethod
    def argument(cls, index):
        """The INDEXth argument (from 0) of the function stopped at, at its first instruction."""
        return register(cls.argument_registers[index])

    @classmethod
    def this_pointer(cls):
        """At a member function's first instruction, the object it is called for."""
        return cls.argument(0)

    @classmethod
    def context(cls):
        # __gxx_personality_v0(int version, _Unwind_Action actions, _Unwind_Exception_Class,
        #                      _Unwind_Exception*, _Unwind_Context*)
        return cls.argument(4)

    @classmethod
    def question(cls):
        actions = cls.argument(1) & 0xFFFFFFFF
        meaning = ", ".join(word for bit, word in cls.ACTIONS if actions & bit) or "none"
        phase = "search" if actions & 1 else "cleanup" if actions & 2 else "other"
        return phase, "actions = %d: %s" % (actions, meaning)

    @classmethod
    def function_asked_about(cls):
        return int(gdb.parse_and_eval("((unsigned long (*)(void *))_Unwind_GetRegionStart)(%d)" % cls.context()))

    @classmethod
    def exception_table(cls):
        """The function's LSDA, and where the code it describes begins."""
        lsda = gdb.parse_and_eval("((unsigned long (*)(void *))_Unwind_GetLanguageSpecificData)(%d)" % cls.context())
        return int(lsda), cls.function_asked_about()

    @staticmethod
    def sets_landing_pad():
        return called_by_personality()

    @classmethod
    def landing_pad(cls):
        return cls.argument(1)  # _Unwind_SetIP(_Unwind_Context*, new_ip)


class Arm:
    """ARM's exception-handling ABI (EHABI): the unwinder reads ARM's own
    tables, gives the personality routine a state instead of action bits, and
    the personality routine sets the landing pad by writing the program
    counter, r15, with _Unwind_VRS_Set."""

    description = "32-bit ARM, where the unwinder reads ARM EHABI's own tables"
    landing_pad_setter = "_Unwind_VRS_Set"
    how_landing_pad_is_set = ("With _Unwind_VRS_Set, the personality routine writes the address to go on at "
                              "into the program counter (r15) that the unwinder will restore")
    return_register = "r0"
    STATES = {
        0: ("search", "_US_VIRTUAL_UNWIND_FRAME, search"),
        1: ("cleanup", "_US_UNWIND_FRAME_STARTING, cleanup"),
        2: ("cleanup", "_US_UNWIND_FRAME_RESUME, cleanup resumed"),
    }
    what_it_is_given = ("The state is EHABI's: 0 asks for the search, 1 for the cleanup, and 2 for the rest "
                        "of a frame's cleanup after one of its landing pads (8 is added in a forced unwinding, "
                        "which no exception started). The personality routine itself recognises the frame of "
                        "the handler that the search found.")
    table_section = "the program's .ARM.extab section, after the function's unwinding instructions"
    argument_registers = ("r0", "r1", "r2", "r3")

    @classmethod
    def argument(cls, index):
        """The INDEXth argument (from 0) of the function stopped at, at its first instruction."""
        return register(cls.argument_registers[index])

    @classmethod
    def this_pointer(cls):
        return cls.argument(0)

    @classmethod
    def question(cls):
        # __gxx_personality_v0(_Unwind_State, _Unwind_Control_Block*, _Unwind_Context*)
        state = register("r0") & 0xFFFFFFFF
        phase, meaning = cls.STATES.get(state & 3, ("other", "unknown"))
        if state & 8:
            meaning += ", forced unwind"
        return phase, "state = %d: %s" % (state, meaning)

    @staticmethod
    def function_asked_about():
        # The unwinder has put the function's start in the control block's
        # pr_cache.fnstart, at the offset EHABI gives it. (_Unwind_GetRegionStart
        # would read it through r12, which the personality routine sets later.)
        return read_word(register("r1") + 72) & ~1

    @staticmethod
    def exception_table():
        # The control block's pr_cache.ehtp is the function's entry in
        # .ARM.extab: the personality routine's address; a word whose top byte
        # counts the further words of unwinding instructions, and those words;
        # then the LSDA. (_Unwind_GetLanguageSpecificData, too, would read the
        # control block through r12.)
        entry = read_word(register("r1") + 76)
        return entry + 4 * (2 + (read_word(entry + 4) >> 24)), Arm.function_asked_about()

    @staticmethod
    def sets_landing_pad():
        # _Unwind_VRS_Set(context, _UVRSC_CORE, 15, _UVRSD_UINT32, valuep)
        return register("r1") == 0 and register("r2") == 15 and called_by_personality()

    @staticmethod
    def landing_pad():
        # valuep, the fifth argument, is on the stack; bit 0 only selects Thumb code.
        return read_word(read_word(register("sp"))) & ~1


class X86(X86_64):
    """The same ABI on 32-bit x86, as MinGW-w64 builds it for Windows (DWARF-2
    unwinding, libgcc's unwinder linked into the program): the functions
    watched take every argument on the stack (only a member function's this
    comes in ecx), and the answer comes back in eax."""

    description = ("32-bit Windows, where the unwinder that MinGW links into the program reads DWARF call-frame "
                   "tables, and the functions watched here take their arguments on the stack")
    return_register = "eax"
    table_section = ("the compiler's .gcc_except_table, which MinGW's linker puts at the end of the program's .text "
                     "section")
    argument_registers = ()  # the functions watched take every argument on the stack

    @staticmethod
    def argument(index):
        # At a function's first instruction, [esp] is the return address and
        # the arguments follow it, four bytes each: INDEX counts those words,
        # and an argument of eight bytes takes two.
        return read_word(register("esp") + 4 + 4 * index)

    @classmethod
    def context(cls):
        return cls.argument(5)  # after the version, the actions and the exception class's two words

    @staticmethod
    def this_pointer():
        return register("ecx")  # MinGW's g++ passes it so (thiscall)


def processor_for(architecture):
    if architecture == "i386:x86-64":
        return X86_64
    if architecture == "i386":
        return X86
    if architecture.startswith("arm"):
        return Arm
    raise gdb.GdbError("narrate-unwinding: there is no narration for %s yet (HACKING.md says how to add one)"
                       % architecture)


# The personality routine's answers, the same in both ABIs.
ANSWERS = {6: ("handler-found", "_URC_HANDLER_FOUND"), 7: ("install-context", "_URC_INSTALL_CONTEXT"),
           8: ("continue-unwind", "_URC_CONTINUE_UNWIND")}

# --- the compiler's exception tables ---------------------------------------------
# What the personality routine reads to answer: the function's language-specific
# data area (LSDA), which lsda.py, beside this script, decodes (exception_tables.py
# decodes it with the same code from the program's file). Here its bytes come from
# the running program's memory.

sys.path.insert(0, HERE)
import lsda  # noqa: E402  pylint: disable=wrong-import-position


class Memory:
    """The running program's memory, as lsda.py reads it (both processors
    narrated here are little-endian)."""

    def __init__(self):
        self.word = gdb.lookup_type("void").pointer().sizeof

    @staticmethod
    def unsigned(address, size):
        return int.from_bytes(bytes(gdb.selected_inferior().read_memory(address, size)), "little")

    def pointer_at(self, address):
        return self.unsigned(address, self.word)

    @staticmethod
    def name_at(address):
        return symbol_at(address)


def move_whole_program():
    """Under qemu-user, puts each of the program's sections where the program
    is. qemu's gdb stub gives one load offset for its text, data and bss
    (qOffsets); where gdb finds the program's libraries, it moves the whole
    program by it (as on ARM), but where it finds none (x86-64), it applies
    it to .text, .data and .bss alone: the other sections stay where the file
    puts them, and with them .data.rel.ro, where a position-independent
    program keeps its type_info objects, so that a type table's pointer (its
    relocated word, read from memory) would name nothing."""
    reply = gdb.execute("maint packet qOffsets", to_string=True)
    offsets = {int(value, 16) for value in re.findall(r"(?:Text|Data|Bss)=([0-9a-fA-F]+)", reply)}
    if len(offsets) != 1 or offsets == {0}:
        return
    offset = offsets.pop()
    program = re.split(r"\n(?:Object|Exec) file", gdb.execute("maint info sections ALLOC", to_string=True))[0]
    starts = [int(start, 16) for start in re.findall(r"^\s*\[\s*\d+\]\s+(0x[0-9a-f]+)->", program, re.M)]
    if any(start < offset for start in starts):
        gdb.execute('symbol-file -o %#x "%s"' % (offset, gdb.current_progspace().filename), to_string=True)


def exception_table(address, region_start):
    """The LSDA at ADDRESS, for the code that begins at REGION_START, read from the running program."""
    try:
        return lsda.ExceptionTable(Memory(), address, region_start)
    except ValueError as error:
        raise gdb.GdbError("narrate-unwinding: %s" % error) from error


def symbol_at(address):
    """The linker's symbol at ADDRESS, demangled, as "NAME" or "NAME + OFFSET"."""
    symbol = re.match(r"(.*?) in section ", gdb.execute("info symbol %d" % address, to_string=True))
    return symbol.group(1) if symbol else "an unknown place"


def code_part(address):
    """The function that holds ADDRESS, or the part of it, such as g++'s
    "demonstrateUnwinding() [clone .cold]", that the linker's symbol names."""
    symbol = re.sub(r" \+ \d+$", "", symbol_at(address))
    return symbol if " [clone " in symbol else function_at(address)


def in_code(address):
    """Whether ADDRESS lies in a program's code, not in its data."""
    where = re.search(r" in section (\S+)", gdb.execute("info symbol %d" % address, to_string=True))
    if where is None:
        return True
    return where.group(1) in (".text", ".init", ".fini", ".plt") or where.group(1).startswith(".text.")


# --- names and stacks ------------------------------------------------------------

UNWINDER = re.compile(r"^(_Unwind_|__gnu_Unwind|__gnu_unwind|unwind_phase|uw_|__libunwind|libunwind::)")
# What the ABI names; the unwinder's other functions are helpers of its own,
# named differently by each unwinder.
ROLES = {
    "__cxa_throw": "the C++ runtime",
    "__cxa_begin_catch": "the C++ runtime",
    "__gxx_personality_v0": "the personality routine",
    "_Unwind_RaiseException": "the unwinder",
    "_Unwind_Resume": "the unwinder",
}


def strip_parameters(name):
    """demonstrateUnwinding() [clone .cold] -> demonstrateUnwinding;
    X::operator()(Employee*) const -> X::operator()."""
    name = re.sub(r" \[clone [^]]*\]", "", name).strip()
    name = re.sub(r"(\s*\b(const|volatile|noexcept)|\s*&&?)+$", "", name)
    if not name.endswith(")"):
        return name
    depth = 0
    for index in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[index], 0)
        if depth == 0:
            return name[:index]
    return name


def plain_name(frame):
    name = frame.name()
    if name is None:
        return "??"
    if frame.function() is None:  # no debug information: the linker's symbol
        name = strip_parameters(name)
    # ARM's unwinder gives its entry points a second name with one more underscore.
    return re.sub(r"^___Unwind_", "_Unwind_", name)


def program_functions(kinds="tTwW"):
    """The program's own functions, by linker name, with their addresses: the
    C library has namesakes of some (its own _Unwind_Resume), which gdb would
    otherwise take. KINDS are the symbol types wanted, as gdb prints them (S
    for a stub that calls into a DLL)."""
    program = os.path.realpath(gdb.current_progspace().filename)
    functions, inside = {}, False
    for line in gdb.execute("maint print msymbols", to_string=True).splitlines():
        if line.startswith("Object file "):
            inside = os.path.realpath(line[len("Object file "):].rstrip(":")) == program
        elif inside:
            symbol = re.match(r"\[\s*\d+\] [%s] (0x[0-9a-f]+) (\S+) section \.text" % kinds, line)
            if symbol:
                functions.setdefault(symbol.group(2), int(symbol.group(1), 16))
    return functions


def function_at(address):
    """The function whose code holds ADDRESS, not one inlined into it."""
    function = None
    block = gdb.block_for_pc(address)
    while block is not None and not block.is_static and not block.is_global:
        function = block.function or function
        block = block.superblock
    if function is not None:
        return strip_parameters(function.print_name)
    symbol = re.match(r"(.*?)(?: \+ \d+)? in section ", gdb.execute("info symbol %d" % address, to_string=True))
    return strip_parameters(symbol.group(1)) if symbol else "an unknown function"


class Frame:
    """A frame as the narration shows it: LOCATION is where a caller made its
    call (none for the innermost frame), LINE the frame's own source line,
    the innermost's too, and STACK_POINTER its stack pointer, for the objects
    that live in it (never shown)."""

    def __init__(self, name, inlined, location, line=None, stack_pointer=None):
        self.name, self.inlined, self.location = name, inlined, location
        self.line, self.stack_pointer = line, stack_pointer
        self.inside_throw = False

    def belongs_to_unwinder(self):
        return (bool(UNWINDER.match(self.name)) or self.name in ("__cxa_throw", "__gxx_personality_v0")
                or self.inside_throw)


class Stack:
    """The stack, innermost first, as far as main."""

    def __init__(self, source_dir):
        self.frames = []
        self.reaches_main = False
        self.top = None  # the stack pointer of main's caller
        frame = gdb.newest_frame()
        caller_of = None
        while frame is not None:
            # A frame whose code address is in the program's data is one gdb
            # made up (on ARM, inside the cleanup, __frame_dummy_init_array_entry):
            # it and those after it mean nothing. So is a frame that returns
            # where the one before it returns: on ARM, gdb finds
            # __cxa_end_cleanup calling itself without end below _Unwind_Resume.
            if frame.function() is None and not in_code(frame.pc()):
                return
            # Nor does a frame that gdb can put no name to at all (on ARM,
            # gdb 16 in the cleanup): there gdb has lost the stack.
            if frame.name() is None and frame.function() is None and self.frames:
                return
            if frame.type() != gdb.INLINE_FRAME:
                if frame.pc() == caller_of:
                    break
                caller_of = frame.pc()
            line = self.location(frame, source_dir)
            self.frames.append(Frame(plain_name(frame), frame.type() == gdb.INLINE_FRAME,
                                     line if self.frames else None, line, register("sp", frame)))
            if self.frames[-1].name == "main":
                self.reaches_main = True
                try:  # where main's own frame ends
                    self.top = register("sp", frame.older()) if frame.older() else None
                except gdb.error:
                    pass
                break
            try:
                frame = frame.older()
            except gdb.error:
                break
        # Whatever __cxa_throw has called belongs to the runtime or the
        # unwinder, named or not: in a Windows program libgcc's helpers have
        # no symbols, and gdb names one after the symbol before it (__udivdi3).
        names = [frame.name for frame in self.frames]
        if "__cxa_throw" in names:
            for frame in self.frames[:names.index("__cxa_throw")]:
                frame.inside_throw = True

    @staticmethod
    def location(frame, source_dir):
        # Where a caller made its call.
        return Stack.location_of(frame.find_sal(), source_dir)

    @staticmethod
    def location_of(where, source_dir):
        # Only the program's own sources are named.
        if where.symtab is None or not where.line:
            return None
        path = where.symtab.fullname()
        if source_dir:
            path = os.path.relpath(path, source_dir)
            if path.startswith(".."):
                return None
        return "%s:%d" % (path, where.line)

    def caller(self):
        """The first frame below the innermost that is neither inlined nor
        the standard library's (a Debug build leaves unique_ptr's code out of
        line)."""
        return next((frame for frame in self.frames[1:] if not frame.inlined and not frame.name.startswith("std::")),
                    None)

    def unwinders(self):
        return [frame for frame in self.frames if frame.belongs_to_unwinder()]

    def function_holding(self, address):
        """The function whose frame holds ADDRESS: a frame reaches from its
        stack pointer to its caller's (an inlined frame is its caller's)."""
        real = [frame for frame in self.frames if not frame.inlined]
        tops = [frame.stack_pointer for frame in real[1:]] + [self.top]
        return next((frame.name for frame, top in zip(real, tops)
                     if top is not None and frame.stack_pointer <= address < top), None)


# --- the program's terminal ---------------------------------------------------


class Terminal:
    """A pseudo-terminal for the program. On a terminal the C library writes
    each line as it ends, so every line can be shown where it happens."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        attributes = termios.tcgetattr(self.slave)
        attributes[1] &= ~termios.OPOST  # the program's bytes as they are, without CR LF
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        fcntl.fcntl(self.master, fcntl.F_SETFL, fcntl.fcntl(self.master, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.name = os.ttyname(self.slave)
        self.unfinished = b""

    def new_lines(self):
        """The lines the program has ended since the last call."""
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


class Pipe(Terminal):
    """A pipe for the program's output, where a terminal will not do: Wine's
    console redraws a terminal's text with escape sequences. The C runtime
    (msvcrt) buffers a pipe fully, so at each stop the program is made to
    flush its streams first; the CR that the text mode writes before each
    newline is taken off."""

    def __init__(self):  # pylint: disable=super-init-not-called
        self.master, self.slave = os.pipe()
        fcntl.fcntl(self.master, fcntl.F_SETFL, fcntl.fcntl(self.master, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.unfinished = b""
        self.flush = None  # the program's own fflush, once it runs

    def new_lines(self):
        if self.flush is not None and gdb.selected_thread() is not None:
            gdb.parse_and_eval("((int (*)(void *))%d)(0)" % self.flush)
        return [line[:-1] if line.endswith("\r") else line for line in super().new_lines()]

    def writer_closed(self):
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def close(self):
        os.close(self.master)
        self.writer_closed()


class WineDebugServer:
    """Wine's gdbserver.exe, running the program, in a Wine session of the
    run's own: a prefix in a new temporary directory, which borrows the
    build's drive C: and a copy of its registry, and a Wine server started for
    it alone, so that when the run ends, by success, failure or timeout,
    stopping that server ends every Wine process the run started. The server
    is started with LOOPBACK_ONLY preloaded, because gdbserver.exe binds its
    port on every interface and lets in whoever connects first, and Wine's
    server is what makes and accepts on that socket; gdbserver.exe starts only
    once the library is seen mapped into that server. Should gdb end without
    stopping Wine (SIGKILL, say), wine_reaper.sh, outside gdb, does it.
    Runs side by side cannot meet: each has its own prefix and server, and
    gdbserver.exe takes a free port (port 0)."""

    def __init__(self, words, timeout):
        self.loader, self.server, self.build_prefix, self.gdbserver, self.loopback_only = words
        self.timeout = timeout
        self.directory = tempfile.mkdtemp(prefix="watch-")
        self.prefix = os.path.join(self.directory, "prefix")
        self.sysroot = os.path.join(self.directory, "sysroot")
        # Without TMPDIR: Debian 13's Wine server (Wine 10) dies with "free():
        # invalid pointer" whenever it is set, whatever it names.
        self.environment = dict(os.environ, WINEPREFIX=self.prefix, WINEARCH="win32", WINEDEBUG="-all",
                                WINEDLLOVERRIDES="mscoree,mshtml=")
        self.environment.pop("TMPDIR", None)
        self.process = None
        self.messages = []
        self.timed_out = False
        self.refusals = os.path.join(self.directory, "refused")  # the library's notes
        self.refused = []
        self.reaper = self.start_reaper()
        self.watchdog = threading.Timer(timeout, self.time_out)
        self.watchdog.daemon = True
        self.stopping = threading.Lock()  # the watchdog's thread may stop Wine too

    def make_prefix(self):
        drive_c = os.path.join(self.build_prefix, "drive_c")
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
            shutil.copy(os.path.join(self.build_prefix, name), self.prefix)
        os.symlink(drive_c, os.path.join(self.prefix, "dosdevices", "c:"))
        os.symlink("/", os.path.join(self.prefix, "dosdevices", "z:"))
        # gdb finds a DLL that Windows names C:\windows\... below its sysroot.
        os.makedirs(self.sysroot)
        os.symlink(drive_c, os.path.join(self.sysroot, "C:"))

    def start_reaper(self):
        """Starts wine_reaper.sh, whose standard input ends when gdb ends."""
        reading, self.reaper_input = os.pipe()  # neither end is inherited by gdb's other children
        environment = dict(self.environment)
        del environment["WINEPREFIX"]  # it is not a process of the session
        try:
            return subprocess.Popen(["bash", os.path.join(HERE, "wine_reaper.sh"), self.server, self.prefix,
                                     self.directory], stdin=reading, stdout=subprocess.DEVNULL,
                                    env=environment, start_new_session=True)
        finally:
            os.close(reading)

    def start(self, program, output):
        """Starts the program under gdbserver.exe, stopped before its first
        instruction, and returns the port gdbserver.exe listens on."""
        self.make_prefix()
        # The server goes into the background once it is ready for clients,
        # and ends as soon as its last client has gone (-p0).
        subprocess.run([self.server, "-p0"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       env=dict(self.environment, LD_PRELOAD=self.loopback_only, LOOPBACK_ONLY_LOG=self.refusals),
                       timeout=self.timeout)
        self.check_server()
        # The timeout counts from here, where the debug server starts (the
        # Wine server's start, before, has as long of its own). The loopback's
        # address, not its name: a minimal system may have no /etc/hosts, and
        # gdbserver.exe cannot resolve "localhost" there.
        self.watchdog.start()
        self.process = subprocess.Popen([self.loader, self.gdbserver, "--once", "127.0.0.1:0", program],
                                        env=self.environment, stdin=subprocess.DEVNULL, stdout=output,
                                        stderr=subprocess.PIPE)
        for line in self.process.stderr:  # until gdbserver.exe ends, or the watchdog ends it
            self.messages.append(line.decode("utf-8", "replace").rstrip())
            port = re.match(r"Listening on port (\d+)$", self.messages[-1])
            if port:
                threading.Thread(target=self.keep_messages, daemon=True).start()
                return int(port.group(1))
        raise gdb.GdbError("narrate-unwinding: gdbserver.exe did not start: " + self.said())

    def check_server(self):
        """Makes sure that the server of the run's prefix, the only process
        of it yet, has LOOPBACK_ONLY mapped, before any Windows program runs."""
        library = os.path.realpath(self.loopback_only)
        servers = self.processes_left()
        for process in servers:
            try:
                with open("/proc/%d/maps" % process, encoding="utf-8", errors="replace") as maps:
                    if any(line.rstrip("\n").endswith(" " + library) for line in maps):
                        continue
            except OSError:
                pass
            raise gdb.GdbError("narrate-unwinding: the Wine server %s runs without %s, the library that keeps "
                               "the debug server's port to the loopback and to this user (is it built for the "
                               "server's word size?), so the debug server is not started" % (self.server, library))
        if not servers:
            raise gdb.GdbError("narrate-unwinding: the Wine server %s did not start" % self.server)

    def keep_messages(self):
        for line in self.process.stderr:
            self.messages.append(line.decode("utf-8", "replace").rstrip())

    def said(self):
        return "; ".join(self.messages) or "nothing"

    def time_out(self):
        self.timed_out = True
        self.stop_wine()

    def stop_wine(self):
        """Ends the run's Wine server and with it every Wine process of the
        prefix. A process that was starting when the server went may start
        another server, so this goes on until none is left."""
        with self.stopping:
            for _ in range(20):
                for option in ("-k", "-w"):
                    try:
                        subprocess.run([self.server, option], env=self.environment, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                    except subprocess.TimeoutExpired:
                        pass
                left = self.processes_left()
                if not left:
                    return
                for process in left:
                    try:
                        os.kill(process, signal.SIGKILL)
                    except OSError:
                        pass
                time.sleep(0.1)

    def processes_left(self):
        wanted = b"WINEPREFIX=" + os.fsencode(self.prefix)
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/environ" % entry, "rb") as environment:
                    if wanted in environment.read().split(b"\0"):
                        found.append(int(entry))
            except (OSError, ValueError):
                pass
        return found

    def stop(self):
        self.watchdog.cancel()
        self.stop_wine()
        if self.process is not None:
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process.stderr.close()
        try:
            with open(self.refusals, encoding="utf-8", errors="replace") as notes:
                self.refused = [line.rstrip("\n") for line in notes]
        except OSError:
            pass
        self.remove_files()
        if self.processes_left() or os.path.exists(self.directory):
            self.stop_wine()  # one was still starting
            self.remove_files()
        os.close(self.reaper_input)  # nothing is left for the reaper to do
        self.reaper.wait()

    def remove_files(self):
        # Debian 12's Wine keeps the server's socket in a directory of /tmp
        # (Wine is given no TMPDIR) that the prefix names, and leaves it behind.
        try:
            with open(os.path.join(self.prefix, "wineserver"), encoding="utf-8") as named:
                name = named.read().strip()
            if re.fullmatch(r"wine-\w+", name):
                shutil.rmtree(os.path.join("/tmp", name), ignore_errors=True)
        except OSError:
            pass
        shutil.rmtree(self.directory, ignore_errors=True)


def only_loopback(addresses):
    """Whether gdb may connect to a debug server whose port has sockets
    listening on ADDRESSES: only if there is one, and all are on the loopback
    (one on every interface beside one on the loopback is one too many)."""
    return bool(addresses) and all(ipaddress.ip_address(address).is_loopback for address in addresses)


def listening_addresses(port):
    """The addresses that sockets listening on PORT are bound to, as the
    kernel lists them (what ss shows)."""
    found = []
    for table, size in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            with open(table, encoding="ascii") as rows:
                next(rows)
                for row in rows:
                    local, state = row.split()[1], row.split()[3]
                    address, _, local_port = local.partition(":")
                    if state == "0A" and int(local_port, 16) == port and len(address) == size:
                        found.append(kernel_address(address))
        except OSError:
            pass
    return found


def kernel_address(hexadecimal):
    # The kernel writes each 32-bit word of the address in the machine's own byte order.
    words = [bytes.fromhex(hexadecimal[index:index + 8]) for index in range(0, len(hexadecimal), 8)]
    raw = b"".join(word[::-1] if sys.byteorder == "little" else word for word in words)
    return str(ipaddress.ip_address(raw))


# --- breakpoints and the stops -------------------------------------------------


class StopBreakpoint(gdb.Breakpoint):
    """A silent breakpoint whose hits the narration tells with HANDLER;
    COUNTS, if given, says whether this hit is one to tell."""

    def __init__(self, location, handler, counts=None):
        super().__init__(location, internal=True)
        self.silent = True
        self.handler, self.counts = handler, counts

    def stop(self):
        return self.counts is None or self.counts()


class ReturnBreakpoint(gdb.Breakpoint):
    """Stops once, where the newest frame returns to. (A FinishBreakpoint
    would check the caller's frame, which an inlined caller can fail.)"""

    def __init__(self, handler):
        super().__init__("*%d" % gdb.newest_frame().older().pc(), internal=True, temporary=True)
        self.silent = True
        self.handler = handler


def employee_constructor(functions):
    """Employee's constructor, named, as its destructor, for the object alone
    or for the complete object, and after its std::string parameter."""
    names = sorted(name for name in functions if re.match(r"_ZN8EmployeeC[12]E", name))
    return next((name for name in names if name.startswith("_ZN8EmployeeC2E")), names[0] if names else "Employee()")


def employee_destructor(functions):
    """Employee's destructor has two linker names, for the object alone and
    for the complete object; the compilers make them one function."""
    return "_ZN8EmployeeD2Ev" if "_ZN8EmployeeD2Ev" in functions else "_ZN8EmployeeD1Ev"


# The narration's stops, each at a function's first instruction, where its
# arguments are still where the ABI puts them: the function (its linker name,
# or how to find it from the processor and the program's functions), the
# Narrator's method that tells it, the processor's method that says whether
# a hit counts (None: every hit does), and whether the program may lack the
# function (where nothing calls it). A stop whose address is known only while
# the program runs is made by an earlier stop's method, as the exception
# object's destructor is at the throw.
STOPS = (
    (lambda processor, functions: employee_constructor(functions), "constructor_entered", None, False),
    ("__cxa_allocate_exception", "allocated", None, False),
    ("__cxa_throw", "thrown", None, False),
    ("__gxx_personality_v0", "asked", None, False),
    (lambda processor, functions: processor.landing_pad_setter, "landing_pad_set", "sets_landing_pad", False),
    (lambda processor, functions: employee_destructor(functions), "destructor_entered", None, False),
    ("__cxa_begin_catch", "handler_started", None, False),
    ("__cxa_end_catch", "handler_ended", None, False),
    ("_Unwind_Resume", "resumed_unwinding", None, True),
)


# --- the page and the events log ------------------------------------------------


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
        if not stack.reaches_main:
            self.paragraph("(gdb loses its way in this stack: it cannot reach main, and the last frames it "
                           "shows may be wrong.)", indent=INDENT * 2)
        if any(frame.inlined for frame in stack.frames) and not self.inlined_explained:
            self.inlined_explained = True
            self.paragraph("(An inlined function's code was compiled into its caller's; gdb still shows "
                           "it as a frame of its own.)")


class EventsLog:
    """What happened, for the tests: one tab-separated line an event (the
    --events file; HACKING.md lists the events), or nothing without a file."""

    def __init__(self, path):
        self.file = open(path, "w", encoding="utf-8") if path else None

    def event(self, *fields):
        if self.file:
            self.file.write("\t".join(str(field) for field in fields) + "\n")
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


# --- the narration of each stop -------------------------------------------------


# The action chain's words (lsda.ExceptionTable.actions), told.
ACTION_WORDS = {"cleanup": "a cleanup", "catch anything": "a handler for any exception", "none": "none"}


class Narrator:
    """Tells each stop of STOPS: what it reads there (registers, the stack,
    the exception table), on the page and in the events log."""

    def __init__(self, processor, page, log, terminal, source_dir=None, under_wine=False, memory_map=None):
        self.processor, self.page, self.log, self.terminal = processor, page, log, terminal
        self.source_dir, self.under_wine = source_dir, under_wine
        self.memory_map = memory_map  # whether the kernel's map of the program's memory is its own
        self.employees = {}  # each constructed employee's name, by its address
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
        self.search_helpers = None
        self.destructor_stops = set()

    def paragraph(self, text, indent=INDENT):
        self.page.paragraph(text, indent)

    def show_lines(self, lines):
        for line in lines:
            self.page.program_line(line)
            self.log.event("printed", line)

    def show_output(self):
        self.show_lines(self.terminal.new_lines())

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
        self.log.event("employee", name, *storage)
        self.log.stack(stack)
        self.show_lines(lines)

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
        thrower = stack.caller()
        try:
            self.throw_return = gdb.newest_frame().older().pc()
        except (gdb.error, AttributeError):
            self.throw_return = None
        if hasattr(self.processor, "argument"):
            # __cxa_throw(void* object, std::type_info*, void (*destructor)(void*)); bit 0 only selects Thumb code.
            destructor = self.processor.argument(2) & ~1
            if destructor and destructor not in self.destructor_stops:
                self.destructor_stops.add(destructor)
                StopBreakpoint("*%d" % destructor, self.exception_destroyed)
        self.log.event("throw")
        self.log.stack(stack)
        if hasattr(self.processor, "argument"):
            # (The type_info's symbol: "typeinfo for ScenarioError".)
            object_type = re.sub(r"^typeinfo for ", "", symbol_at(self.processor.argument(1)))
            self.log.event("exception-object", object_type, *self.storage(self.processor.argument(0), stack))
        self.page.heading("The throw")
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

    def asked(self):
        phase, meaning = self.processor.question()
        function = function_at(self.processor.function_asked_about())
        stack = Stack(self.source_dir)
        self.log.event("personality", phase, function, meaning)
        if phase in self.phases_told:
            self.page.heading("The %s goes on" % phase)
        elif phase == "search":
            self.page.heading("Phase 1: the search")
            self.paragraph("The unwinder walks up the stack from the throw, frame by frame, looking for a "
                           "handler. For each frame it asks the frame's personality routine, here "
                           "__gxx_personality_v0, which reads the tables the compiler wrote for the "
                           "function: its try blocks, their handlers and the objects to destroy. Nothing is "
                           "destroyed yet. If no frame had a handler, the program would end now, with "
                           "std::terminate.")
        elif phase == "cleanup":
            self.page.heading("Phase 2: the cleanup")
            self.paragraph("A handler exists, so the unwinder walks up the stack again, from the throw, this "
                           "time to clean up each frame on the way to the handler.")
        else:
            self.page.heading("The personality routine")
        first_question = not self.phases_told
        self.phases_told.add(phase)
        self.paragraph("It asks about %s's frame (%s). The stack:" % (function, meaning))
        self.show_stack(stack)
        if first_question and hasattr(self.processor, "what_it_is_given"):
            self.paragraph(self.processor.what_it_is_given)
        helpers = sum(1 for frame in stack.frames if frame.belongs_to_unwinder() and frame.name not in ROLES)
        if phase == "search" and self.search_helpers is None:
            self.search_helpers = helpers
        elif phase == "cleanup" and self.search_helpers is not None and helpers > self.search_helpers:
            self.paragraph("One more helper than in the search: the unwinder makes this second walk in a function "
                           "of its own.")
            self.search_helpers = None
        if hasattr(self.processor, "exception_table") and function not in self.tables_told:
            self.tables_told.add(function)
            self.tell_table(function)
        ReturnBreakpoint(lambda: self.answered(function, stack))

    def tell_table(self, function):
        lsda_address, region_start = self.processor.exception_table()
        table = exception_table(lsda_address, region_start)
        # Every entry goes to the events log, for the check that reads the
        # same table from the program's file.
        for row in table.events():
            self.log.event(*row)
        entry = table.covering(self.throw_return - 1) if self.throw_return else None
        if entry is None:
            return
        where = Stack.location_of(gdb.find_pc_line(self.throw_return - 1), self.source_dir)
        self.table_landing_pad = entry.landing_pad
        landing_pad, _, actions = table.landing(entry)
        self.log.event("throw-entry", where or "an unknown line", landing_pad, actions)
        self.paragraph("The table it reads here is %s's language-specific data area, in %s, "
                       "with an entry for each range of calls that may throw. The entry that holds the throw's "
                       "call:" % (function, self.processor.table_section))
        part = code_part(entry.landing_pad) if entry.landing_pad else "none"
        self.page.say(INDENT * 2 + "call site     " + (where + ", " if where else "") + "the call to __cxa_throw")
        self.page.say(INDENT * 2 + "landing pad   " + part)
        self.page.say(INDENT * 2 + "actions       " + ", then ".join(ACTION_WORDS.get(word, word.replace(
            "catch typeinfo for ", "a handler for ")) for word in actions.split(", ")))
        if " [clone " in part:
            self.paragraph("%s is a part of %s that the compiler moved out of line, with code it expects to run "
                           "rarely." % (part, function))
        if entry.landing_pad:
            self.paragraph("A cleanup means objects to destroy there, which only the second walk does; the search "
                           "looks for the handler, whose type it reads from the table's list of types.")

    def answered(self, function, stack):
        code = register(self.processor.return_register) & 0xFFFFFFFF
        word, name = ANSWERS.get(code, ("other", "reason code %d" % code))
        self.log.event("answer", word)
        if word == "handler-found":
            names = [frame.name for frame in stack.frames]
            above = [frame.name for frame in stack.frames[names.index(function) + 1:] if not frame.inlined] \
                if function in names else []
            self.paragraph("The answer: %s. %s's frame has the handler, so the search ends there%s."
                           % (name, function, ": %s's frame is never asked" % " and ".join(above) if above else ""))
        elif word == "install-context":
            self.paragraph("The answer: %s. The unwinder puts back %s's registers, all but two that the "
                           "personality routine has set for the landing pad (to the exception, and to the number "
                           "of the handler that the search chose), and jumps to the landing pad. Its own frames, "
                           "and __cxa_throw's, are gone from the stack." % (name, function))
        elif word == "continue-unwind":
            self.paragraph("The answer: %s. Nothing to do in this frame: on to the next one." % name)
        else:
            self.paragraph("The answer: %s." % name)

    def landing_pad_set(self):
        address = self.processor.landing_pad()
        self.landing_pad_function = function_at(address)
        self.log.event("landing-pad", self.landing_pad_function, symbol_at(address))
        if address not in self.landing_pad_stops:
            self.landing_pad_stops.add(address)
            StopBreakpoint("*%d" % address, self.landing_pad_reached)
        what = "the landing pad that the table gave" if address == self.table_landing_pad else "a landing pad"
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
        self.log.event("handler")
        self.page.heading("The handler")
        after = {0: "before any destructor", 1: "after one destructor", 2: "after both destructors"}.get(
            self.destructors, "after %d destructors" % self.destructors)
        self.paragraph("__cxa_begin_catch: the handler starts, %s. The stack:" % after)
        self.show_stack(stack)
        self.paragraph("The handler prints:")

    def handler_ended(self):
        self.log.event("handler-end")
        self.paragraph("The handler ends, and __cxa_end_catch destroys the exception object.")
        # (libstdc++ reaches the destructor through tail calls, so its stack
        # need not show __cxa_end_catch: its return tells when it is done.)
        ReturnBreakpoint(lambda: self.log.event("handler-end-returned"))

    def exception_destroyed(self):
        stack = Stack(self.source_dir)
        self.log.event("exception-destroyed")
        self.log.stack(stack)
        self.paragraph("Its destructor runs, and then its storage is freed. The program goes on after the try block:")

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
        self.paragraph("Watching the demo's exception on %s." % self.processor.description, indent="")
        if self.under_wine:
            self.paragraph("It runs under Wine, debugged through Wine's gdbserver.exe. Its lines end in CR LF, as "
                           "Windows' text mode writes them, and are shown without the CR.", indent="")
        self.paragraph("gdb stops the program at each step below. The program's own lines are shown as it "
                       "prints them, after a bar.", indent="")

    def conclude(self):
        self.log.event("exit", self.exit_status)
        self.page.heading("The end")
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


# --- the session: starting the program, and the loop of its stops ---------------


class Session:
    """One run of the program under gdb: natively, under qemu-user or under
    Wine; gdb's own output sent nowhere while the narration is written to
    standard output; the breakpoints of STOPS; and the loop that hands each
    stop to the narrator until the program exits."""

    def __init__(self, processor, source_dir=None, events=None, launcher=None, wine=None, timeout=None):
        self.processor, self.source_dir, self.launcher = processor, source_dir, launcher
        self.wine = shlex.split(wine) if wine else None
        self.timeout = float(timeout) if timeout else 120.0
        self.events = events
        self.wine_server = None
        self.terminal = None
        self.narrator = None
        self.emulator = None  # qemu-user's process and its socket's directory
        self.stop_events = []
        self.exit_status = None

    def breakpoints(self):
        functions = program_functions()
        for function, method, counts, optional in STOPS:
            name = function(self.processor, functions) if callable(function) else function
            if name in functions:
                StopBreakpoint("*%d" % functions[name], getattr(self.narrator, method),
                               getattr(self.processor, counts) if counts else None)
            elif not optional:
                raise gdb.GdbError("narrate-unwinding: the program has no function %s" % name)

    def start(self):
        """Runs the program as far as main, where every shared library is loaded."""
        main = gdb.Breakpoint("main", internal=True, temporary=True)
        main.silent = True
        if self.launcher:
            return self.start_under_qemu()
        if self.wine:
            return self.start_under_wine()
        gdb.execute("set startup-with-shell off")
        gdb.execute("set disable-randomization off")  # nothing shown depends on addresses
        gdb.execute("set inferior-tty " + self.terminal.name)
        gdb.execute("run")
        return None

    def start_under_qemu(self):
        launcher = shlex.split(self.launcher)
        sysroot = launcher[launcher.index("-L") + 1] if "-L" in launcher[:-1] else None
        # A socket in a directory of its own, so that runs side by side cannot meet.
        directory = tempfile.mkdtemp(prefix="watch-")
        socket = os.path.join(directory, "gdb.socket")
        terminal = self.terminal.slave
        emulator = subprocess.Popen(launcher + ["-g", socket, gdb.current_progspace().filename],
                                    stdin=terminal, stdout=terminal, stderr=terminal)
        deadline = time.monotonic() + 60
        while not os.path.exists(socket):
            if emulator.poll() is not None or time.monotonic() > deadline:
                emulator.kill()
                emulator.wait()
                shutil.rmtree(directory, ignore_errors=True)
                raise gdb.GdbError("narrate-unwinding: %s did not start its gdb stub" % launcher[0])
            time.sleep(0.02)
        if sysroot:
            gdb.execute("set sysroot " + sysroot)
        # The socket's file is there once qemu has bound it, a moment before it
        # listens, so that gdb's first connection may be refused.
        while True:
            try:
                gdb.execute("target remote " + socket)
                break
            except gdb.error:
                if emulator.poll() is not None or time.monotonic() > deadline:
                    emulator.kill()
                    emulator.wait()
                    shutil.rmtree(directory, ignore_errors=True)
                    raise
                time.sleep(0.02)
        move_whole_program()
        gdb.execute("continue")
        return emulator, directory

    def start_under_wine(self):
        self.wine_server = WineDebugServer(self.wine, self.timeout)
        port = self.wine_server.start(gdb.current_progspace().filename, self.terminal.slave)
        self.terminal.writer_closed()  # the program holds it now, so its end is the pipe's
        addresses = listening_addresses(port)
        self.narrator.log.event("debug-server", " ".join(addresses) or "none")
        if not only_loopback(addresses):
            raise gdb.GdbError("narrate-unwinding: gdbserver.exe listens on %s, not on the loopback alone; "
                               "gdb does not connect" % (", ".join(addresses) or "no address the kernel lists"))
        gdb.execute("set sysroot " + self.wine_server.sysroot)
        gdb.execute("target remote 127.0.0.1:%d" % port)
        gdb.execute("continue")
        self.terminal.flush = program_functions("S").get("fflush")
        return None

    def on_stop(self, event):
        self.stop_events.append(event)

    def on_exit(self, event):
        self.exit_status = getattr(event, "exit_code", "unknown")

    def handle(self, stop):
        if isinstance(stop, gdb.SignalEvent):
            self.narrator.show_output()
            raise gdb.GdbError("narrate-unwinding: the program stopped with " + stop.stop_signal)
        if not isinstance(stop, gdb.BreakpointEvent):
            return
        handlers = [breakpoint.handler for breakpoint in stop.breakpoints if hasattr(breakpoint, "handler")]
        # Those two show their lines themselves.
        if not {self.narrator.destructor_returned, self.narrator.constructor_returned} & set(handlers):
            self.narrator.show_output()
        for handler in handlers:
            handler()

    def narrate(self):
        """Runs the program to its end, narrating each stop."""
        narrator = self.narrator
        self.start_and_break()
        narrator.introduce()
        narrator.show_output()
        while self.exit_status is None:
            gdb.execute("continue")
            stops, self.stop_events = self.stop_events, []
            for stop in stops:
                self.handle(stop)
        narrator.show_output()
        if self.terminal.unfinished:  # a last line without its newline
            narrator.show_lines([self.terminal.unfinished.decode("utf-8", "replace")])
        narrator.exit_status = self.exit_status
        narrator.conclude()

    def start_and_break(self):
        self.emulator = self.start()
        if self.exit_status is not None:
            raise gdb.GdbError("narrate-unwinding: the program ended before main")
        self.stop_events.clear()
        self.breakpoints()

    def run(self):
        for setting in ("pagination off", "confirm off", "width 0", "height 0", "style enabled off"):
            gdb.execute("set " + setting)
        # While it runs gdb's own messages go nowhere: the narration is all
        # that standard output shows.
        gdb.flush()
        output = os.fdopen(os.dup(1), "w", encoding="utf-8")
        gdbs_output = os.dup(1)
        nowhere = os.open(os.devnull, os.O_WRONLY)
        os.dup2(nowhere, 1)
        os.close(nowhere)
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(self.on_exit)
        self.terminal = Pipe() if self.wine else Terminal()
        log = EventsLog(self.events)
        # Under qemu-user and Wine the kernel's map of the program's memory
        # is not the program's own.
        self.narrator = Narrator(self.processor, Page(output), log, self.terminal, self.source_dir,
                                 under_wine=bool(self.wine), memory_map=not self.wine and not self.launcher)
        try:
            self.narrate()
        except (gdb.error, gdb.GdbError):
            if self.wine_server and self.wine_server.timed_out:
                raise gdb.GdbError("narrate-unwinding: the run did not end within %g s, so every Wine process it "
                                   "started was ended (gdbserver.exe said: %s)"
                                   % (self.timeout, self.wine_server.said())) from None
            raise
        finally:
            gdb.flush()
            os.dup2(gdbs_output, 1)
            os.close(gdbs_output)
            output.close()
            gdb.events.stop.disconnect(self.on_stop)
            gdb.events.exited.disconnect(self.on_exit)
            if self.launcher is None:
                gdb.execute("set inferior-tty")
            if self.emulator:
                process, directory = self.emulator
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                shutil.rmtree(directory, ignore_errors=True)
            if self.wine_server:
                self.wine_server.stop()
                for refusal in self.wine_server.refused:
                    gdb.write("narrate-unwinding: the debug server let in no one but this user's gdb; it %s\n"
                              % refusal, gdb.STDERR)
            self.terminal.close()
            log.close()


class NarrateUnwinding(gdb.Command):
    """Runs the demo and narrates its exception, step by step.
Usage: narrate-unwinding [--source-dir DIR] [--events FILE] [--launcher 'qemu-NAME -L ROOT']
                         [--wine 'LOADER SERVER PREFIX GDBSERVER LOOPBACK_ONLY'] [--timeout SECONDS]
                         [--finished FD]"""

    OPTIONS = ("source-dir", "events", "launcher", "wine", "timeout", "finished")

    def __init__(self):
        super().__init__("narrate-unwinding", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        words = gdb.string_to_argv(argument)
        options = {}
        while words:
            word = words.pop(0)
            if word[2:] not in self.OPTIONS or not word.startswith("--") or not words:
                raise gdb.GdbError("usage: narrate-unwinding [--source-dir DIR] [--events FILE] "
                                   "[--launcher 'qemu-NAME -L ROOT'] "
                                   "[--wine 'LOADER SERVER PREFIX GDBSERVER LOOPBACK_ONLY'] [--timeout SECONDS] "
                                   "[--finished FD]")
            options[word[2:].replace("-", "_")] = words.pop(0)
        finished = options.pop("finished", None)
        if finished is not None:
            os.set_inheritable(int(finished), False)  # the program's and Wine's are not to hold it
        processor = processor_for(gdb.selected_inferior().architecture().name())
        try:
            Session(processor, **options).run()
        except KeyboardInterrupt:  # gdb's quit: SIGINT, or SIGTERM or SIGHUP while a command ran
            raise gdb.GdbError("narrate-unwinding: the narration was interrupted") from None
        if finished is not None:
            os.write(int(finished), b"finished\n")


NarrateUnwinding()
