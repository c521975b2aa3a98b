"""The narration's breakpoints: one whose hits a stop tells, and one where
the newest frame returns to."""

import gdb

from narration.program import register


class StopBreakpoint(gdb.Breakpoint):
    """A silent breakpoint whose hits the narration tells with HANDLER;
    COUNTS, if given, says whether this hit is one to tell. (gdb's stop
    event lists every breakpoint at the place, those that did not count
    too: COUNTED says whether this one did, this time.)"""

    def __init__(self, location, handler, counts=None):
        super().__init__(location, internal=True)
        self.silent = True
        self.handler, self.counts = handler, counts

    def stop(self):
        self.counted = self.counts is None or self.counts()
        return self.counted


def real_frame(frame):
    """FRAME, or the frame of the function that FRAME's inlined code is in."""
    while frame is not None and frame.type() == gdb.INLINE_FRAME:
        frame = frame.older()
    return frame


class ReturnBreakpoint(gdb.Breakpoint):
    """Stops once, where the newest frame returns to, and only for that call:
    there the caller's frame is the newest again, with the stack pointer
    back at the caller's (or, where the function called takes its arguments
    off the stack as it returns, as 32-bit Windows' member functions do,
    above it, in the same frame). A call that never returns (a personality
    routine that calls std::terminate) leaves it behind, and a later call
    from the same place, deeper in the stack, must not stop it. (A
    FinishBreakpoint would check the caller's own frame, which an inlined
    caller can fail: its real frame is compared here.)"""

    def __init__(self, handler):
        caller = gdb.newest_frame().older()
        super().__init__("*%d" % caller.pc(), internal=True, temporary=True)
        self.silent = True
        self.handler = handler
        self.stack_pointer = register("sp", caller)
        self.caller = real_frame(caller)

    def stop(self):
        self.counted = register("sp") == self.stack_pointer or real_frame(gdb.newest_frame()) == self.caller
        return self.counted
