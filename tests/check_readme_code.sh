#!/usr/bin/env bash
# Checks that the code the README shows (the first `cpp` block after its "Why
# the order is what it is" heading) is the program's: its lines follow one
# another in SOURCE, once SOURCE's comment lines are left out and each line's
# indentation is ignored, so that the lesson cannot drift from the program.
#
# usage: check_readme_code.sh README SOURCE
set -euo pipefail

readme=$1 source=$2

shown=$(awk '/^## Why the order is what it is/ { section = 1; next }
             section && !inside && /^```cpp$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { sub(/^[ \t]+/, ""); print }' "$readme")
code=$(awk '/^[ \t]*\/\// { next } { sub(/^[ \t]+/, ""); print }' "$source")

if [[ -z $shown ]]; then
    echo "the README shows no cpp block under \"Why the order is what it is\"" >&2
    exit 1
fi
nl=$'\n'
if [[ $nl$code$nl != *"$nl$shown$nl"* ]]; then
    echo "the README's code is not a run of lines of $source (the README's, then the source's):" >&2
    printf '%s\n' "$shown" "----" "$code" >&2
    exit 1
fi
