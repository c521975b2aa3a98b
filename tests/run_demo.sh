#!/usr/bin/env bash
# Runs the demo in one of several ways and checks what it did: the exact bytes
# on standard output, the exact text on standard error, and the exit status.
#
# usage: run_demo.sh RUN GOLDEN LINE_ENDS COMMAND...
#   RUN        one of the cases below
#   GOLDEN     the hand-written transcript, with LF line ends
#   LINE_ENDS  lf, or crlf where the console's text mode writes CR LF
#   COMMAND    the program, after its launcher if it needs one
set -euo pipefail

run=$1 golden=$2 line_ends=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ $line_ends == crlf ]]; then
    sed 's/$/\r/' "$golden" >"$work/expected"
else
    cp "$golden" "$work/expected"
fi

expected_status=0
expected_stderr=""
status=0
case $run in
plain)
    "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
odd-arguments)
    "$@" --help -v '' ' ' 'two words' '*' '$HOME' '%s%n%s' $'new\nline' 'Zefra' 'ünïcödé' -- - \
        >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
empty-environment)
    env -i "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
unusual-locale)
    LC_ALL=tr_TR.UTF-8 LANG=ar_EG.UTF-8 "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
stdin-closed)
    "$@" <&- >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
stdout-full)
    "$@" >/dev/full 2>"$work/stderr" || status=$?
    expected_status=1
    expected_stderr="unwinding-demo: write error: No space left on device"
    ;;
stdout-closed)
    "$@" >&- 2>"$work/stderr" || status=$?
    expected_status=1
    expected_stderr="unwinding-demo: write error: Bad file descriptor"
    ;;
*)
    echo "run_demo.sh: unknown run '$run'" >&2
    exit 2
    ;;
esac

failed=0
if [[ $status -ne $expected_status ]]; then
    echo "exit status: expected $expected_status, got $status" >&2
    failed=1
fi
if [[ -n $expected_stderr ]]; then
    printf '%s\n' "$expected_stderr" >"$work/expected-stderr"
else
    : >"$work/expected-stderr"
fi
if ! cmp -s "$work/expected-stderr" "$work/stderr"; then
    echo "standard error differs: expected, then got:" >&2
    cat "$work/expected-stderr" "$work/stderr" >&2
    failed=1
fi
if [[ -e $work/stdout ]] && ! cmp -s "$work/expected" "$work/stdout"; then
    echo "standard output differs from $golden (expected, then got, as bytes):" >&2
    diff <(od -An -c "$work/expected") <(od -An -c "$work/stdout") >&2 || true
    failed=1
fi
exit "$failed"
