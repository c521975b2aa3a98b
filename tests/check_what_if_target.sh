#!/usr/bin/env bash
# Checks what the what-if target prints, its standard output into a file: for
# each program of the README's "What if…" table, in the table's order, its
# heading, then its transcript (examples/NAME.txt, or the demo's own where a
# contrast has none, as the README says of what-if-make-unique); for each
# program that ends in std::terminate, nothing of its own (aborted, it flushes
# nothing into a file) and the line that reports its end by SIGABRT.
#
# usage: check_what_if_target.sh CMAKE BUILD README TRANSCRIPT EXAMPLES ABORTED...
#   CMAKE       the cmake that builds the target
#   BUILD       the build tree
#   README      README.md, whose table names the programs
#   TRANSCRIPT  the demo's golden transcript
#   EXAMPLES    the directory of the contrasts' golden transcripts
#   ABORTED     the programs that end in std::terminate
set -euo pipefail

cmake=$1 build=$2 readme=$3 transcript=$4 examples=$5
shift 5
aborted=" $* "

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t programs < <(awk '/^## What if/ { section = 1; next }
                             section && /^## / { exit }
                             section && /^\| `what-if-[a-z-]+` \|/ { split($0, cell, "`"); print cell[2] }' "$readme")
if ((${#programs[@]} == 0)); then
    echo "the README's \"What if\" table names no program" >&2
    exit 1
fi
for program in "${programs[@]}"; do
    printf '\n==== %s\n\n' "$program"
    if [[ $aborted == *" $program "* ]]; then
        printf '==== %s ended with status 134: killed by SIGABRT (128 + 6)\n' "$program"
    elif [[ -e $examples/$program.txt ]]; then
        cat "$examples/$program.txt"
    else
        cat "$transcript"
    fi
done >"$work/expected"

# The contrasts' standard error (the runtime's terminate messages) is not
# compared: it differs between the C++ runtimes.
status=0
"$cmake" --build "$build" --target what-if >"$work/built" 2>"$work/stderr" || status=$?
if [[ $status -ne 0 ]]; then
    echo "building the what-if target failed with status $status:" >&2
    cat "$work/built" "$work/stderr" >&2
    exit 1
fi
# What the runner printed, read without the build tool's own lines around it
# (Ninja's "[n/m] ..." before it, Make's "[100%] Built target ..." after it,
# each generator its own): as many lines as expected, from the empty line
# before its first heading.
heading=$(grep -n -x -F -m 1 "==== ${programs[0]}" "$work/built" | cut -d: -f1 || true)
if [[ -z $heading ]] || ((heading < 2)); then
    echo "the what-if target printed no heading for ${programs[0]}:" >&2
    cat "$work/built" >&2
    exit 1
fi
tail -n "+$((heading - 1))" "$work/built" | head -n "$(wc -l <"$work/expected")" >"$work/found"

if ! cmp -s "$work/expected" "$work/found"; then
    echo "the what-if target's output differs (expected, then found):" >&2
    diff "$work/expected" "$work/found" >&2 || true
    exit 1
fi
echo "ok: the what-if target ran ${#programs[@]} programs, each under its heading, in the README's order"
