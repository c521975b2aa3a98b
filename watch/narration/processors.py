"""What differs between processors: where the personality routine finds its
arguments, how the unwinder says what it wants, and how the personality
routine sets the landing pad. Each processor the narration knows is a
Processor: the class states what the narration asks of one, and
processor_for() picks it by gdb's name for the architecture. A new processor
is a class beside these, added to processor_for(), and its processor added
to the condition in watch/CMakeLists.txt that registers the narration's
tests. A processor with another's ABI but a calling convention of its own
inherits that class, as X86 does X86_64's, and overrides argument() and
context(); one whose unwinding has steps of its own, as 64-bit Windows'
(WindowsX86_64), names them in own_stops, each told by a Narrator method."""

import re

import gdb

from narration.program import Memory, plain_name, read_u32, register


class Processor:
    """What the narration reads and says of one processor's ABI. Every
    member is used; the methods run at a function's first instruction, where
    its arguments are still where the ABI puts them, and read registers and
    memory only: sets_landing_pad() runs inside a breakpoint's stop(), where
    gdb cannot run the program."""

    #: The processor and its unwinding tables, as the narration's first line names them.
    description = None
    #: The function with which the personality routine sets the landing pad (a stop's linker name).
    landing_pad_setter = None
    #: The sentence that says how it does it.
    how_landing_pad_is_set = None
    #: The register in which a function's answer comes back.
    return_register = None
    #: What the personality routine is given, told at its first question.
    what_it_is_given = None
    #: Where the function's exception table, its LSDA, is in the program.
    table_section = None
    #: The Itanium ABI's personality routine, by the name the narration gives it.
    personality_routine = "__gxx_personality_v0"
    #: The stops this processor's unwinding has on top of the ABI's, with the
    #: linker names of their functions (Narrator's windows_* methods tell them).
    own_stops = ()

    #: The registers that take a function's first arguments, in order.
    argument_registers = ()

    #: The function with which the unwinder finds a frame's unwinding table,
    #: given the frame's code address first (where the search walks past
    #: main, it shows each frame it walks to), and what it is told.
    table_finder = None
    how_table_is_found = None
    #: What _Unwind_RaiseException returns with, when it returns at all (the
    #: search found no handler): each reason code's word and name, and what
    #: it says.
    search_ends = {}
    #: Why the search's walk past main ends where it does, where this
    #: processor's programs end it before the start-up code's first frame
    #: (told of the last function looked up); None where they do not.
    walk_end = None

    @classmethod
    def argument(cls, index):
        """The INDEXth argument (from 0) of the function stopped at, a word:
        here, from argument_registers (a processor that passes arguments on
        the stack overrides it)."""
        return register(cls.argument_registers[index])

    @classmethod
    def this_pointer(cls):
        """At a member function's first instruction, the object it is called
        for: here, its first argument."""
        return cls.argument(0)

    @classmethod
    def question(cls):
        """At __gxx_personality_v0: the phase ("search", "cleanup" or
        "other") and what the routine was given, told ("actions = 1: search")."""
        raise NotImplementedError

    @classmethod
    def function_asked_about(cls):
        """At __gxx_personality_v0: where the code of the function whose frame it is asked about begins."""
        raise NotImplementedError

    @classmethod
    def exception_table(cls):
        """At __gxx_personality_v0: the address of that function's LSDA, and where the code it describes begins."""
        raise NotImplementedError

    @classmethod
    def sets_landing_pad(cls):
        """At landing_pad_setter: whether this call sets the landing pad."""
        raise NotImplementedError

    @classmethod
    def landing_pad(cls):
        """At landing_pad_setter, when it sets it: the landing pad's address."""
        raise NotImplementedError

    @staticmethod
    def functions_found(functions):
        """Functions that the program calls but that its symbol table does
        not name where they are called (a DLL's, through the program's
        import table; a static function's), by the name the narration gives
        them, with their addresses, found from the running program. Read
        once the program has reached main."""
        return {}

    #: The sentences that tell a phase where this processor's unwinding does
    #: it otherwise than the Itanium ABI's unwinder: by the phase's name
    #: ("search", "cleanup"), the paragraph that opens it.
    phase_words = {}
    @staticmethod
    def after_install_context(stack):
        """What follows the personality routine's _URC_INSTALL_CONTEXT, asked
        on STACK, where the unwinder does not jump to the landing pad at
        once (None: it does)."""
        return None


# The Itanium ABI's personality routine, by the names the narration gives
# it: libstdc++'s, and the static one that its Windows entry point hands on.
PERSONALITY_ROUTINES = ("__gxx_personality_v0", "__cxxabiv1::__gxx_personality_imp")


def called_by_personality():
    """Whether the function stopped at was called by the personality routine."""
    try:
        older = gdb.newest_frame().older()
    except gdb.error:
        return False
    return older is not None and plain_name(older) in PERSONALITY_ROUTINES


