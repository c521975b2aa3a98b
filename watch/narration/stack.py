"""The stack as the narration shows it, innermost first, as far as main:
each frame's name, whether gdb made it up for inlined code, where its
caller made the call, and whether it belongs to the unwinder."""

import os

import gdb

from event_kinds import UNWINDER_NAMES
from narration.program import in_code, plain_name, register

# What the ABI names, and the functions on the ways to std::terminate, are
# shown by their roles (event_kinds.py declares them); the unwinder's other
# functions are helpers of its own, named differently by each unwinder.
UNWINDER = UNWINDER_NAMES

# Who calls the unwinder's entry points where an exception is thrown: the C++
# runtime's throw and rethrow (libstdc++'s through _Unwind_Resume_or_Rethrow).
CALLERS = {
    "_Unwind_RaiseException": ("__cxa_throw", "__cxa_rethrow", "_Unwind_Resume_or_Rethrow"),
    "_Unwind_Resume_or_Rethrow": ("__cxa_rethrow",),
}
# Windows' own exception handling, and the handlers it calls, on 64-bit Windows.
WINDOWS_UNWINDER = {"__cxxabiv1::__gxx_personality_imp", "__gxx_personality_seh0", "_GCC_specific_handler",
                    "RaiseException", "RtlUnwindEx", "call_seh_handler", "call_unwind_handler"}
# Where gdb cannot follow Windows' stack further: ntdll's frames that call
# the handlers (Wine's ntdll gives gdb no unwind table past them).
CUT_SHORT_AT = ("call_seh_handler", "call_unwind_handler")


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
                or self.name in WINDOWS_UNWINDER or self.inside_throw)


class Stack:
    """The stack, innermost first, as far as main."""

    def __init__(self, source_dir):
        self.frames = []
        self.reaches_main = False
        self.top = None  # the stack pointer of main's caller
        self.cut_short = False  # gdb cannot follow it past ntdll (CUT_SHORT_AT), on 64-bit Windows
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
                self.top = Stack.top_of_main(frame)
                break
            if self.frames[-1].name in CUT_SHORT_AT:
                self.cut_short = True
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
        # The unwinder's entry points are called by the C++ runtime alone.
        # Where gdb finds another caller, it has read registers that the
        # unwinder has already changed: on ARM, in the cleanup, the unwinder
        # moves the registers that its entry point saved on the stack, in
        # place, up to the frame it cleans up, and gdb takes that frame for
        # the caller. The frames gdb shows from there on are not the stack's.
        for entry, callers in CALLERS.items():
            if entry in names:
                after = [frame.name for frame in self.frames[names.index(entry) + 1:] if not frame.inlined]
                if after[:1] and after[0] not in callers:
                    self.reaches_main = False

    @staticmethod
    def top_of_main(main):
        """Where main's own frame ends: its caller's stack pointer. gdb's
        backtrace stops at main, so its caller is found only with the
        backtrace let past main for the moment."""
        setting = gdb.parameter("backtrace past-main")
        try:
            gdb.execute("set backtrace past-main on", to_string=True)
            caller = main.older()
            return register("sp", caller) if caller is not None else None
        except gdb.error:
            return None
        finally:
            gdb.execute("set backtrace past-main %s" % ("on" if setting else "off"), to_string=True)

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
