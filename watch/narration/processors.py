"""What differs between processors: where the personality routine finds its
arguments, how the unwinder says what it wants, and how the personality
routine sets the landing pad. Each processor the narration knows is a
Processor: the class states what the narration asks of one, and
processor_for() picks it by gdb's name for the architecture. A new processor
is a class beside these, added to processor_for(), and its processor added
to the condition in watch/CMakeLists.txt that registers the narration's
tests. A processor with another's ABI but a calling convention of its own
inherits that class, as X86 does X86_64's, and overrides argument() and
context()."""

import gdb

from narration.program import plain_name, read_u32, register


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


def called_by_personality():
    """Whether the function stopped at was called by the personality routine."""
    try:
        older = gdb.newest_frame().older()
    except gdb.error:
        return False
    return older is not None and plain_name(older) == "__gxx_personality_v0"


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


def processor_for(architecture):
    """The Processor for gdb's name of the program's ARCHITECTURE."""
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