class X86_64(Processor):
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
    table_finder = "_Unwind_Find_FDE"
    how_table_is_found = "The unwinder looks up the call-frame table of %s, below main."
    search_ends = {
        5: ("end-of-stack", "_URC_END_OF_STACK", "the search reached the end of the stack, and found no handler"),
        3: ("fatal-phase1-error", "_URC_FATAL_PHASE1_ERROR", "the search failed, and found no handler"),
    }
    #: The C type of an address that the unwinder's functions return.
    address_type = "unsigned long"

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
        return int(gdb.parse_and_eval("((%s (*)(void *))_Unwind_GetRegionStart)(%d)"
                                      % (cls.address_type, cls.context())))

    @classmethod
    def exception_table(cls):
        """The function's LSDA, and where the code it describes begins."""
        lsda = gdb.parse_and_eval("((%s (*)(void *))_Unwind_GetLanguageSpecificData)(%d)"
                                  % (cls.address_type, cls.context()))
        return int(lsda), cls.function_asked_about()

    @staticmethod
    def sets_landing_pad():
        return called_by_personality()

    @classmethod
    def landing_pad(cls):
        return cls.argument(1)  # _Unwind_SetIP(_Unwind_Context*, new_ip)


class Arm(Processor):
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
    # (The C library's: it finds the .ARM.exidx index of the program or of
    # the library that holds the address.)
    table_finder = "__gnu_Unwind_Find_exidx"
    how_table_is_found = "The unwinder looks up the entry of %s in its file's .ARM.exidx index, below main."
    # EHABI's unwinder answers _URC_FAILURE to any search that ends without a
    # handler: at the end of the stack too, where the index's entry for a
    # frame says that it cannot be unwound (EXIDX_CANTUNWIND, as the entry
    # that holds _start does).
    search_ends = {
        9: ("failure", "_URC_FAILURE", "the search found no handler (ARM EHABI's unwinder returns this for every "
                                       "search that ends without one, at the end of the stack too)"),
    }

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
        return read_u32(register("r1") + 72) & ~1

    @staticmethod
    def exception_table():
        # The control block's pr_cache.ehtp is the function's entry in
        # .ARM.extab: the personality routine's address; a word whose top byte
        # counts the further words of unwinding instructions, and those words;
        # then the LSDA. (_Unwind_GetLanguageSpecificData, too, would read the
        # control block through r12.)
        entry = read_u32(register("r1") + 76)
        return entry + 4 * (2 + (read_u32(entry + 4) >> 24)), Arm.function_asked_about()

    @staticmethod
    def sets_landing_pad():
        # _Unwind_VRS_Set(context, _UVRSC_CORE, 15, _UVRSD_UINT32, valuep)
        return register("r1") == 0 and register("r2") == 15 and called_by_personality()

    @staticmethod
    def landing_pad():
        # valuep, the fifth argument, is on the stack; bit 0 only selects Thumb code.
        return read_u32(read_u32(register("sp"))) & ~1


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
    # MinGW links its start-up code (crt2.o) first, and crtbegin.o after it
    # registers the program's .eh_frame with the unwinder from its own
    # __EH_FRAME_BEGIN__ on: the start-up code's entries, before that, are in
    # the file but never given to the unwinder.
    walk_end = ("The unwinder finds no call-frame table for %s: MinGW links its start-up code first, so that its "
                "tables come at the beginning of the program's .eh_frame section, before the part that the program "
                "registers with the unwinder (from __EH_FRAME_BEGIN__ on). For the unwinder the stack ends there.")

    @staticmethod
    def argument(index):
        # At a function's first instruction, [esp] is the return address and
        # the arguments follow it, four bytes each: INDEX counts those words,
        # and an argument of eight bytes takes two.
        return read_u32(register("esp") + 4 + 4 * index)

    @classmethod
    def context(cls):
        return cls.argument(5)  # after the version, the actions and the exception class's two words

    @staticmethod
    def this_pointer():
        return register("ecx")  # MinGW's g++ passes it so (thiscall)


# Windows' exception codes that libgcc raises (unwind-seh.c): "GCC" in
# ASCII, and a first byte that says what for.
GCC_THROW = 0x20474343
GCC_CODES = {0x20474343: "STATUS_GCC_THROW, a C++ throw",
             0x21474343: "STATUS_GCC_UNWIND, to reach a landing pad in a frame that the unwind pass cleans up",
             0x22474343: "STATUS_GCC_FORCED, a forced unwinding"}
# EXCEPTION_RECORD's ExceptionFlags that the dispatcher sets for a handler:
# the unwind pass, the frame it unwinds to, and an unwinding that crosses
# another still in progress.
EXCEPTION_UNWINDING, EXCEPTION_TARGET_UNWIND, EXCEPTION_COLLIDED_UNWIND = 0x2, 0x20, 0x40


