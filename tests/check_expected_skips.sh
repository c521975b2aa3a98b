#!/usr/bin/env bash
# Checks the switch that turns skipped tests into failures where every tool
# is installed (UNWINDING_EXPECTED_SKIPS, read when the tests are
# configured): configured without it, a test that misses its tool may be
# skipped; with it, only the tests it names may, and with it empty, none.
# What may be skipped is read from what CTest was told, the tests that have
# a skip code (ctest --show-only=json-v1), in a build tree of these sources
# configured in WORK_DIR.
#
# usage: check_expected_skips.sh CMAKE CTEST GENERATOR SOURCE_DIR WORK_DIR
set -euo pipefail

cmake=$1 ctest=$2 generator=$3 source_dir=$4 work=$5
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
rm -rf "$work"
mkdir -p "$work"

# The tests that may be skipped, configured with the environment given
# (VARIABLE=VALUE, or -u VARIABLE for none), one a line, sorted.
may_skip() { # env arguments...
    if ! env "$@" "$cmake" -G "$generator" -S "$source_dir" -B "$work/build" -DUNWINDING_WINDOWS_SUITE=OFF \
        >"$work/configure.log" 2>&1; then
        cat "$work/configure.log" >&2
        echo "configuring failed" >&2
        exit 1
    fi
    "$ctest" --test-dir "$work/build" --show-only=json-v1 >"$work/tests.json"
    "$cmake" -DFILE="$work/tests.json" -P "$source_dir/tests/skip_codes.cmake" 2>&1 | sort
}

found=$(may_skip -u UNWINDING_EXPECTED_SKIPS)
echo "without the variable, $(wc -l <<<"$found") tests may be skipped"
check "without the variable, demo.valgrind may be skipped" grep -qx demo.valgrind <<<"$found"
check "without the variable, other tests may be skipped too" test "$(wc -l <<<"$found")" -gt 1
# the list given  the tests that may then be skipped
cases=(
    "demo.valgrind|demo.valgrind"
    "demo.single-write  demo.valgrind|demo.single-write demo.valgrind"
    "|"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r list expected <<<"$entry"
    found=$(may_skip UNWINDING_EXPECTED_SKIPS="$list" | paste -s -d ' ')
    check "with UNWINDING_EXPECTED_SKIPS='$list', only '$expected' may be skipped (found '$found')" \
        test "$found" == "$expected"
done
checks_done
