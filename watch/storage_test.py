# Where the narration says an object lives (Narrator.storage), case by case,
# in resumed_unwinding stopped in Employee's constructor: its stack pointer
# is on the stack, in the constructor's frame; main's stack pointer, in
# main's frame (which gdb's backtrace, stopping at main, gives no end); a block that malloc gave, on
# the free store; main's own code, which the kernel maps from the program's
# file, neither, as no place but malloc's heap is the free store; and where
# the kernel's map of the memory is not the program's own (under qemu-user
# and Wine), the block is not known to be on the free store. Run natively,
# under gdb's Python, after narrate.py, which puts the narration on the path:
#
#     gdb -batch -nx -x watch/narrate.py -x watch/storage_test.py RESUMED_UNWINDING
#
# Prints each case that fails and ends gdb with status 1 if any did.
import os
import sys

import gdb

from narration.narrator import Narrator
from narration.stack import Stack

gdb.execute("set confirm off")
gdb.execute("break Employee::Employee", to_string=True)
gdb.execute("run", to_string=True)
stack = Stack(None)
block = int(gdb.parse_and_eval("((void *(*)(unsigned long)) malloc)(40)"))
main = next(frame for frame in stack.frames if frame.name == "main" and not frame.inlined)
# (the address, what it is, whether the memory map is the program's, where it lives)
CASES = [
    (int(gdb.parse_and_eval("$sp")), "the constructor's stack pointer", True, ("stack", "Employee::Employee")),
    (main.stack_pointer, "main's stack pointer", True, ("stack", "main")),
    (block, "a block from malloc", True, ("free-store",)),
    (int(gdb.parse_and_eval("(unsigned long) &main")), "main's code", True, ("not-on-the-stack",)),
    (block, "a block from malloc, with no memory map of the program's own", False, ("not-on-the-stack",)),
]

failed = []
for address, what, memory_map, expected in CASES:
    found = Narrator(None, None, None, None, memory_map=memory_map).storage(address, stack)
    if found != expected:
        failed.append("%s is said to be %r, not %r" % (what, found, expected))
gdb.execute("kill")
for failure in failed:
    print(failure, file=sys.stderr)
sys.stderr.flush()
os._exit(1 if failed else 0)
