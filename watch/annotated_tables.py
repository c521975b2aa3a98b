# Reads the exception tables of a source file's own functions from the
# compiler's assembly of it (g++ -S -dA, clang++ -S), for the check that the
# decoder (lsda.py) reads them right from the built program. It shares no
# code with the decoder: it reads the tables as the compiler wrote them,
# field by field, before any byte was encoded, with the values of the code's
# labels from the assembled object (objdump -t on an object assembled with
# -L, which keeps the local labels), and prints them as exception_tables.py
# does:
#
#     table PART
#     lsda LPSTART_ENCODING TTYPE_ENCODING CALL_SITE_ENCODING
#     call-site START LENGTH LANDING_PAD ACTION ACTIONS
#
# for each part of each function that is not weak (an inline function's
# copy may be another file's in the program).
#
# usage: annotated_tables.py ASSEMBLY SYMBOLS   (SYMBOLS: objdump -t's output for its object)

import re
import sys

DATA = re.compile(r"^\s*\.(byte|uleb128|sleb128|short|2byte|long|4byte|int|quad|8byte)\s+([^#]*?)\s*(#.*)?$")
LABEL = re.compile(r"^([.\w$]+):")
SIZES = {"byte": 1, "short": 2, "2byte": 2, "long": 4, "4byte": 4, "int": 4, "quad": 8, "8byte": 8}


def number(text):
    return int(text, 0)


def sleb_size(value):
    size = 1
    while not -64 <= value < 64:
        value >>= 7
        size += 1
    return size


def uleb_size(value):
    size = 1
    while value >= 128:
        value >>= 7
        size += 1
    return size


class Assembly:
    """The assembly's lines, as what matters here: the exception tables'
    directives (kind, operand) with the labels among them, in order; the
    labels that the code names as its LSDAs (.cfi_lsda); the weak symbols."""

    def __init__(self, path):
        self.weak, self.lsdas = set(), set()
        self.items = []  # ("label", NAME) or (KIND, OPERAND) in the exception table sections, in order
        in_table = False
        with open(path, encoding="utf-8") as file:
            for line in file:
                stripped = line.strip()
                section = re.match(r"\.section\s+([^\s,]+)", stripped)
                if section or stripped.startswith((".text", ".data", ".bss")):
                    in_table = bool(section) and section.group(1).startswith(".gcc_except_table")
                    continue
                words = stripped.split()
                if words and words[0] == ".weak":
                    self.weak.add(words[1])
                elif words and words[0] == ".cfi_lsda":
                    self.lsdas.add(words[-1].split(",")[-1])
                label = LABEL.match(stripped)
                if label:
                    if in_table:
                        self.items.append(("label", label.group(1)))
                    continue
                data = DATA.match(line)
                if in_table and data:
                    self.items.append((data.group(1), data.group(2)))


class Labels:
    """The object's symbols: each label's offset in its section, and the
    functions, by where they start."""

    def __init__(self, path):
        self.offset, self.section, self.functions = {}, {}, {}
        with open(path, encoding="utf-8") as file:
            for line in file:
                symbol = re.match(r"^([0-9a-f]+) (.{7}) (\S+)\s+[0-9a-f]+\s+(?:\.(?:hidden|protected|internal) )?(\S+)$",
                                  line.rstrip("\n"))
                if not symbol:
                    continue
                value, flags, section, name = symbol.groups()
                self.offset[name], self.section[name] = int(value, 16), section
                if "F" in flags:
                    self.functions[(section, int(value, 16))] = name

    def __getitem__(self, name):
        return self.offset[name]

    def function_at(self, name):
        """The function that starts where label NAME is."""
        return self.functions[(self.section[name], self.offset[name])]


def tables(assembly, labels):
    """Each LSDA's lines, by part."""
    found = {}
    for index, (kind, operand) in enumerate(assembly.items):
        if kind == "label" and operand in assembly.lsdas:
            lines = read_table(assembly.items[index + 1:], labels)
            found[lines[0].split("\t")[1]] = lines
    return found


