#!/usr/bin/env bash
# Checks that the whole transcript leaves in a single write(2) to standard
# output, both when it is a file and when it is a pipe.
#
# usage: write_count.sh GOLDEN PROGRAM
set -euo pipefail

golden=$1 program=$2
if ! command -v strace >/dev/null; then
    echo "skipped: strace is not installed"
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

strace -f -e trace=write -o "$work/file.trace" "$program" >"$work/file.out"
expect_one_write "file" "$work/file.trace" "$work/file.out"

strace -f -e trace=write -o "$work/pipe.trace" "$program" | cat >"$work/pipe.out"
expect_one_write "pipe" "$work/pipe.trace" "$work/pipe.out"

exit "$failed"
