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


def number(text):
    return int(text, 0)


def sleb_size(value):
    size = 1
    while not -64 <= value < 64:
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
            if lines:
                found[lines[0].split("\t")[1]] = lines
    return found


def read_table(items, labels):
    """The lines of the LSDA whose directives begin ITEMS (and run on past its end)."""

    def value(operand):
        """A number, or LABEL-LABEL: how far apart the two labels are."""
        if "-" not in operand:
            return number(operand)
        later, earlier = operand.split("-")
        return labels[later] - labels[earlier]

    # The header: the encodings, the type table's end (.uleb128 END-HERE)
    # and the call sites' end, then the call sites, four fields each.
    fields = [operand for kind, operand in items if kind != "label"]
    lpstart, ttype = number(fields[0]), number(fields[1])
    if lpstart != 0xFF:
        raise SystemExit("a landing-pad base is not read here")
    types_end = fields[2].split("-")[0] if ttype != 0xFF else None
    header = 5 if types_end else 4
    call_site, call_sites_end = number(fields[header - 2]), fields[header - 1].split("-")[0]
    if call_site != 0x1:
        raise SystemExit("call-site encoding %#x is not read here" % call_site)
    end = items.index(("label", call_sites_end))
    site_fields = [operand for kind, operand in items[:end] if kind != "label"][header:]
    sites = [site_fields[at:at + 4] for at in range(0, len(site_fields), 4)]
    if not sites:
        # (Which function it is for, only a call site would say: such a
        # table, which an unoptimised build writes, lets every exception
        # that reaches the function end the program. There is nothing in it
        # to compare.)
        return None
    # The part of the code the table is for starts at the call sites' base.
    part = labels.function_at(sites[0][0].split("-")[1])

    # Then the action records, signed LEB128 numbers (a .byte is one of one
    # byte), each with the offset it is at; then the type table's entries, up
    # to its end label. With no type table, the records end at the next label.
    records, entries, at = [], [], 0
    for kind, operand in items[end + 1:]:
        if kind == "label":
            if operand == types_end or types_end is None:
                break
        elif kind in ("byte", "sleb128") and not entries:
            number_ = number(operand)
            if kind == "byte" and number_ & 0x40:
                number_ -= 128
            records.append((at, number_))
            at += 1 if kind == "byte" else sleb_size(number_)
        else:
            entries.append(operand)
    index_at = {offset: index for index, (offset, _) in enumerate(records)}

    def type_name(filter_):
        """The type that FILTER_ catches: the entries count back from the table's end."""
        operand = entries[len(entries) - filter_]
        if number_or_none(operand) == 0:
            return "anything"
        name = re.sub(r"^DW\.ref\.", "", operand.split("-")[0])  # g++'s
        return re.sub(r"^\.L(.*)\.DW\.stub$", r"\1", name)  # clang++'s

    def chain(action):
        """The action chain that starts at ACTION, an offset into the records plus one."""
        words, offset = [], action - 1
        while len(words) < 64:
            index = index_at[offset]
            filter_, (next_field, displacement) = records[index][1], records[index + 1]
            if filter_ == 0:
                words.append("cleanup")
            elif filter_ < 0:
                words.append("list of allowed types %d" % filter_)
            else:
                words.append("catch " + type_name(filter_))
            if displacement == 0:
                break
            offset = next_field + displacement
        return ", ".join(words)

    lines = ["table\t" + part, "lsda\t%#x\t%#x\t%#x" % (lpstart, ttype, call_site)]
    for start, length, landing_pad, action in sites:
        if value(landing_pad):
            pad, actions = "%s + %d" % (part, value(landing_pad)), chain(number(action)) if number(action) else "cleanup"
        else:
            pad, actions = "none", "none"
        lines.append("call-site\t%#x\t%#x\t%s\t%d\t%s" % (value(start), value(length), pad, number(action), actions))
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
