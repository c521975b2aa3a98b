#!/usr/bin/env bash
# Checks that the launcher hands a Windows program every argument it is given:
# a GoogleTest program told to run one test, twice, must run exactly that test
# twice. Were the filter dropped, every test would run; were the repeat
# dropped, it would run once.
#
# usage: wine_arguments.sh COMMAND...
#   COMMAND  the launcher, then the unit tests' program
set -euo pipefail

test_name=FinishOutput.DeliveredOutputIsSuccessAndSaysNothing

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$@" --gtest_filter="$test_name" --gtest_repeat=2 >"$work/stdout" 2>"$work/stderr" || status=$?
# (GoogleTest's lines end in CR LF under Wine.)
ran=$(tr -d '\r' <"$work/stdout" | sed -n 's/^\[ RUN      \] //p' | sort | uniq -c | sed 's/^ *//')

if [[ $status -ne 0 || $ran != "2 $test_name" ]]; then
    echo "expected status 0 and the one test $test_name run twice; got status $status, and these runs:" >&2
    echo "${ran:-none}" >&2
    echo "--- its output:" >&2
    cat "$work/stdout" "$work/stderr" >&2
    exit 1
fi
echo "ok: the launcher passed both arguments: $test_name ran twice, and nothing else ran"
