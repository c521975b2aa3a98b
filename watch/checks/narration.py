# The checks of what the narration told and logged, each given the kept run
# and the check's own arguments (watch/check_run.py's header says what each
# checks).

import glob
import os
import re
import subprocess

from checks.kept_run import diff, differs, fail, joined, lines, read_text, say, script
import events_file  # (kept_run has put watch/ on the path)
import exception_tables

try:
    import gdb  # (the frames' names are looked up in gdb's symbol tables: the events check runs under gdb)
except ImportError:
    gdb = None


def flagged(text, flags):
    """EXPECTED's TEXT as a build with FLAGS tells it: without debug-info, the
    call has no source line to name; with no-memory-map, nothing is known to
    be on the free store; with cleanup-cut-short (on ARM), gdb loses its way
    in the cleanup phase below the function asked about, where it finds no
    __cxa_throw."""
    told = []
    for line in lines(text):
        if "debug-info" not in flags:
            line = re.sub(r" at src/[^,]*:[0-9]*,", " at an unknown line,", line, count=1)
        if "no-memory-map" in flags:
            line = line.replace(", on the free store", ", not on the stack", 1)
        if "cleanup-cut-short" in flags and re.match(r"personality routine asked about [^:]*: cleanup;", line):
            line = re.sub(r", __cxa_throw \[unwinder\], ([^,]*), main, down to main$", r", \1, cut short", line,
                          count=1)
        told.append(line)
    return joined(told)


def events(run, expected, golden, *flags):
    found = run.summarise("events", golden)
    failed = differs(flagged(read_text(expected), flags), found)
    if not run.words_agree(*(["no-memory-map"] if "no-memory-map" in flags else [])):
        failed = True
    failed = not frames_are_functions(run) or failed
    if failed:
        raise SystemExit(1)


def libraries_of(run):
    """The libraries the program loads, as this machine has them."""
    if run.under_wine():
        # The Windows program links its runtime and its unwinder in; on
        # 64-bit Windows the stack also holds Windows' own functions, from the
        # DLLs of the Wine prefix that the run borrows.
        prefixes = [value for option, value in zip(run.runner, run.runner[1:]) if option == "--wine-prefix"]
        return [path for prefix in prefixes for path in (prefix + "/drive_c/windows/system32/%s.dll" % library
                                                         for library in ("ntdll", "kernelbase"))
                if os.path.exists(path)]
    if len(run.arguments) > 3:
        # Under qemu-user, the libraries it needs in the target's root (-L).
        root = ""
        for option, value in zip(run.arguments, run.arguments[1:]):
            if option == "-L":
                root = value
        dynamic = subprocess.run(["readelf", "-d", run.program], stdout=subprocess.PIPE, check=True,
                                 universal_newlines=True).stdout
        found = []
        for needed in re.findall(r"\(NEEDED\).*\[(.*)\]$", dynamic, re.MULTILINE):
            for pattern in ("lib/", "usr/lib/", "lib/*/", "usr/lib/*/"):
                paths = sorted(glob.glob(root + "/" + pattern + needed))
                if paths:
                    found.append(paths[0])
                    break
        return found
    listed = subprocess.run(["ldd", run.program], stdout=subprocess.PIPE, check=True,
                            universal_newlines=True).stdout
    found = []
    for line in lines(listed):
        fields = line.split()
        if len(fields) > 2 and fields[2].startswith("/"):
            found.append(fields[2])
        if fields and fields[0].startswith("/"):
            found.append(fields[0])
    return found


def plain(name):
    """A function's name as gdb shows it, without its clone, qualifiers or
    parameters."""
    name = re.sub(r" \[clone [^]]*\]", "", name)
    name = re.sub(r"( const| volatile)+$", "", name)
    depth = 0
    for index in range(len(name) - 1, -1, -1) if name.endswith(")") else ():
        depth += {")": 1, "(": -1}.get(name[index], 0)
        if depth == 0:
            return name[:index]
    return name


def code_sections(path):
    """The names of the functions' own sections (.text$NAME) of the Windows
    program or DLL at PATH; none for another."""
    with open(path, "rb") as file:
        if file.read(2) != b"MZ":
            return []
    try:
        return exception_tables.Pe(path).code_sections
    except SystemExit:  # (a DLL without a COFF symbol table)
        return []


