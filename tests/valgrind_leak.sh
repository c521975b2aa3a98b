#!/usr/bin/env bash
# Runs a program that is meant to leak exactly one block under valgrind's
# memcheck, and checks that it did: one block of SIZE bytes definitely lost,
# nothing else lost or left, no other error, and the transcript exact.
#
# usage: valgrind_leak.sh GOLDEN PROGRAM SIZE [libc++]
#   (with libc++, the main thread's exception globals are still reachable at
#   exit, as valgrind_demo.sh explains; nothing else may be)
set -euo pipefail

golden=$1 program=$2 size=$3 library=${4:-}
if ! command -v valgrind >/dev/null; then
    echo "skipped: valgrind is not installed (Debian package valgrind)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --log-file="$work/log" "$program" >"$work/stdout" || status=$?

failed=0
expect() { # what valgrind must have said
    if ! grep -Eq "$1" "$work/log"; then
        echo "valgrind did not report: $1" >&2
        failed=1
    fi
}
[[ $status -eq 0 ]] || { echo "exit status under valgrind: $status" >&2; failed=1; }
expect "definitely lost: $size bytes in 1 blocks"
expect "indirectly lost: 0 bytes in 0 blocks"
expect "possibly lost: 0 bytes in 0 blocks"
if [[ $library == libc++ ]]; then
    expect "ERROR SUMMARY: 2 errors from 2 contexts"
else
    expect "still reachable: 0 bytes in 0 blocks"
    expect "ERROR SUMMARY: 1 errors from 1 contexts"
fi
if ! cmp -s "$golden" "$work/stdout"; then
    echo "transcript under valgrind differs from $golden" >&2
    failed=1
fi
if [[ $failed -ne 0 ]]; then
    cat "$work/log" >&2
fi
exit "$failed"
