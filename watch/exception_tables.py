# Reads a function's exception tables from the program's file, without
# running it, for the check that the narration (watch/narrate.py), which
# reads them from the running program, read them right. It finds the
# function's code through the symbol table (its parts too: g++'s
# NAME.cold), each part's language-specific data area through .eh_frame
# (x86-64, and 32-bit Windows), .ARM.exidx and .ARM.extab (32-bit ARM), or
# .pdata and .xdata (64-bit Windows), and decodes it with the narration's decoder, lsda.py, given the file's bytes
# and relocations in place of the running program's memory. It reads
# ELF programs, and PE32 ones, the 32-bit Windows programs that MinGW-w64
# builds with DWARF-2 unwinding, and PE32+ ones, its 64-bit programs, whose
# unwinding is Windows': their sections through the PE section
# table, their symbols through the COFF symbol table. It prints what the
# narration's events file holds, names as the linker has them (c++filt
# demangles them):
#
#     table PART
#     lsda LPSTART_ENCODING TTYPE_ENCODING CALL_SITE_ENCODING
#     call-site START LENGTH LANDING_PAD ACTION ACTIONS
#
# START and LENGTH count from the part's first byte; LANDING_PAD is
# "SYMBOL + OFFSET" or "none"; ACTIONS the action chain ("cleanup",
# "catch TYPEINFO_SYMBOL", "catch anything"), or "none" with no landing pad.
#
# usage: exception_tables.py PROGRAM FUNCTION   (FUNCTION: its linker name)
# It runs under any Python 3, gdb's own among them:
#     gdb -batch -nx -ex 'python import sys; sys.argv = ["", PROGRAM, FUNCTION]' -x exception_tables.py

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lsda  # noqa: E402  pylint: disable=wrong-import-position

SHT_NOBITS, SHT_SYMTAB, SHT_RELA, SHT_REL = 8, 2, 4, 9
STT_OBJECT, STT_FUNC = 1, 2
EM_ARM, EM_X86_64 = 40, 62


class Program:
    """What the tables are read through, in either format: the file's bytes,
    its sections as dictionaries (name, addr, offset, size, and whether its
    bytes are in the file), its symbols as (address, size, name), and the
    word size; lsda.py's byte source."""

    def __init__(self, path):
        with open(path, "rb") as file:
            self.data = file.read()
        self.sections, self.symbols, self.word = [], [], 4

    def string(self, offset):
        return self.data[offset:self.data.index(b"\0", offset)].decode()

    def section(self, name):
        return next((section for section in self.sections if section["name"] == name), None)

    def unsigned(self, address, size):
        return int.from_bytes(self.data[self.offset_of(address):self.offset_of(address) + size], "little")

    def offset_of(self, address):
        """Where in the file the byte at ADDRESS is."""
        for section in self.sections:
            if section["in_file"] and section["addr"] <= address < section["addr"] + section["size"]:
                return section["offset"] + address - section["addr"]
        raise SystemExit("no section holds address %#x" % address)

    def name_at(self, address):
        """SYMBOL + OFFSET for a place in the code, the symbol itself for data."""
        best = None
        for start, size, name in self.symbols:
            if start <= address < start + max(size, 1) and (best is None or start > best[0]):
                best = (start, name)
        if best is None:
            return "an unknown place"
        return best[1] if best[0] == address else "%s + %d" % (best[1], address - best[0])


