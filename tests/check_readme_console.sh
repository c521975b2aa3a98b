#!/usr/bin/env bash
# Checks the README's console block of write errors (the `console` block under
# "When the transcript cannot be written"): each `$ COMMAND` line is run with
# the built program in place of the path the README gives it, and what it
# writes to standard error must be the lines the README shows after it. Each
# must also exit with status 1, as the README says.
#
# usage: check_readme_console.sh README PROGRAM
set -euo pipefail

readme=$1 program=$2
shown_path=build/release/src/unwinding-demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/readme_block.sh"
readme_block "$readme" "## When the transcript cannot be written" console >"$work/block"
grep -q '^\$ ' "$work/block" || {
    echo "the README's console block under \"When the transcript cannot be written\" has no \$ command" >&2
    exit 1
}

status=0 commands=0 command=''
check() { # the command, and the lines the README shows after it, in $work/expected
    local actual=0
    # The README's command, as the reader types it, with the program's real path.
    bash -c "${command/#$shown_path/\"\$0\"}" "$program" 2>"$work/stderr" || actual=$?
    if ! cmp -s "$work/expected" "$work/stderr"; then
        echo "\$ $command: standard error differs from the README's (README, then the program's):" >&2
        diff "$work/expected" "$work/stderr" >&2 || true
        status=1
    fi
    if [[ $actual -ne 1 ]]; then
        echo "\$ $command: exit status $actual, where the README says 1" >&2
        status=1
    fi
    commands=$((commands + 1))
}
while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
        [[ -z $command ]] || check
        command=${line#\$ }
        : >"$work/expected"
        [[ $command == "$shown_path"* ]] || {
            echo "the README's command '$command' does not run $shown_path" >&2
            exit 1
        }
    else
        printf '%s\n' "$line" >>"$work/expected"
    fi
done <"$work/block"
check
echo "$commands commands of the README's console block checked"
exit "$status"
