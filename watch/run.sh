#!/usr/bin/env bash
# Runs the demo under gdb, which narrates its exception (watch/narrate.py):
# natively, or with a launcher under qemu-user, whose gdb stub gdb talks to.
# It needs no terminal. gdb reads no start-up file (-nx), so a ~/.gdbinit
# cannot change what it does, and nothing from standard input.
#
# usage: run.sh [--events FILE] GDB SOURCE_DIR [LAUNCHER...] PROGRAM
#   --events    also writes each event, one per line, to FILE (for the tests)
#   GDB         gdb, or gdb-multiarch for another processor's program
#   SOURCE_DIR  the program's sources, named relative to it
#   LAUNCHER    qemu-NAME -L ROOT, for another processor's program
# Exits with status 77 when GDB or the launcher is not installed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

events=()
if [[ $1 == --events ]]; then
    events=(--events "$2")
    shift 2
fi
gdb=$1 source_dir=$2
shift 2
program=${!#}
launcher=("${@:1:$#-1}")

# Debian names each package after its program.
if ! command -v "$gdb" >/dev/null; then
    echo "skipped: $gdb is not installed (Debian package $gdb)"
    exit 77
fi
if ((${#launcher[@]})) && ! command -v "${launcher[0]}" >/dev/null; then
    echo "skipped: ${launcher[0]} is not installed (Debian package qemu-user)"
    exit 77
fi

command=(narrate-unwinding --source-dir "$source_dir" "${events[@]}")
if ((${#launcher[@]})); then
    command+=(--launcher "${launcher[*]}")
fi
# gdb splits the command's words as a shell does; no debuginfod server is asked
# for anyone's debug information.
exec env -u DEBUGINFOD_URLS "$gdb" -batch -nx -x "$here/narrate.py" -ex "$(printf '%q ' "${command[@]}")" \
    "$program" </dev/null