class Elf(Program):
    def __init__(self, path):
        super().__init__(path)
        if self.data[:4] != b"\x7fELF" or self.data[5] != 1:
            raise SystemExit("%s: not a little-endian ELF file" % path)
        self.wide = self.data[4] == 2
        self.word = 8 if self.wide else 4
        if self.wide:
            (self.machine,) = struct.unpack_from("<H", self.data, 18)
            shoff, = struct.unpack_from("<Q", self.data, 40)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.data, 58)
        else:
            (self.machine,) = struct.unpack_from("<H", self.data, 18)
            shoff, = struct.unpack_from("<I", self.data, 32)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.data, 46)
        layout = "<IIQQQQIIQQ" if self.wide else "<IIIIIIIIII"
        self.sections = []
        for index in range(shnum):
            fields = struct.unpack_from(layout, self.data, shoff + index * shentsize)
            name, kind, _, address, offset, size, link, _, _, entry_size = fields
            self.sections.append({"name": name, "type": kind, "addr": address, "offset": offset, "size": size,
                                  "link": link, "entsize": entry_size,
                                  "in_file": kind != SHT_NOBITS and bool(address)})
        names = self.sections[shstrndx]
        for section in self.sections:
            section["name"] = self.string(names["offset"] + section["name"])
        self.symbols = self.read_symbols()
        self.relocated = self.read_relocations()

    def read_symbols(self):
        table = next(section for section in self.sections if section["type"] == SHT_SYMTAB)
        strings = self.sections[table["link"]]["offset"]
        symbols = []
        for at in range(table["offset"], table["offset"] + table["size"], table["entsize"]):
            if self.wide:
                name, info, _, _, value, size = struct.unpack_from("<IBBHQQ", self.data, at)
            else:
                name, value, size, info, _, _ = struct.unpack_from("<IIIBBH", self.data, at)
            if info & 0xF in (STT_OBJECT, STT_FUNC) and name:
                address = value & ~1 if self.machine == EM_ARM and info & 0xF == STT_FUNC else value
                symbols.append((address, size, self.string(strings + name)))
        return symbols

    def read_relocations(self):
        """What the dynamic loader writes into a word of a position-independent
        program: a relative relocation's value, or a symbol's address. (Packed
        RELR relocations, not read here, keep the value in the word itself,
        which pointer_at() reads when no relocation names the word.)"""
        relative = {EM_X86_64: 8, EM_ARM: 23}.get(self.machine)
        symbol_word = {EM_X86_64: (1, 6), EM_ARM: (2, 21)}.get(self.machine, ())
        values = {}
        for section in self.sections:
            if section["type"] not in (SHT_RELA, SHT_REL) or not section["addr"]:
                continue
            dynamic = self.sections[section["link"]]
            for at in range(section["offset"], section["offset"] + section["size"], section["entsize"]):
                if self.wide:
                    where, info = struct.unpack_from("<QQ", self.data, at)
                    kind, symbol = info & 0xFFFFFFFF, info >> 32
                    addend = struct.unpack_from("<q", self.data, at + 16)[0] if section["type"] == SHT_RELA else 0
                else:
                    where, info = struct.unpack_from("<II", self.data, at)
                    kind, symbol = info & 0xFF, info >> 8
                    addend = struct.unpack_from("<i", self.data, at + 8)[0] if section["type"] == SHT_RELA else 0
                if kind == relative:
                    if section["type"] == SHT_REL:
                        addend = self.unsigned(where, self.word)  # REL keeps the addend in the word itself
                    values[where] = addend
                elif kind in symbol_word:
                    at_symbol = dynamic["offset"] + symbol * dynamic["entsize"]
                    value = struct.unpack_from("<Q" if self.wide else "<I", self.data,
                                               at_symbol + (8 if self.wide else 4))[0]
                    values[where] = value + (addend if section["type"] == SHT_RELA else 0)
        return values

    def pointer_at(self, address):
        return self.relocated.get(address, self.unsigned(address, self.word))


