"""The running program as gdb shows it: its registers, its memory (as the
exception-table decoder, watch/lsda.py, reads it), and the names of its
functions and symbols."""

import os
import re

import gdb

import lsda
from narration import coff


def register(name, frame=None):
    """The register NAME of FRAME (by default the newest), unsigned."""
    return int((frame or gdb.newest_frame()).read_register(name)) & 0xFFFFFFFFFFFFFFFF


def read_u32(address):
    """The unsigned 32-bit little-endian number at ADDRESS (a pointer only on a
    32-bit processor: Memory.pointer_at reads one of the program's own size)."""
    return int.from_bytes(bytes(gdb.selected_inferior().read_memory(address, 4)), "little")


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


def exception_table(address, region_start):
    """The LSDA at ADDRESS, for the code that begins at REGION_START, read
    from the running program's memory (watch/exception_tables.py decodes it
    with the same code from the program's file)."""
    try:
        return lsda.ExceptionTable(Memory(), address, region_start)
    except ValueError as error:
        raise gdb.GdbError("narrate-unwinding: %s" % error) from error


def symbol_at(address):
    """The linker's symbol at ADDRESS, demangled, as "NAME" or "NAME + OFFSET"."""
    symbol = re.match(r"(.*?) in section ", gdb.execute("info symbol %d" % address, to_string=True))
    return coff.name_in_pe(address, symbol.group(1)) if symbol else "an unknown place"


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


def strip_parameters(name):
    """demonstrateUnwinding() [clone .cold] -> demonstrateUnwinding;
    X::operator()(Employee*) const -> X::operator(); main[cold] (gdb's name
    for the cold part of a function whose name is not mangled) -> main."""
    name = re.sub(r" \[clone [^]]*\]|\[cold\]$", "", name).strip()
    name = re.sub(r"(\s*\b(const|volatile|noexcept)|\s*&&?)+$", "", name)
    if not name.endswith(")"):
        return name
    depth = 0
    for index in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[index], 0)
        if depth == 0:
            return name[:index]
    return name


# Code that the program's symbol table does not name, or names only by the
# symbol before it, with the name the narration gives it: its first
# address, and its name (set_name_of_code).
NAMED_CODE = {}


def set_name_of_code(address, name):
    """Names the code from ADDRESS on (up to the next symbol) NAME."""
    NAMED_CODE[address] = name


def symbol_start(address):
    """Where the symbol that gdb names ADDRESS after begins."""
    offset = re.match(r".*? \+ (\d+) in section ", gdb.execute("info symbol %d" % address, to_string=True))
    return address - int(offset.group(1)) if offset else address


def plain_name(frame):
    name = frame.name()
    if name is None:
        return "??"
    if frame.function() is None:  # no debug information: the linker's symbol
        for start, named in NAMED_CODE.items():
            if start <= frame.pc() and symbol_start(frame.pc()) == symbol_start(start):
                return named
        if coff.has_cold_parts():
            # (The address of the call, for a caller's frame: its return
            # address may be past the end of a cold part.)
            pc = frame.pc() - (0 if frame == gdb.newest_frame() else 1)
            name = re.sub(r" \+ \d+$", "", symbol_at(pc)) if symbol_at(pc) != "an unknown place" else name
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
    symbol = re.match(r"(.*?) in section ", gdb.execute("info symbol %d" % address, to_string=True))
    return strip_parameters(re.sub(r" \+ \d+$", "", coff.name_in_pe(address, symbol.group(1)))) if symbol \
        else "an unknown function"