def frames_are_functions(run):
    """Whether every frame that the narration names is a function of the
    program or of a library it loads, as their symbol tables and debug
    information say (gdb names a frame after the symbol before its address,
    a data symbol's too): read by this gdb, without the narration, from the
    files (gdb's minimal symbols, the linker's name demangled, without its
    parameters or clone; in a Windows program, the symbol of a function's
    own section, .text$NAME, which names a static function that has no
    symbol of its own); if not, says which."""
    names = sorted({fields[2] for fields in run.events if fields[:2] == ["frame", "real"]})
    files = [run.program] + libraries_of(run)
    functions, errors = set(), []
    try:
        gdb.execute("set confirm off")
        for path in files:
            gdb.execute("file " + path, to_string=True)
            for mangled in code_sections(path):
                try:
                    functions.add(plain(gdb.execute("demangle -l c++ -- " + mangled, to_string=True).strip()))
                except gdb.error:  # (a name of C, or one gdb's demangler does not read)
                    pass
            for line in gdb.execute("maint print msymbols", to_string=True).splitlines():
                # (S: code that gdb takes for a stub into another library, as it takes
                # some of a Windows DLL's own exports, RaiseException among them.)
                symbol = re.match(r"\[ *\d+\] [TtWwiS] 0x[0-9a-f]+ (\S+) section (\.text\S*|\.init|\.fini)(.*)", line)
                if symbol:
                    functions.add(symbol.group(1))
                    parts = [part for part in symbol.group(3).split("  ") if part.strip()]
                    if symbol.group(1).startswith("_Z") and parts:
                        functions.add(plain(parts[0].strip()))
            for name in names:
                try:
                    found = (gdb.lookup_global_symbol(name) or gdb.lookup_static_symbol(name) or
                             gdb.lookup_symbol(name)[0])
                except gdb.error:
                    found = None
                if found is not None and found.is_function:
                    functions.add(name)
    except gdb.error as error:
        errors.append(str(error))
    unknown = [name for name in names if name not in functions]
    if unknown or errors:
        say("frames named after no function of %s or of its libraries (%s):" % (run.program, " ".join(files[1:])),
            joined(unknown + errors))
        return False
    return True


def tables(run, reader):
    # The narration's tables, and the same parts' tables read from the file
    # by READER, with the linker's names demangled as gdb shows them.
    read = [events_line for events_line in (run_line(fields) for fields in run.events)
            if events_line.split("\t")[0] in ("table", "lsda", "call-site")]
    if not read:
        fail("the narration read no exception table")
    status, out, err = script(reader, run.program, "_Z20demonstrateUnwindingv")
    if status != 0 or err:
        fail("reading the tables from %s failed:" % run.program, err)
    demangled = subprocess.run(["c++filt"], input=out, stdout=subprocess.PIPE, check=True,
                               universal_newlines=True).stdout
    wanted = {line.split("\t")[1] for line in read if line.startswith("table\t")}
    expected, keep = [], False
    for line in lines(demangled):
        fields = line.split("\t")
        if fields[0] == "table":
            keep = len(fields) > 1 and fields[1] in wanted
        if keep:
            expected.append(line)
    if differs(joined(expected), joined(read)):
        fail("(above what the program's file holds, below what the narration read)")


def run_line(fields):
    """An event's line as the events file holds it, without its LF."""
    return events_file.line(fields)[:-1]


def transcript(run, golden):
    # The lines after the bar, the bar and one space taken off.
    shown = []
    for part in re.split(r"(?<=\n)", run.narration):
        text, end = (part[:-1], "\n") if part.endswith("\n") else (part, "")
        if text == "  |":
            shown.append(end)
        elif text.startswith("  | "):
            shown.append(text[4:] + end)
    shown = "".join(shown)
    expected = read_text(golden)
    if shown != expected:
        said = [subprocess.run(["od", "-An", "-c"], input=text.encode("utf-8", "surrogateescape"),
                               stdout=subprocess.PIPE, check=True).stdout for text in (expected, shown)]
        say("the program's lines in the narration differ from %s (expected, then shown, as bytes):" % golden)
        fail(diff(*(text.decode() for text in said)))


def fails(run, status):
    if ["exit", status] not in run.events:
        fail("the narration did not end with the program's exit status %s:" % status, run.narration)


def resumed(run, expected, *flags):
    # The lines of 64-bit Windows' own passes ("[seh] "), or of an unwinder
    # inside the program ("[no-seh] ").
    keep, drop = ("[seh] ", "[no-seh] ") if "seh" in flags else ("[no-seh] ", "[seh] ")
    wanted = [line[len(keep):] if line.startswith(keep) else line
              for line in lines(read_text(expected)) if not line.startswith(drop)]
    failed = differs(joined(wanted), run.summarise("resumed"))
    if not run.words_agree(*(flag for flag in flags if flag != "seh")):
        failed = True
    if failed:
        raise SystemExit(1)
    told = lines(run.narration)
    if "    The program exits with status 1." not in told or "never called" in run.narration:
        end = told.index("The end") if "The end" in told else len(told)
        fail("the narration's end does not say what happened:", joined(told[end:]))


def tagged(text, tags):
    """TEXT's lines without tags, and those tagged "[TAG...] " whose tags are
    all among TAGS, without their tags."""
    kept = []
    for line in lines(text):
        tag = re.match(r"\[([^]]*)\] ", line)
        if tag:
            if not set(tag.group(1).split()) <= set(tags):
                continue
            line = line[tag.end():]
        kept.append(line)
    return kept


def contrast(run, expected, *tags):
    found = run.summarise("contrast")
    wanted = tagged(read_text(expected), tags)
    # Where the kernel's map of the program's memory is not its own, nothing
    # is known to be on the free store.
    memory_map = []
    if "no-memory-map" in tags:
        wanted = [re.sub(r", on the free store$", ", not on the stack", line) for line in wanted]
        memory_map = ["no-memory-map"]
    failed = differs(joined(wanted), found)
    if not run.words_agree(*memory_map):
        failed = True
    if failed:
        raise SystemExit(1)
