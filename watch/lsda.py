# Decodes a function's language-specific data area (LSDA), the exception
# table that the personality routine reads, as the Itanium C++ ABI's
# personality routine does (and, on ARM, after EHABI's personality data): a
# header; a call-site table, with for each range of calls that may throw its
# landing pad and its first action; an action table, chains of records that
# each hold a type filter and the offset of the next, both signed LEB128; and
# a type table, whose entries are counted backwards from its end.
#
# Both readers of the tables use it: the narration (narration/program.py),
# under gdb, with the running program's memory, and exception_tables.py, with
# the program's file. Each gives it a byte source, which has:
#     word                  the program's pointer size, in bytes
#     unsigned(ADDRESS, N)  the N bytes at ADDRESS, little-endian
#     pointer_at(ADDRESS)   the pointer stored at ADDRESS, as the loader left it
#     name_at(ADDRESS)      what is there, "SYMBOL" or "SYMBOL + OFFSET" (or
#                           "an unknown place")
# It runs under any Python 3, gdb's own among them, with nothing but that.

OMIT = 0xFF
INDIRECT = 0x80
# The low four bits of a pointer's encoding (DW_EH_PE_*) give its form: its
# size, negative when signed; None is the pointer's size.
FORMS = {0x0: None, 0x2: 2, 0x3: 4, 0x4: 8, 0xA: -2, 0xB: -4, 0xC: -8}


class Cursor:
    """The source's bytes, read forwards from ADDRESS."""

    def __init__(self, source, address):
        self.source, self.address = source, address

    def fixed(self, size, signed=False):
        value = self.source.unsigned(self.address, size)
        self.address += size
        if signed and value >= 1 << (8 * size - 1):
            value -= 1 << (8 * size)
        return value

    def byte(self):
        return self.fixed(1)

    def leb128(self, signed):
        value = shift = 0
        while True:
            byte = self.byte()
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        if signed and byte & 0x40:
            value -= 1 << shift
        return value

    def uleb(self):
        return self.leb128(signed=False)

    def sleb(self):
        return self.leb128(signed=True)

    def size_of(self, encoding):
        size = FORMS.get(encoding & 0x0F, 0)
        return self.source.word if size is None else abs(size)

    def pointer(self, encoding):
        """A value in a DW_EH_PE encoding: 0x10 makes it relative to where it
        is stored, 0x80 makes it the address of the value. 0 stays 0, a null
        pointer (a catch (...) in the type table)."""
        where, form = self.address, encoding & 0x0F
        if form in (0x1, 0x9):
            value = self.leb128(signed=form == 0x9)
        elif form in FORMS:
            value = self.fixed(self.size_of(encoding), signed=(FORMS[form] or 0) < 0)
        else:
            raise ValueError("no reading of pointer encoding %#x" % encoding)
        if value == 0:
            return 0
        if encoding & 0x70 == 0x10:
            value += where
        elif encoding & 0x70:
            raise ValueError("no reading of pointer encoding %#x" % encoding)
        value &= (1 << (8 * self.source.word)) - 1
        return self.source.pointer_at(value) if encoding & INDIRECT else value


class CallSite:
    def __init__(self, start, length, landing_pad, action):
        self.start, self.length, self.landing_pad, self.action = start, length, landing_pad, action


class ExceptionTable:
    """The LSDA at ADDRESS in SOURCE; REGION_START is where the code it
    describes begins, which its offsets count from."""

    def __init__(self, source, address, region_start):
        self.source, self.region_start = source, region_start
        header = Cursor(source, address)
        self.landing_pad_encoding = header.byte()
        landing_pad_base = region_start
        if self.landing_pad_encoding != OMIT:
            landing_pad_base = header.pointer(self.landing_pad_encoding)
        self.type_encoding = header.byte()
        self.types_end = None
        if self.type_encoding != OMIT:
            offset = header.uleb()
            self.types_end = header.address + offset
        self.call_site_encoding = header.byte()
        length = header.uleb()
        self.actions_start = header.address + length
        self.call_sites = []
        while header.address < self.actions_start:
            start = header.pointer(self.call_site_encoding)
            size = header.pointer(self.call_site_encoding)
            landing_pad = header.pointer(self.call_site_encoding)
            action = header.uleb()
            self.call_sites.append(CallSite(start, size, landing_pad and landing_pad_base + landing_pad, action))

    def covering(self, address):
        """The call site whose range holds ADDRESS."""
        return next((site for site in self.call_sites
                     if self.region_start + site.start <= address < self.region_start + site.start + site.length),
                    None)

    def filters(self, action):
        """The type filters of the action chain that starts at ACTION, an
        offset into the action table plus one (0: no action, a cleanup
        alone)."""
        filters, record = [], (self.actions_start + action - 1) if action else None
        while record is not None and len(filters) < 64:
            reader = Cursor(self.source, record)
            filters.append(reader.sleb())
            next_field = reader.address
            offset = reader.sleb()
            record = next_field + offset if offset else None
        return filters

    def type_info(self, filter_):
        """The address of the type_info that type filter FILTER_ catches (0 catches every type)."""
        if self.types_end is None:
            raise ValueError("a type filter in a table without a type table")
        size = Cursor(self.source, self.types_end).size_of(self.type_encoding)
        return Cursor(self.source, self.types_end - filter_ * size).pointer(self.type_encoding)

    def actions(self, action):
        """The chain as words: cleanup, catch TYPEINFO, catch anything, list of allowed types."""
        words = []
        for filter_ in self.filters(action) if action else [0]:
            if filter_ == 0:
                words.append("cleanup")
            elif filter_ < 0:
                words.append("list of allowed types %d" % filter_)
            else:
                type_info = self.type_info(filter_)
                words.append("catch " + (self.source.name_at(type_info) if type_info else "anything"))
        return ", ".join(words)

    def landing(self, site):
        """Where SITE lands, its action and its action chain, as the events log has them."""
        if not site.landing_pad:
            return "none", site.action, "none"
        return self.source.name_at(site.landing_pad), site.action, self.actions(site.action)

    def events(self):
        """The table as the narration's events file has it: its table, lsda and
        call-site lines, each a list of fields."""
        rows = [["table", self.source.name_at(self.region_start)],
                ["lsda", "%#x" % self.landing_pad_encoding, "%#x" % self.type_encoding,
                 "%#x" % self.call_site_encoding]]
        rows += [["call-site", "%#x" % site.start, "%#x" % site.length] + [str(word) for word in self.landing(site)]
                 for site in self.call_sites]
        return rows