class Pe(Program):
    """A PE32 program, as MinGW-w64's linker writes it: the sections come
    from the PE section table, with the long names (.eh_frame) in the COFF
    string table, and the symbols from the COFF symbol table, which GNU ld
    keeps unless the program is stripped. Addresses are those the program
    asks for (ImageBase on), as the symbols and the absolute pointers in its
    tables have them; a loader that moves the program moves them all alike."""

    IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_AMD64 = 0x14C, 0x8664
    C_EXT, C_STAT = 2, 3

    def __init__(self, path):
        super().__init__(path)
        if self.data[:2] != b"MZ":
            raise SystemExit("%s: neither an ELF nor a PE file" % path)
        (header,) = struct.unpack_from("<I", self.data, 0x3C)
        if self.data[header:header + 4] != b"PE\0\0":
            raise SystemExit("%s: not a PE file" % path)
        self.machine, count, _, symbols_at, symbol_count, optional_size, _ = struct.unpack_from(
            "<HHIIIHH", self.data, header + 4)
        optional = header + 24
        (magic,) = struct.unpack_from("<H", self.data, optional)
        if magic == 0x10B and self.machine == self.IMAGE_FILE_MACHINE_I386:
            (self.image_base,) = struct.unpack_from("<I", self.data, optional + 28)
        elif magic == 0x20B and self.machine == self.IMAGE_FILE_MACHINE_AMD64:
            (self.image_base,) = struct.unpack_from("<Q", self.data, optional + 24)
            self.word = 8
        else:
            raise SystemExit("%s: neither a 32-bit x86 nor an x86-64 PE file" % path)
        if not symbols_at:
            raise SystemExit("%s has no COFF symbol table (stripped?)" % path)
        self.strings = symbols_at + 18 * symbol_count
        for index in range(count):
            at = optional + optional_size + 40 * index
            name = self.data[at:at + 8].rstrip(b"\0").decode()
            virtual_size, address, raw_size, offset = struct.unpack_from("<IIII", self.data, at + 8)
            if name.startswith("/"):
                name = self.string(self.strings + int(name[1:]))
            self.sections.append({"name": name, "addr": self.image_base + address, "offset": offset,
                                  "size": min(virtual_size, raw_size), "in_file": raw_size > 0})
        self.symbols = self.read_symbols(symbols_at, symbol_count)

    def read_symbols(self, at, count):
        """The functions' and the data's symbols, each as big as the distance
        to the next one in its section (COFF gives no sizes), named as the
        C++ compiler named them: a 32-bit x86 COFF name has an underscore in
        front. Section symbols (.text, .rdata$NAME) and files are left out."""
        found = []
        self.code_sections = []  # the NAMEs of .text$NAME: g++'s section of each function, a static one's too
        index = 0
        while index < count:
            entry = at + 18 * index
            raw = self.data[entry:entry + 8]
            value, section, _, storage, aux = struct.unpack_from("<IhHBB", self.data, entry + 8)
            index += 1 + aux
            if storage not in (self.C_EXT, self.C_STAT) or section <= 0:
                continue
            if raw[:4] == b"\0\0\0\0":
                name = self.string(self.strings + struct.unpack_from("<I", raw, 4)[0])
            else:
                name = raw.rstrip(b"\0").decode()
            if name.startswith(".text$"):
                self.code_sections.append(name[len(".text$"):])
            if self.word == 8 and not name.startswith("."):  # x86-64 COFF names have no underscore
                found.append((self.sections[section - 1]["addr"] + value, section, name))
                continue
            if name.startswith(".") or not name.startswith("_"):
                continue
            found.append((self.sections[section - 1]["addr"] + value, section, name[1:]))
        symbols = []
        for section in {section for _, section, _ in found}:
            starts = sorted({address for address, in_section, _ in found if in_section == section})
            ends = dict(zip(starts, starts[1:]))
            end_of_section = self.sections[section - 1]["addr"] + self.sections[section - 1]["size"]
            symbols += [(address, ends.get(address, end_of_section) - address, name)
                        for address, in_section, name in found if in_section == section]
        return sorted(symbols)

    def pointer_at(self, address):
        return self.unsigned(address, self.word)


