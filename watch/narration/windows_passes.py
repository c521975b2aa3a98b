"""The stops of Windows' own unwinding (processors.WindowsX86_64's
own_stops), on 64-bit Windows, where _Unwind_RaiseException raises a
Windows exception whose dispatcher walks the stack: Narrator (narrator.py)
tells them, and holds their state."""

from narration.processors import (EXCEPTION_COLLIDED_UNWIND, EXCEPTION_TARGET_UNWIND, EXCEPTION_UNWINDING, GCC_CODES,
                                  GCC_THROW)
from narration.program import code_part, function_at, symbol_at
from narration.stack import Stack


class WindowsPasses:
    """The Narrator's stops of Windows' dispatch and unwind passes."""

    def windows_raise(self):
        code = self.processor.raised_code()
        stack = Stack(self.source_dir)
        self.log.event("raise-exception", "%#x" % code)
        meaning = GCC_CODES.get(code, "a code that is not libgcc's")
        if code == GCC_THROW:
            self.page.heading("Windows takes the exception")
            self.paragraph("_Unwind_RaiseException does not walk the stack itself: it raises a Windows exception, "
                           "with RaiseException and the code %#x (%s), which carries the C++ exception object. "
                           "From here Windows' exception dispatcher, in ntdll, walks the stack, in two passes: "
                           "the dispatch pass, which is the Itanium ABI's search, and the unwind pass, its "
                           "cleanup. The stack:" % (code, meaning))
        else:
            self.page.heading("Windows is asked again")
            self.paragraph("RaiseException, with the code %#x (%s): the unwind pass cannot jump into a frame it is "
                           "unwinding through, so libgcc raises a Windows exception of its own there, whose "
                           "dispatch reaches the landing pad. The stack:" % (code, meaning))
        self.show_stack(stack)

    def windows_handler(self):
        code, flags = self.processor.exception_record()
        stack = Stack(self.source_dir)
        caller = next((frame.name for frame in stack.frames[1:] if not frame.inlined), "nothing")
        unwinding = bool(flags & EXCEPTION_UNWINDING)
        target = bool(flags & EXCEPTION_TARGET_UNWIND)
        self.log.event("windows-handler", "unwind" if unwinding else "dispatch", "%#x" % flags, caller)
        if not unwinding:
            self.page.heading("Windows' dispatch pass")
            self.paragraph("Windows' dispatcher has found a frame whose unwind table names a language handler, "
                           "__gxx_personality_seh0, and calls it from ntdll's %s, with the exception record's flags "
                           "%#x: no unwinding yet, only the question whether this frame takes the exception. "
                           "The stack:" % (caller, flags))
        else:
            self.page.heading("Windows' unwind pass")
            self.paragraph("RtlUnwindEx walks the stack again, and calls each frame's handler from ntdll's %s, "
                           "this time with the flags %#x: %s. The stack:" % (
                               caller, flags, ("unwinding, and this is the frame it unwinds to" if target else
                                               "unwinding, through this frame") + (
                                   "; and it crosses another unwinding still in progress (a collided unwind)"
                                   if flags & EXCEPTION_COLLIDED_UNWIND else "")))
        self.show_stack(stack)

    def windows_gcc_handler(self):
        code, flags = self.processor.exception_record()
        self.log.event("gcc-specific-handler", "%#x" % flags)
        if flags & EXCEPTION_TARGET_UNWIND:
            self.paragraph("It hands on to libgcc's _GCC_specific_handler, which asks no personality routine now: "
                           "this is the frame of the landing pad that RtlUnwindEx was given, and Windows is to go "
                           "on there once its frames are unwound.")
        elif code in GCC_CODES and code != GCC_THROW and not flags & EXCEPTION_UNWINDING:
            self.paragraph("It hands on to libgcc's _GCC_specific_handler, which knows its own code: this frame's "
                           "landing pad was found already, so it asks no personality routine, and unwinds to it "
                           "with RtlUnwindEx.")
        elif flags & EXCEPTION_UNWINDING:
            self.paragraph("It hands on to libgcc's _GCC_specific_handler, which asks the personality routine to "
                           "clean up this frame.")
        else:
            self.paragraph("It hands on to libgcc's _GCC_specific_handler, given the personality routine's "
                           "address, which turns Windows' question into the Itanium ABI's: the exception object "
                           "that the record carries, and an action.")

    def windows_unwind(self):
        target = self.processor.unwind_target()
        stack = Stack(self.source_dir)
        self.log.event("rtl-unwind", function_at(target), symbol_at(target))
        self.page.heading("Windows unwinds")
        self.unwinds += 1
        self.paragraph("RtlUnwindEx, called by %s, with %s: Windows' unwind pass, the Itanium ABI's cleanup, "
                       "%s. It unwinds every frame above the one it is given, and then goes on at that "
                       "address. The stack:" % (
                           stack.caller().name if stack.caller() else "the unwinder",
                           "begins" if self.unwinds == 1 else "goes on",
                           "the landing pad in %s" % code_part(target) if target in self.landing_pad_stops
                           else "the address %s" % symbol_at(target)))
        self.show_stack(stack)
