#!/usr/bin/env bash
# Runs the program under valgrind's memcheck: any error or leak of any kind
# fails, every heap block must be freed, and the transcript must be exact.
#
# usage: valgrind_demo.sh GOLDEN PROGRAM
set -euo pipefail

golden=$1 program=$2
if ! command -v valgrind >/dev/null; then
    echo "skipped: valgrind is not installed"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
    --show-leak-kinds=all --log-file="$work/log" "$program" >"$work/stdout" || status=$?

failed=0
if [[ $status -ne 0 ]]; then
    echo "exit status under valgrind: $status" >&2
    failed=1
fi
if ! grep -q 'All heap blocks were freed -- no leaks are possible' "$work/log"; then
    echo "valgrind did not see every heap block freed" >&2
    failed=1
fi
if ! cmp -s "$golden" "$work/stdout"; then
    echo "transcript under valgrind differs from $golden" >&2
    failed=1
fi
if [[ $failed -ne 0 ]]; then
    cat "$work/log" >&2
fi
exit "$failed"