class WindowsX86_64(X86_64):
    """The Itanium C++ ABI on 64-bit Windows, as MinGW-w64 builds it: libgcc's
    _Unwind_RaiseException hands the exception to Windows (RaiseException),
    whose dispatcher in ntdll walks the stack with the program's own unwind
    tables (.pdata and .xdata) and calls each frame's language handler,
    __gxx_personality_seh0, in two passes: the dispatch pass, and the unwind
    pass that RtlUnwindEx makes. The handler hands on to libgcc's
    _GCC_specific_handler, which asks libstdc++'s Itanium personality
    routine, a static function, __gxx_personality_imp, that
    __gxx_personality_seh0 passes it (the lea of its address is the entry
    point's first instruction but one). Arguments come in rcx, rdx, r8 and r9,
    the rest on the stack above 32 bytes that the caller keeps for the first
    four."""

    description = ("64-bit Windows, where Windows itself walks the stack, with the unwind tables of the program's "
                   ".pdata and .xdata sections, and calls libgcc and libstdc++'s personality routine for each frame")
    table_section = ("the program's .xdata section, right after the function's unwind information and the "
                     "address of its handler, __gxx_personality_seh0")
    argument_registers = ("rcx", "rdx", "r8", "r9")
    address_type = "unsigned long long"  # (Windows' long has 32 bits)
    personality_routine = "__cxxabiv1::__gxx_personality_imp"
    own_stops = (("RaiseException", "windows_raise"), ("__gxx_personality_seh0", "windows_handler"),
                 ("_GCC_specific_handler", "windows_gcc_handler"), ("RtlUnwindEx", "windows_unwind"))
    phase_words = {
        "search": ("Windows' dispatch pass is the search: the dispatcher walks up the stack from RaiseException, "
                   "frame by frame, and each frame's handler, through _GCC_specific_handler, asks the Itanium "
                   "personality routine, __gxx_personality_imp, with the search action: it reads the tables the "
                   "compiler wrote for the function, its try blocks, their handlers and the objects to destroy. "
                   "Nothing is destroyed yet."),
        "cleanup": ("The handler's frame is found, so _GCC_specific_handler asks the same routine again, at once, "
                    "about that frame, to clean up and land there: still inside the dispatch pass, before "
                    "Windows unwinds a single frame. Its answer gives the landing pad, which Windows' unwind "
                    "pass then goes to."),
    }
    @staticmethod
    def after_install_context(stack):
        if any(frame.name == "call_unwind_handler" for frame in stack.frames):
            return ("_GCC_specific_handler cannot jump there from inside Windows' unwind pass: it raises a Windows "
                    "exception of its own, which reaches it")
        return ("_GCC_specific_handler does not jump there itself: it calls Windows' RtlUnwindEx, with that frame "
                "and that landing pad, for the unwind pass")

    @classmethod
    def argument(cls, index):
        if index < len(cls.argument_registers):
            return register(cls.argument_registers[index])
        # At a function's first instruction, [rsp] is the return address, then
        # the 32 bytes kept for the four arguments in registers, then the rest.
        return Memory.unsigned(register("rsp") + 8 + 8 * index, 8)

    @staticmethod
    def functions_found(functions):
        found = {}
        # The DLLs' functions, as the import table holds their addresses: libgcc
        # calls them through it, not through the program's stubs.
        for name in ("RaiseException", "RtlUnwindEx"):
            try:
                found[name] = int(gdb.parse_and_eval("*(unsigned long long *) &'__imp_%s'" % name))
            except gdb.error:
                pass
        # The static Itanium personality routine, whose address
        # __gxx_personality_seh0 loads for _GCC_specific_handler, from its own code.
        entry = functions.get("__gxx_personality_seh0")
        if entry is not None:
            for line in gdb.execute("x/4i %d" % entry, to_string=True).splitlines():
                loaded = re.search(r"\blea\s.*# (0x[0-9a-f]+)", line)
                if loaded:
                    found["__cxxabiv1::__gxx_personality_imp"] = int(loaded.group(1), 16)
                    break
        return found

    @staticmethod
    def exception_record():
        """At __gxx_personality_seh0 or _GCC_specific_handler: the
        EXCEPTION_RECORD's code and flags, its first two 32-bit words."""
        record = register("rcx")
        return read_u32(record), read_u32(record + 4)

    @staticmethod
    def raised_code():
        """At RaiseException: the exception's code."""
        return register("rcx") & 0xFFFFFFFF

    @staticmethod
    def unwind_target():
        """At RtlUnwindEx(frame, target_ip, record, return_value, ...): where it unwinds to."""
        return register("rdx")

    @staticmethod
    def sets_landing_pad():
        return called_by_personality()


def processor_for(architecture, windows=False):
    """The Processor for gdb's name of the program's ARCHITECTURE (WINDOWS:
    a Windows program's)."""
    if architecture == "i386:x86-64" and windows:
        return WindowsX86_64
    if architecture == "i386:x86-64":
        return X86_64
    if architecture == "i386":
        return X86
    if architecture.startswith("arm"):
        return Arm
    raise gdb.GdbError("narrate-unwinding: there is no narration for %s yet (watch/narration/processors.py says "
                       "how to add one)" % architecture)


# The personality routine's answers, the same in both ABIs.
ANSWERS = {6: ("handler-found", "_URC_HANDLER_FOUND"), 7: ("install-context", "_URC_INSTALL_CONTEXT"),
           8: ("continue-unwind", "_URC_CONTINUE_UNWIND")}
