#!/usr/bin/env bash
# Checks that the whole transcript leaves in a single write(2) to standard
# output, both when it is a file and when it is a pipe.
#
# usage: write_count.sh GOLDEN COMMAND...
#   COMMAND  the program, after its launcher if it needs one (strace follows
#            an emulator's writes on the program's behalf too)
set -euo pipefail

golden=$1
shift
if ! command -v strace >/dev/null; then
    echo "skipped: strace is not installed (Debian package strace)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
expect_one_write() { # what, strace log, transcript received
    local writes
    writes=$(grep -Ec '^[0-9]+ +write\(1,' "$2" || true)
    if [[ $writes -ne 1 ]]; then
        echo "$1: expected 1 write(2) to standard output, saw $writes" >&2
        cat "$2" >&2
        failed=1
    fi
    if ! cmp -s "$golden" "$3"; then
        echo "$1: transcript differs from $golden" >&2
        failed=1
    fi
}

strace -f -e trace=write -o "$work/file.trace" "$@" >"$work/file.out"
expect_one_write "file" "$work/file.trace" "$work/file.out"

strace -f -e trace=write -o "$work/pipe.trace" "$@" | cat >"$work/pipe.out"
expect_one_write "pipe" "$work/pipe.trace" "$work/pipe.out"

exit "$failed"
