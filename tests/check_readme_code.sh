#!/usr/bin/env bash
# Checks that the code the README shows (the first `cpp` block of its "Why
# the order is what it is" section) is the program's: its lines follow one
# another in SOURCE, once SOURCE's comment lines are left out and each line's
# indentation is ignored, so that the lesson cannot drift from the program.
#
# usage: check_readme_code.sh README SOURCE
set -euo pipefail

readme=$1 source=$2
source "$(dirname "${BASH_SOURCE[0]}")/readme_block.sh"

shown=$(readme_block "$readme" "## Why the order is what it is" cpp | sed 's/^[ \t]*//')
code=$(awk '/^[ \t]*\/\// { next } { sub(/^[ \t]+/, ""); print }' "$source")
nl=$'\n'
if [[ $nl$code$nl != *"$nl$shown$nl"* ]]; then
    echo "the README's code is not a run of lines of $source (the README's, then the source's):" >&2
    printf '%s\n' "$shown" "----" "$code" >&2
    exit 1
fi
