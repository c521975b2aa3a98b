#!/usr/bin/env bash
# Checks that a build tree registers each test named, by its exact name (as
# ctest -N lists it): with BUILD alone, every test .ci/registered-tests.txt
# names for it; with names given, those. A build whose list names the
# contrasts' tests names every one it registers, so that a contrast added
# without its line in the list is found too.
#
# usage: .ci/registers.sh BUILD [TEST...]
#   BUILD  the build tree, as .ci/registered-tests.txt names it (build/PRESET)
# CTEST, if set, is the ctest to ask; REGISTERED_TESTS, if set, the list;
# REGISTERED_AS, if set, the build's name in the list, where one build tree
# registers otherwise on another release (trixie:build/windows-x86_64).
set -euo pipefail

build=$1
shift
expected=("$@")
if ((${#expected[@]} == 0)); then
    list=${REGISTERED_TESTS:-$(dirname "${BASH_SOURCE[0]}")/registered-tests.txt}
    mapfile -t expected < <(awk -v build="${REGISTERED_AS:-$build}" '$1 == build { for (i = 2; i <= NF; i++) print $i }' "$list")
    if ((${#expected[@]} == 0)); then
        echo "$list names no test for ${REGISTERED_AS:-$build}" >&2
        exit 1
    fi
fi
registered=$("${CTEST:-ctest}" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
if [[ -z $registered ]]; then
    echo "$build registers no test at all" >&2
    exit 1
fi
missing=0
for test in "${expected[@]}"; do
    if ! grep -qxF -- "$test" <<<"$registered"; then
        echo "$build has no test $test" >&2
        missing=1
    fi
done
# (Here-strings, not pipes: under pipefail, grep -q ending at its first match
# can fail the printf still writing into the pipe, and the pipe with it.)
named=$(printf '%s\n' "${expected[@]}")
if [[ -n ${list:-} ]] && grep -q '^examples\.' <<<"$named"; then
    while read -r test; do
        if ! grep -qxF -- "$test" <<<"$named"; then
            echo "$build registers $test, which $list does not name" >&2
            missing=1
        fi
    done < <(grep '^examples\.' <<<"$registered")
fi
((missing == 0)) || exit 1
echo "$build registers the ${#expected[@]} tests named"
