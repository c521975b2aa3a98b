#!/usr/bin/env bash
# Checks that the exception-table decoder, watch/lsda.py, reads the table
# written by hand in watch/table_fixture.cpp as the ABI says it reads, through
# both of its byte sources: narrate.py's, under gdb, the program's memory (here
# its file's bytes, as gdb shows them before the program runs), and
# exception_tables.py's, the file and its relocations. The expected reading is
# below, worked out from the fixture's bytes, not from the decoder.
#
# usage: check_table_fixture.sh GDB SOURCE_DIR PROGRAM
#   GDB         a gdb that knows PROGRAM's processor (gdb-multiarch for ARM)
#   PROGRAM     table_fixture, as built here
set -euo pipefail

gdb=$1 source_dir=$2 program=$3
# shellcheck source=tests/skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/skip.sh"
skip_unless_installed "$gdb" "$gdb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tab=$'\t'
cat >"$work/expected" <<END
table${tab}fixtureFunction
lsda${tab}0xff${tab}0x9b${tab}0x1
call-site${tab}0x4${tab}0x8${tab}fixtureFunction + 32${tab}1${tab}catch fixtureTypeA
call-site${tab}0x10${tab}0x4${tab}none${tab}0${tab}none
call-site${tab}0x18${tab}0x8${tab}fixtureFunction + 40${tab}3${tab}catch fixtureTypeB, catch fixtureTypeA
call-site${tab}0x20${tab}0x4${tab}fixtureFunction + 48${tab}5${tab}catch anything
call-site${tab}0x24${tab}0x4${tab}fixtureFunction + 56${tab}7${tab}cleanup
call-site${tab}0x28${tab}0x4${tab}fixtureFunction + 60${tab}9${tab}list of allowed types -1
END

# Each reader's lines, as the events file has them.
export FIXTURE_READER=$source_dir/watch/exception_tables.py FIXTURE_PROGRAM=$program FIXTURE_WORK=$work
env -u DEBUGINFOD_URLS "$gdb" -batch -nx -x "$source_dir/watch/narrate.py" -ex 'python
import importlib.util, os
from narration.program import exception_table
address = lambda name: int(gdb.parse_and_eval("(unsigned long)&%s" % name))
table = exception_table(address("fixtureTable"), address("fixtureFunction"))
lines = ["\t".join(row) for row in table.events()]
with open(os.path.join(os.environ["FIXTURE_WORK"], "narrate.py"), "w") as out:
    out.write("\n".join(lines) + "\n")
spec = importlib.util.spec_from_file_location("exception_tables", os.environ["FIXTURE_READER"])
reader = importlib.util.module_from_spec(spec)
spec.loader.exec_module(reader)
program = reader.read(os.environ["FIXTURE_PROGRAM"])
symbols = {name: start for start, _, name in program.symbols}
with open(os.path.join(os.environ["FIXTURE_WORK"], "exception_tables.py"), "w") as out:
    out.write("\n".join(reader.describe(program, symbols["fixtureFunction"], symbols["fixtureTable"])) + "\n")
' "$program" >"$work/gdb.log" 2>&1 || { cat "$work/gdb.log" >&2; exit 1; }

failed=0
for reader in narrate.py exception_tables.py; do
    if [[ ! -s $work/$reader ]]; then
        echo "$reader read nothing:" >&2
        cat "$work/gdb.log" >&2
        failed=1
    elif ! cmp -s "$work/expected" "$work/$reader"; then
        echo "$reader reads the table otherwise (expected, then read):" >&2
        diff "$work/expected" "$work/$reader" >&2 || true
        failed=1
    else
        echo "ok: $reader reads the table as the ABI does"
    fi
done
exit "$failed"