def eh_frame_parts(program, parts):
    """For each part's start, its LSDA, found through the FDE that covers it."""
    section = program.section(".eh_frame")
    found = {}
    cies = {}
    at, end = section["addr"], section["addr"] + section["size"]
    while at < end:
        cursor = lsda.Cursor(program, at)
        length = cursor.fixed(4, False)
        if length == 0:
            break
        if length == 0xFFFFFFFF:
            raise SystemExit("64-bit .eh_frame entries are not read here")
        body = cursor.address
        next_entry = body + length
        identifier = cursor.fixed(4, False)
        if identifier == 0:  # a CIE
            cursor.byte()  # version
            augmentation = ""
            while True:
                character = cursor.byte()
                if not character:
                    break
                augmentation += chr(character)
            cursor.uleb()  # code alignment
            cursor.sleb()  # data alignment
            cursor.uleb()  # return address register
            fde_encoding, lsda_encoding = 0, 0xFF
            if augmentation.startswith("z"):
                cursor.uleb()
                for letter in augmentation[1:]:
                    if letter == "R":
                        fde_encoding = cursor.byte()
                    elif letter == "L":
                        lsda_encoding = cursor.byte()
                    elif letter == "P":
                        cursor.pointer(cursor.byte() & 0x7F)  # the personality routine, not needed here
            cies[at] = (augmentation, fde_encoding, lsda_encoding)
        else:
            augmentation, fde_encoding, lsda_encoding = cies[body - identifier]
            start = cursor.pointer(fde_encoding)
            cursor.pointer(fde_encoding & 0x0F)  # the length of the code
            if augmentation.startswith("z"):
                cursor.uleb()
                if "L" in augmentation and start in parts:
                    table = cursor.pointer(lsda_encoding)
                    if table:
                        found[start] = table
        at = next_entry
    return found


def pdata_parts(pe, parts):
    """For each part's start, its LSDA, on 64-bit Windows: the part's entry
    in .pdata (its code's first and last address and its unwind information,
    each relative to the image's base) leads to the unwind information in
    .xdata, whose handler, __gxx_personality_seh0, follows the unwind codes
    (their count rounded up to an even one), and the LSDA follows that
    handler's address, as g++ writes it (.seh_handlerdata)."""
    section = pe.section(".pdata")
    found = {}
    for at in range(section["addr"], section["addr"] + section["size"], 12):
        start = pe.image_base + pe.unsigned(at, 4)
        if start not in parts:
            continue
        info = pe.image_base + pe.unsigned(at + 8, 4)
        flags, codes = pe.unsigned(info, 1) >> 3, pe.unsigned(info + 2, 1)
        if flags & 3:  # UNW_FLAG_EHANDLER, UNW_FLAG_UHANDLER: a language handler, with its data
            found[start] = info + 4 + 2 * (codes + (codes & 1)) + 4
    return found


def arm_parts(elf, parts):
    """For each part's start, its LSDA in .ARM.extab, found through .ARM.exidx."""
    section = elf.section(".ARM.exidx")
    found = {}

    def prel31(address):
        value = elf.unsigned(address, 4) & 0x7FFFFFFF
        return (address + (value - (1 << 31) if value & (1 << 30) else value)) & 0xFFFFFFFF

    for at in range(section["addr"], section["addr"] + section["size"], 8):
        start = prel31(at)
        second = elf.unsigned(at + 4, 4)
        if start not in parts or second == 1 or second & (1 << 31):
            continue  # cannot be unwound, or a compact entry, with no LSDA
        entry = prel31(at + 4)
        if elf.unsigned(entry, 4) & (1 << 31):
            continue  # a compact personality routine's entry
        words = elf.unsigned(entry + 4, 4) >> 24
        found[start] = entry + 8 + 4 * words
    return found


def describe(program, part, address):
    """The lines of the LSDA at ADDRESS, for the part of the code that starts at PART."""
    try:
        table = lsda.ExceptionTable(program, address, part)
    except ValueError as error:
        raise SystemExit("%s: %s" % (program.name_at(part), error)) from error
    return ["\t".join(row) for row in table.events()]


def read(path):
    with open(path, "rb") as file:
        magic = file.read(4)
    return Elf(path) if magic == b"\x7fELF" else Pe(path)


def main(path, function):
    program = read(path)
    parts = {start: name for start, _, name in program.symbols if name == function or name.startswith(function + ".")}
    if not parts:
        raise SystemExit("%s has no function %s" % (path, function))
    if program.machine == EM_ARM:
        tables = arm_parts(program, parts)
    elif program.word == 8 and program.section(".pdata"):
        tables = pdata_parts(program, parts)
    elif program.section(".eh_frame"):
        tables = eh_frame_parts(program, parts)
    else:
        raise SystemExit("%s has no tables read here" % path)
    for start in sorted(tables):
        print("\n".join(describe(program, start, tables[start])))


if __name__ == "__main__":
    main(*sys.argv[1:3])
