#!/usr/bin/env bash
# Checks that the exception-table decoder (watch/lsda.py, here through
# exception_tables.py, which reads the built program's file) reads the tables
# of src/unwinding.cpp's functions as the compiler wrote them: compiled again
# to assembly with the build's own command for it (from the build's
# compile_commands.json), with g++'s -dA, which labels each field of the
# tables, or clang++'s comments, and read by watch/annotated_tables.py,
# which shares no code with the decoder. The call sites' ranges, their
# landing pads, their action chains and the types they catch must agree.
# The demo's table lists one type; annotated_tables.py must also read
# watch/handler_order.cpp's three handlers, compiled alike, in their order.
#
# usage: check_compiler_tables.sh GDB COMPILER_ID SOURCE_DIR BUILD_DIR PROGRAM
#   GDB          the build's gdb, whose Python runs the scripts (python3 need
#                not be installed)
#   COMPILER_ID  CMake's C++ compiler id, GNU or Clang
#   PROGRAM      the program built from src/unwinding.cpp, as built in BUILD_DIR
set -euo pipefail

gdb=$1 compiler_id=$2 source_dir=$3 build_dir=$4 program=$5
# shellcheck source=tests/skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/skip.sh"
skip_unless_installed "$gdb" "$gdb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gdb_python() { # SCRIPT ARGUMENTS...
    local script=$1 words=""
    shift
    printf -v words '%q ' "$@"
    PYTHON_ARGUMENTS=$words env -u DEBUGINFOD_URLS "$gdb" -batch -nx \
        -ex 'python import os, shlex, sys; sys.argv = ["'"${script##*/}"'"] + shlex.split(os.environ["PYTHON_ARGUMENTS"])' \
        -x "$script"
}

# The build's command for src/unwinding.cpp, made to write annotated assembly.
cat >"$work/command.py" <<'END'
import json, os, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if os.path.realpath(os.path.join(entry["directory"], entry["file"])) == os.path.realpath(sys.argv[2]):
        words = entry.get("arguments") or shlex.split(entry["command"])
        kept, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word == "-o":
                skip = True
            elif word != "-c":
                kept.append(word)
        print("\n".join(kept))
        break
END
mapfile -t command < <(gdb_python "$work/command.py" "$build_dir/compile_commands.json" "$source_dir/src/unwinding.cpp")
if ((${#command[@]} == 0)); then
    echo "$build_dir/compile_commands.json has no command for src/unwinding.cpp" >&2
    exit 1
fi
annotate=()
[[ $compiler_id == GNU ]] && annotate=(-dA)
(cd "$build_dir" && "${command[@]}" -S "${annotate[@]}" -o "$work/unwinding.s") 2>"$work/log" || {
    cat "$work/log" >&2
    exit 1
}
# Read from the assembly, assembled again with the local labels kept, for
# their offsets.
annotated_tables() { # NAME: the tables of $work/NAME.s, as annotated_tables.py reads them
    "${command[0]}" -c -Wa,-L -o "$work/$1.o" "$work/$1.s" 2>"$work/log" || {
        cat "$work/log" >&2
        exit 1
    }
    objdump -t "$work/$1.o" >"$work/$1.symbols"
    gdb_python "$source_dir/watch/annotated_tables.py" "$work/$1.s" "$work/$1.symbols"
}
annotated_tables unwinding >"$work/compiler"
if ! grep -qx $'table\t_Z20demonstrateUnwindingv' "$work/compiler"; then
    echo "no table for demonstrateUnwinding in the compiler's assembly:" >&2
    cat "$work/compiler" >&2
    exit 1
fi
# The decoder's reading of the same functions in the program.
mapfile -t functions < <(sed -n 's/^table\t\([^.]*\).*/\1/p' "$work/compiler" | sort -u)
for function in "${functions[@]}"; do
    gdb_python "$source_dir/watch/exception_tables.py" "$program" "$function"
done >"$work/decoder"

# Each table's lines, tables in the order of their names.
by_table() {
    awk -F '\t' '$1 == "table" { name = $2 } { print name "\t" $0 }' "$1" | sort -s -t $'\t' -k1,1 | cut -f2-
}
if ! diff <(by_table "$work/compiler") <(by_table "$work/decoder") >"$work/diff"; then
    echo "the decoder reads the tables otherwise than the compiler wrote them (compiler <, decoder >):" >&2
    cat "$work/diff" >&2
    exit 1
fi
# The types the handlers catch, in their order, where a table lists more
# than one (the demo's lists one): watch/handler_order.cpp's three.
(cd "$build_dir" && "${command[0]}" -O2 -S "${annotate[@]}" -o "$work/handler_order.s" \
    "$source_dir/watch/handler_order.cpp") 2>"$work/log" || {
    cat "$work/log" >&2
    exit 1
}
annotated_tables handler_order >"$work/handler_order"
expected='catch _ZTI5First, catch _ZTI6Second, catch _ZTI5Third'
if ! awk -F '\t' '$1 == "table" { table = $2 } table == "_Z12handlerOrderv" && $1 == "call-site" && $4 != "none" { print $6 }' \
    "$work/handler_order" | grep -qxF -- "$expected"; then
    echo "the compiler's table for watch/handler_order.cpp is not read as its handlers' order, $expected:" >&2
    cat "$work/handler_order" >&2
    exit 1
fi
echo "ok: the decoder reads each table as the compiler wrote it (tables: $(grep -c '^table' "$work/compiler"), call sites: $(grep -c '^call-site' "$work/compiler")), and three handlers' types are read in their order"
