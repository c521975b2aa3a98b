#!/usr/bin/env bash
# Runs a program under valgrind's memcheck and checks its memory: no error of
# any kind and the transcript exact; and either every heap block freed, or,
# with --leaks-one-block, exactly one block definitely lost, of the size that
# SIZE_PROGRAM prints (built with the program, so it is the size as the
# program lays it out), and nothing else lost or left.
#
# usage: valgrind_program.sh [--leaks-one-block SIZE_PROGRAM] GOLDEN PROGRAM [libc++]
#
# With libc++, the main thread's exception globals (allocated by the first
# throw, freed only when a thread exits, which the main thread never does)
# are still reachable at exit; there every other kind of leak still counts.
set -euo pipefail

leaked=
if [[ $1 == --leaks-one-block ]]; then
    leaked=$("$2")
    shift 2
    if [[ ! $leaked =~ ^[0-9]+$ ]]; then
        echo "the size program printed '$leaked', not a size" >&2
        exit 1
    fi
fi
golden=$1 program=$2 library=${3:-}
source "$(dirname "${BASH_SOURCE[0]}")/skip.sh"
skip_unless_installed valgrind valgrind

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

leak_errors=all
if [[ $library == libc++ ]]; then
    leak_errors=definite,indirect,possible
fi

status=0
valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds="$leak_errors" --show-leak-kinds=all \
    --log-file="$work/log" "$program" >"$work/stdout" || status=$?

failed=0
expect() { # what valgrind must have said
    if ! grep -Eq "$1" "$work/log"; then
        echo "valgrind did not report: $1" >&2
        failed=1
    fi
}
if [[ $status -ne 0 ]]; then
    echo "exit status under valgrind: $status" >&2
    failed=1
fi
if [[ -n $leaked ]]; then
    expect "definitely lost: $leaked bytes in 1 blocks"
    expect "indirectly lost: 0 bytes in 0 blocks"
    expect "possibly lost: 0 bytes in 0 blocks"
    [[ $library == libc++ ]] || expect "still reachable: 0 bytes in 0 blocks"
    expect "ERROR SUMMARY: 1 errors from 1 contexts"
else
    [[ $library == libc++ ]] || expect "All heap blocks were freed -- no leaks are possible"
    expect "ERROR SUMMARY: 0 errors from 0 contexts"
fi
if ! cmp -s "$golden" "$work/stdout"; then
    echo "transcript under valgrind differs from $golden" >&2
    failed=1
fi
if [[ $failed -ne 0 ]]; then
    cat "$work/log" >&2
fi
exit "$failed"
