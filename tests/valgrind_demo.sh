#!/usr/bin/env bash
# Runs the program under valgrind's memcheck: any error or leak of any kind
# fails, every heap block must be freed, and the transcript must be exact.
#
# usage: valgrind_demo.sh GOLDEN PROGRAM [libc++]
#
# With libc++, the main thread's exception globals (allocated by the first
# throw, freed only when a thread exits, which the main thread never does)
# are still reachable at exit; there every other kind of leak still fails.
set -euo pipefail

golden=$1 program=$2 library=${3:-}
if ! command -v valgrind >/dev/null; then
    echo "skipped: valgrind is not installed (Debian package valgrind)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

leak_errors=all
if [[ $library == libc++ ]]; then
    leak_errors=definite,indirect,possible
fi

status=0
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds="$leak_errors" \
    --show-leak-kinds=all --log-file="$work/log" "$program" >"$work/stdout" || status=$?

failed=0
if [[ $status -ne 0 ]]; then
    echo "exit status under valgrind: $status" >&2
    failed=1
fi
if [[ $library != libc++ ]] && ! grep -q 'All heap blocks were freed -- no leaks are possible' "$work/log"; then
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
