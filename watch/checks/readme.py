# The checks that the README shows the narration as a run tells it, each
# given the kept run and the check's own arguments (watch/check_run.py's
# header says what each checks).

import os
import re
import subprocess

from checks.kept_run import WATCH, differs, fail, joined, lines

README_BLOCK = os.path.join(os.path.dirname(WATCH), "tests", "readme_block.sh")


def readme_block(path, heading, language):
    """The lines of the first fenced block opened by ```LANGUAGE in the
    section of the README at PATH whose heading line is HEADING, as
    tests/readme_block.sh's readme_block reads it (checks.readme-block holds
    it to its rules); where it finds none, fails with what it says."""
    read = subprocess.run(["bash", "-c", 'source "$0" && readme_block "$@"', README_BLOCK, path, heading, language],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if read.returncode != 0:
        fail(read.stderr.decode("utf-8", "surrogateescape"))
    return lines(read.stdout.decode("utf-8", "surrogateescape"))


def readme(run, path):
    if differs(joined(readme_block(path, "## Watching the unwinder", "text")), run.narration):
        fail("(the README's narration is above, what the program's narration says below)")


def readme_stop(run, path, heading, name):
    block = readme_block(path, heading, "text")
    told = lines(run.narration)
    # Where the block's lines are in the narration: each place where its
    # first line, a stop's heading, is; there, the whole block, and after it
    # an empty line or the end.
    whole = re.match(r"[^ ]", block[0]) and any(
        told[start:start + len(block)] == block and (start + len(block) == len(told) or told[start + len(block)] == "")
        for start in range(len(told) - len(block) + 1))
    if not whole:
        fail("the README's block under \"%s\" is not a whole stop of %s's narration, as the run tells it:"
             % (heading, name), joined(block), "(above: the README's block; below: the narration)", run.narration)
    wanted = "cmake --preset watch-unwinding\ncmake --build build/watch-unwinding --target watch-page-%s\n" % name
    if differs(wanted, joined(readme_block(path, heading, "sh"))):
        fail("(the README's commands under \"%s\" are not those that configure the watch-unwinding build and write "
             "%s's narration and page)" % (heading, name))


def paragraphs(text_lines):
    """Each paragraph of the narration's prose (four blanks in) on one line,
    whose wrapping changes with its words."""
    out, paragraph = [], ""
    for line in text_lines:
        if re.match(r"    [^ ]", line):
            paragraph = line if paragraph == "" else paragraph + " " + line[4:]
            continue
        if paragraph != "":
            out.append(paragraph)
            paragraph = ""
        out.append(line)
    if paragraph != "":
        out.append(paragraph)
    return out


# Where the README's narration on x86-64 says the exception table is, and
# where MinGW's linker puts it.
X86_64_TABLE = " in the program's .gcc_except_table section, "
MINGW_TABLE = " in the compiler's .gcc_except_table, which MinGW's linker puts at the end of the program's .text section, "
COLD_PART = ("    demonstrateUnwinding() [clone .cold] is a part of demonstrateUnwinding that the compiler moved out of "
             "line, with code it expects to run rarely. ")


def readme_windows(run, path):
    windows = readme_block(path, "### Watching it on Windows", "text")
    told = lines(run.narration)
    if differs(joined(windows), joined(told[:len(windows)])):
        fail("(the README's lines are above, how the narration begins below)")
    # From there, the README's narration on x86-64 (after its own beginning,
    # up to its first empty line), but for where it says the table is, which
    # changes the wrapping of that paragraph: its words are compared.
    x86_64 = readme_block(path, "## Watching the unwinder", "text")
    if "" not in x86_64:
        fail("the narration in %s under \"Watching the unwinder\" has no empty line" % path)
    expected = [line.replace(X86_64_TABLE, MINGW_TABLE, 1)
                for line in windows + paragraphs(x86_64[x86_64.index(""):])]
    # Where the program's compiler keeps the landing pad in the function
    # itself (Debian 13's MinGW-w64), the narration names the function in
    # place of its .cold part, and says nothing of such a part.
    if "[clone .cold]" not in run.narration:
        expected = [("    " + line[len(COLD_PART):] if line.startswith(COLD_PART) else line)
                    .replace("demonstrateUnwinding() [clone .cold]", "demonstrateUnwinding") for line in expected]
    if differs(joined(expected), joined(paragraphs(told))):
        fail("(above: the README's Windows beginning, then its x86-64 narration with the table in MinGW's place; "
             "below: the narration, each paragraph joined in one line in both)")


def readme_windows64(run, path):
    # The README's block of the 64-bit program's narration is lines of the
    # narration, all of them, one after another.
    heading = "#### Windows walks the stack: the 64-bit program"
    block, told = readme_block(path, heading, "text"), lines(run.narration)
    if not any(told[start:start + len(block)] == block for start in range(len(told) - len(block) + 1)):
        fail(joined(block), "(the README's lines above, under \"Windows walks the stack: the 64-bit program\", are "
             "not lines of the narration, one after another; it printed:)", run.narration)
