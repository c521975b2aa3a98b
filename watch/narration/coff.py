"""The cold parts of a Windows program's functions, which gdb cannot name.

g++ moves the code of a function that it expects to run rarely out of line,
into a section .text.unlikely.NAME (NAME the function's linker name). In an
ELF program the linker keeps a symbol for that part, "NAME.cold", and gdb
names it "FUNCTION [clone .cold]". In a PE program, as MinGW's linker writes
it, the part has no symbol of its own: only the symbol table's entry for its
section, named ".text.unlikely.NAME", which gdb skips, so that gdb names the
code after whatever symbol comes before it (in the 32-bit Windows program,
the terminate handler's catch is named after _GLOBAL__sub_I_main). This
module reads those section entries from the program's file, and names the
address as gdb would name it in an ELF program."""

import re
import struct

import gdb

COLD = ".text.unlikely."


def _read_cold_parts(path):
    """The file addresses of the cold parts in the PE file at PATH, each with
    its function's linker name, sorted, and main's file address (None in a
    file that has none); none at all if the file is no PE program."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:2] != b"MZ":
        return [], None
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        return [], None
    sections_count, _, symbols_at, symbols_count, optional_size = struct.unpack_from("<HIIIH", data, header + 6)
    optional = header + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    # ImageBase: a 4-byte word in PE32, 8 bytes (at another offset) in PE32+.
    image_base = struct.unpack_from("<I", data, optional + 28)[0] if magic == 0x10B else \
        struct.unpack_from("<Q", data, optional + 24)[0]
    section_table = optional + optional_size
    section_addresses = [struct.unpack_from("<I", data, section_table + 40 * index + 12)[0]
                         for index in range(sections_count)]
    strings = symbols_at + 18 * symbols_count
    parts = []
    main = None
    index = 0
    while index < symbols_count:
        entry = symbols_at + 18 * index
        raw_name = data[entry:entry + 8]
        value, section, _, _, aux_count = struct.unpack_from("<IhHBB", data, entry + 8)
        if raw_name[:4] == b"\0\0\0\0":
            start = strings + struct.unpack_from("<I", raw_name, 4)[0]
            name = data[start:data.index(b"\0", start)]
        else:
            name = raw_name.rstrip(b"\0")
        text = name.decode("ascii", "replace")
        if 0 < section <= sections_count:
            address = image_base + section_addresses[section - 1] + value
            if text.startswith(COLD):
                parts.append((address, text[len(COLD):]))
            elif text in ("main", "_main"):  # (32-bit Windows' C names begin with an underscore)
                main = address
        index += 1 + aux_count
    return sorted(parts), main


_cache = {}


def _cold_parts():
    """The running program's cold parts, at the addresses where it runs (its
    main, read from the file, against gdb's main, says how far it was moved)."""
    path = gdb.current_progspace().filename
    if path not in _cache:
        try:
            parts, main = _read_cold_parts(path) if path else ([], None)
            moved = int(gdb.parse_and_eval("(long) &main")) - main if parts and main is not None else 0
            _cache[path] = [(start + moved, name) for start, name in parts]
        except (OSError, struct.error, ValueError, gdb.error):
            _cache[path] = []
    return _cache[path]


def has_cold_parts():
    """Whether the running program is a PE program whose cold parts gdb cannot name."""
    return bool(_cold_parts())


def _demangled(name):
    try:
        return gdb.execute("demangle -l c++ -- %s" % name, to_string=True).strip()
    except gdb.error:
        return name


def cold_part_name(address, symbol_address):
    """Where ADDRESS, which gdb names after the symbol at SYMBOL_ADDRESS, is in
    a cold part that begins after that symbol: that part's name, as
    "FUNCTION [clone .cold]", and where the part begins; else None."""
    found = None
    for start, name in _cold_parts():
        if start > address:
            break
        if start > symbol_address:
            found = start, name
    if found is None:
        return None
    start, name = found
    return "%s [clone .cold]" % _demangled(name), start


def name_in_pe(address, gdb_symbol):
    """GDB_SYMBOL, gdb's "NAME + OFFSET" (or "NAME") for ADDRESS, with the
    cold part's name in place of NAME where ADDRESS is in one."""
    match = re.match(r"(.*?)(?: \+ (\d+))?$", gdb_symbol)
    offset = int(match.group(2) or 0)
    part = cold_part_name(address, address - offset)
    if part is None:
        return gdb_symbol
    name, start = part
    return name + (" + %d" % (address - start) if address != start else "")