def read_table(items, labels):
    """The lines of the LSDA whose directives begin ITEMS."""
    part = "the table"
    fields = iter([item for item in items if item[0] != "label"])

    def field():
        return next(fields)

    def difference(operand):
        """The value of LABEL-LABEL (or a number), and the second label."""
        if "-" not in operand:
            return number(operand), None
        later, earlier = operand.split("-")
        return labels[later] - labels[earlier], earlier

    lpstart = number(field()[1])
    if lpstart != 0xFF:
        raise SystemExit("%s: a landing-pad base is not read here" % part)
    ttype = number(field()[1])
    types_end = None
    if ttype != 0xFF:
        types_end = field()[1].split("-")[0]  # .uleb128 TYPES_END-HERE
    call_site = number(field()[1])
    if call_site != 0x1:
        raise SystemExit("%s: call-site encoding %#x is not read here" % (part, call_site))
    call_sites_end = field()[1].split("-")[0]
    # The call sites run to their end label; then the action records, then
    # the type table, up to its end label.
    rest = items[items.index(("label", call_sites_end)) + 1:]
    sites, chunk = [], []
    position = items.index(("label", call_sites_end))
    for kind, operand in items[:position]:
        if kind != "label":
            chunk.append(operand)
    chunk = chunk[4 + (ttype != 0xFF):]  # the header's fields
    for at in range(0, len(chunk), 4):
        sites.append(chunk[at:at + 4])
    if not sites:
        raise SystemExit("a table without call sites is not read here")
    # The part of the code the table is for starts at the call sites' base.
    part = labels.function_at(sites[0][0].split("-")[1])
    records, entries = [], []
    for kind, operand in rest:
        if kind == "label":
            if operand == types_end or types_end is None:
                break  # the type table's end, or with none, the next table
            continue
        if kind in ("byte", "sleb128", "uleb128") and not entries:
            value = number(operand)
            if kind == "byte":  # a one-byte signed LEB128
                value = value - 128 if value & 0x40 else value
            records.append((value, 1 if kind == "byte" else sleb_size(value)))
        else:
            entries.append(operand)
    # The action records as (offset, filter, offset of the next field, displacement).
    offsets, at = [], 0
    for value, size in records:
        offsets.append(at)
        at += size
    by_offset = {offset: index for index, offset in enumerate(offsets)}

    def type_name(filter_):
        operand = entries[len(entries) - filter_]
        if number_or_none(operand) == 0:
            return "anything"
        name = operand.split("-")[0]
        name = re.sub(r"^DW\.ref\.", "", name)
        name = re.sub(r"^\.L(.*)\.DW\.stub$", r"\1", name)
        return name

    def chain(action):
        if action == 0:
            return "cleanup"
        words, record = [], action - 1
        while len(words) < 64:
            index = by_offset[record]
            filter_, displacement = records[index][0], records[index + 1][0]
            if filter_ == 0:
                words.append("cleanup")
            elif filter_ < 0:
                words.append("list of allowed types %d" % filter_)
            else:
                words.append("catch " + type_name(filter_))
            if displacement == 0:
                break
            record = offsets[index + 1] + displacement
        return ", ".join(words)

    lines = ["table\t" + part, "lsda\t%#x\t%#x\t%#x" % (lpstart, ttype, call_site)]
    for start, length, landing_pad, action in sites:
        start_value, _ = difference(start)
        length_value, _ = difference(length)
        landing_value, _ = difference(landing_pad)
        action_value = number(action)
        if landing_value:
            pad = "%s + %d" % (part, landing_value)
            actions = chain(action_value)
        else:
            pad, actions = "none", "none"
        lines.append("call-site\t%#x\t%#x\t%s\t%d\t%s" % (start_value, length_value, pad, action_value, actions))
    return lines


def number_or_none(text):
    try:
        return number(text)
    except ValueError:
        return None


def main(assembly_path, symbols_path):
    assembly = Assembly(assembly_path)
    labels = Labels(symbols_path)
    found = tables(assembly, labels)
    for part in sorted(found):
        function = part.split(".")[0]
        if function in assembly.weak:
            continue
        print("\n".join(found[part]))


if __name__ == "__main__":
    main(*sys.argv[1:3])
